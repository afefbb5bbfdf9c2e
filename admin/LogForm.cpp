/*
 * Builds the log window shared by both log kinds: a list over a TLogRecordModel, a date range, a
 * new-only tick box and three buttons whose captions come from the kind's table. Downloads run
 * inside RunBusyHandler and hand the read rows to the model in one reset; the model's reset and
 * insert signals then refit the columns. Clearing asks first, then calls the terminal inside
 * RunBusy and shows the outcome under the clear caption.
 */
#include "admin/LogForm.h"

#include "admin/LogRecordModel.h"
#include "admin_core/WindowTexts.h"
#include "controls/ListColumns.h"
#include "core/Environment.h"
#include "device/TerminalDates.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

constexpr int SnColumnWidth = 50; // a list column's default width
constexpr int ColumnWidth = 100;
// The widest default, for the last column, which the loop over the middle columns leaves out.
constexpr int DatetimeColumnWidth = 200;
constexpr int RowHeight = 18;
// FitColumns widens this column to the widest of its code texts.
constexpr int CodeColumn = 3; // "Verify Mode" of the GLog, "Operation" of the SLog

} // namespace

TLogForm::TLogForm(QWidget* owner, TLogKind kind)
    : TAdminForm(owner, QString::fromLatin1(LogKindTable(kind).caption)), m_kind(kind)
{
    const TLogKindTable& table = LogKindTable(kind);
    // Parented to the form, so the model lives exactly as long as the window.
    m_model = new TLogRecordModel(kind, this);

    lvRecord = new QTableView(this);
    lvRecord->setObjectName("lvRecord");
    lvRecord->setModel(m_model);
    lvRecord->setShowGrid(true);
    lvRecord->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvRecord->setSelectionMode(QAbstractItemView::SingleSelection);
    lvRecord->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvRecord->setWordWrap(false);
    // Fixed row heights and no row header: the view then never measures a row, whatever the count.
    lvRecord->verticalHeader()->setVisible(false);
    lvRecord->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    lvRecord->verticalHeader()->setDefaultSectionSize(RowHeight);
    lvRecord->horizontalHeader()->setHighlightSections(false);
    TListColumns::Install(lvRecord);
    lvRecord->setColumnWidth(0, SnColumnWidth);
    // Only the middle columns take the plain width: if LogColumnCount were 7, columns 1 to 5 would
    // get 100 and column 6 would get 200.
    for (int column = 1; column < LogColumnCount - 1; ++column)
        lvRecord->setColumnWidth(column, ColumnWidth);
    lvRecord->setColumnWidth(LogColumnCount - 1, DatetimeColumnWidth);

    // One builder for both pickers, so "From" and "To" share format, popup and allowed range.
    auto makeDate = [this](const char* name) {
        auto* picker = new QDateEdit(this);
        picker->setObjectName(name);
        picker->setCalendarPopup(true);
        picker->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        // Only dates the terminal's date bytes can hold: any other would reach it as another date.
        picker->setDateRange(FirstTerminalDate(), LastTerminalDate());
        return picker;
    };
    dtpFromDate = makeDate("dtpFromDate");
    dtpToDate = makeDate("dtpToDate");
    chkNewFlag = new QCheckBox(QString::fromLatin1(table.newFlagCaption), this);
    chkNewFlag->setObjectName("chkNewFlag");
    auto makeButton = [this](const char* name, const char* caption) {
        auto* button = new QPushButton(QString::fromLatin1(caption), this);
        button->setObjectName(name);
        // Keeps the button from becoming the default that Enter presses while a date editor has
        // focus.
        button->setAutoDefault(false);
        return button;
    };
    btnDownloadNew = makeButton("btnDownloadNew", table.downloadNewCaption);
    btnDownloadAll = makeButton("btnDownloadAll", table.downloadAllCaption);
    btnClear = makeButton("btnClear", table.clearCaption);

    auto* dates = new QHBoxLayout;
    dates->addWidget(new QLabel(QStringLiteral("From:"), this));
    dates->addWidget(dtpFromDate);
    dates->addSpacing(12);
    dates->addWidget(new QLabel(QStringLiteral("To:"), this));
    dates->addWidget(dtpToDate);
    dates->addSpacing(12);
    dates->addWidget(chkNewFlag);
    dates->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnDownloadNew);
    buttons->addWidget(btnDownloadAll);
    buttons->addWidget(btnClear);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lvRecord, 1);
    layout->addLayout(dates);
    layout->addLayout(buttons);
    MakeResizable(QSize(700, 460));

    // Both paths that fill the list refit: SetRows emits a reset, AddRecordRow an insert.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { FitColumns(); });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] { FitColumns(); });
    connect(btnDownloadNew, &QPushButton::clicked, this, [this] { btnDownloadNewClick(); });
    connect(btnDownloadAll, &QPushButton::clicked, this, [this] { btnDownloadAllClick(); });
    connect(btnClear, &QPushButton::clicked, this, [this] { btnClearClick(); });
    FormCreate();
}

void TLogForm::FormCreate()
{
    // The range opens at today, starting from whatever LogFromDate derives from the same moment.
    const QDateTime now = TEnvironment::Now();
    dtpFromDate->setDate(LogFromDate(now).date());
    dtpToDate->setDate(now.date());
}

void TLogForm::FitColumns()
{
    const int count = m_model->rowCount();
    // An empty list has nothing to fit, and the code text stays uncomputed until a list first has
    // rows.
    if (count == 0)
        return;
    // The last row has the widest SN. The code column's texts come from a short table, so its
    // widest text is known without looking at every row.
    TListColumns::FitText(lvRecord, 0, QString::number(count));
    // Codes 0 to 255 are measured once per window; the widest text is kept for every later fill.
    if (m_widestCodeText.isEmpty()) {
        for (int code = 0; code < 256; ++code) {
            const QString text = m_kind == TLogKind::GLog ? VerifyModeText(code) : OperationText(code);
            // Strictly wider only, so of two equally wide texts the one with the lower code is
            // kept.
            if (fontMetrics().horizontalAdvance(text) > fontMetrics().horizontalAdvance(m_widestCodeText))
                m_widestCodeText = text;
        }
    }
    TListColumns::FitText(lvRecord, CodeColumn, m_widestCodeText);
    // A widened column must not push "Datetime" out of sight.
    TListColumns::ShowAllColumns(lvRecord);
}

void TLogForm::btnDownloadNewClick()
{
    // Reads only the records the terminal still marks as new.
    Download(true);
}

void TLogForm::btnDownloadAllClick()
{
    // Reads every record in the chosen date range.
    Download(false);
}

void TLogForm::Download(bool newOnly)
{
    // The tick box and both dates are read when the handler runs, inside the busy bracket.
    RunBusyHandler([this, newOnly](ByteArray& extraProperty) {
        const TLogKindTable& table = LogKindTable(m_kind);
        TLogRows rows(m_kind);
        // Rows replace the list in one reset only when the read succeeds; on failure the old list
        // stays and the kind's fail message is shown.
        if (TLogManager(Link(), m_kind)
                .Read(extraProperty, newOnly, chkNewFlag->isChecked(), dtpFromDate->date(), dtpToDate->date(),
                      rows))
            m_model->SetRows(std::move(rows));
        else
            ShowMessage(QString::fromLatin1(newOnly ? table.readNewFailMessage : table.readAllFailMessage));
    });
}

void TLogForm::btnClearClick()
{
    RunHandler([this] {
        const bool glog = m_kind == TLogKind::GLog;
        // One click would otherwise destroy records that may not have been transferred yet.
        if (!Confirm(glog
                         ? QStringLiteral("Clear all attendance records (GLog) on the terminal? Records that "
                                          "have not been transferred are lost.")
                         : QStringLiteral("Clear all management records (SLog) on the terminal?")))
            return;
        RunBusy([this](ByteArray& extraProperty) {
            // The kind's clear caption names the operation in the outcome box.
            ShowOutcome(QString::fromLatin1(LogKindTable(m_kind).clearCaption),
                        TLogManager(Link(), m_kind).Clear(extraProperty));
        });
    });
}

void TLogForm::AddRecordRow(const Kavrin_Devices_TLB::IRecordExt& record)
{
    // The model's insert notice triggers FitColumns through the constructor's connection.
    m_model->AddRecordRow(record);
}
