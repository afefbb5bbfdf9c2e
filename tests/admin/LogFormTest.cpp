// The log manager windows driven through their buttons, on the in-process terminal; with them the
// shared base: guard, wait cursor, disabled buttons, busy/idle bracket, error and refusal boxes.
#include "admin/GLogFrm.h"
#include "admin/LogRecordModel.h"
#include "admin/MessageFrm.h"
#include "admin/RealTimeFrm.h"
#include "admin/SLogFrm.h"
#include "controls/ListColumns.h"
#include "core/Environment.h"
#include "tests/admin/AdminFormTestSupport.h"
#include "tests/admin_core/AdminTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolTip>

#include <memory>

namespace {

class LogFormTest : public AdminFormTest
{
protected:
    void SetUp() override
    {
        AdminFormTest::SetUp();
        // Pins the clock to 31 March 2024 at 10:00 so that the default date range of each log
        // window is predictable.
        TEnvironment::SetNowForTesting([] { return QDateTime(QDate(2024, 3, 31), QTime(10, 0)); });
    }
    void TearDown() override
    {
        // Resets the clock before the base tear-down runs.
        TEnvironment::ResetForTesting();
        AdminFormTest::TearDown();
    }

    // Builds the window for the given kind, with no parent, and attaches the recorded terminal
    // before showing it. Every button therefore talks to the in-process terminal and never to a
    // real device.
    std::unique_ptr<TLogForm> Open(TLogKind kind)
    {
        std::unique_ptr<TLogForm> form;
        if (kind == TLogKind::GLog)
            form = std::make_unique<TGLogForm>(nullptr);
        else
            form = std::make_unique<TSLogForm>(nullptr);
        form->SetLinkForTesting(terminal.Link());
        form->show();
        return form;
    }

    TRecordedTerminal terminal;
};

TEST_F(LogFormTest, LayoutOfBothWindows)
{
    struct TCase
    {
        TLogKind kind;
        QString caption;
        QStringList columns, texts;
    } cases[] = {
        {TLogKind::GLog,
         "GLog Manager",
         {"SN", "Device No.", "User ID", "Verify Mode", "Action", "Datetime"},
         {"Clear New Glog Position", "Get New Glog", "Get All Glog", "Clear All Glog"}},
        {TLogKind::SLog,
         "SLog Manager",
         {"SN", "Administrator ID", "User ID", "Operation", "Enroll", "Datetime"},
         {"Clear New Slog Position", "Get New Slog", "Get All Slog", "Clear All Slog"}},
    };
    // These are the expected pixel widths of the six columns. Both windows use the same widths.
    const int widths[] = {50, 100, 100, 100, 100, 200};
    for (const TCase& c : cases) {
        auto form = Open(c.kind);
        EXPECT_EQ(form->windowTitle(), c.caption);
        for (int column = 0; column < 6; ++column) {
            EXPECT_EQ(form->lvRecord->model()->headerData(column, Qt::Horizontal).toString(),
                      c.columns[column]);
            EXPECT_EQ(form->lvRecord->columnWidth(column), widths[column]);
        }
        EXPECT_EQ((QStringList{form->chkNewFlag->text(), form->btnDownloadNew->text(),
                               form->btnDownloadAll->text(), form->btnClear->text()}),
                  c.texts);
        // A new window is empty until a download button is pressed.
        EXPECT_EQ(form->lvRecord->model()->rowCount(), 0);
        // Opened on 31 March: one calendar month back is the last day of February.
        EXPECT_EQ(form->dtpFromDate->date(), QDate(2024, 2, 29));
        EXPECT_EQ(form->dtpToDate->date(), QDate(2024, 3, 31));
    }
}

TEST_F(LogFormTest, ReadsBetweenBusyAndIdleAndKeepsRowsWhenRefused)
{
    // Three punches: users 1 to 3 on 1, 2 and 3 March 2024 at 08:00 UTC. All of them fall inside
    // the default range of 29 February to 31 March.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(terminal.Model().AddPunch(QString::number(i + 1),
                                              QDateTime(QDate(2024, 3, 1 + i), QTime(8, 0), Qt::UTC)));
    auto form = Open(TLogKind::GLog);
    form->chkNewFlag->setChecked(true);
    EXPECT_TRUE(Click(form->btnDownloadNew).isEmpty());
    // The read is bracketed by "set 16" before and after. The header calls this bracket busy and
    // idle.
    EXPECT_EQ(terminal.Terminal.CallSequence(), "set 16, get 13, set 16");
    EXPECT_EQ(terminal.Connection.SentTo("get 13").at(0).extraProperty,
              (Kavrin_Devices_TLB::ByteArray{1, 1}));
    EXPECT_EQ(terminal.Connection.SentTo("get 13").at(0).extraData,
              (Kavrin_Devices_TLB::ByteArray{24, 2, 29, 24, 3, 31}));
    ASSERT_EQ(form->Records().rowCount(), 3);
    // Row 2 is the third punch, and column 5 holds its datetime.
    EXPECT_EQ(form->Records().Rows().CellText(2, 5), "2024-03-03 08:00:00");

    // From here on, every "get 13" is refused. The three rows already read must stay in the list.
    terminal.Terminal.Connection.Refused.insert("get 13");
    EXPECT_EQ(Click(form->btnDownloadNew, {Ok}), QStringList{"Get GLog data: Fail"});
    // The general log gives its all-records button a separate failure text.
    EXPECT_EQ(Click(form->btnDownloadAll, {Ok}), QStringList{"Get All GLog data: Fail"});
    EXPECT_EQ(form->Records().rowCount(), 3);

    auto slog = Open(TLogKind::SLog);
    // The management log reads with "get 12", not "get 13". Both of its buttons give the same
    // failure text.
    terminal.Terminal.Connection.Refused.insert("get 12");
    EXPECT_EQ(Click(slog->btnDownloadNew, {Ok}), QStringList{"Get SLog data: Fail"});
    EXPECT_EQ(Click(slog->btnDownloadAll, {Ok}), QStringList{"Get SLog data: Fail"});
}

TEST_F(LogFormTest, ClearAsksFirstAndLeavesTheList)
{
    // As the system window test shows with Seed(3, 7), the second argument is the number of
    // general log records. The wide range set below takes in all five.
    terminal.Model().Seed(2, 5);
    auto form = Open(TLogKind::GLog);
    form->dtpFromDate->setDate(QDate(2000, 1, 1));
    form->dtpToDate->setDate(QDate(2100, 1, 1));
    Click(form->btnDownloadAll);
    ASSERT_EQ(form->Records().rowCount(), 5);
    // Clears the recorded calls so that the following checks see only what the clear button sends.
    terminal.Terminal.ClearCalls();

    // Answering No shows only the question box, and nothing reaches the terminal.
    EXPECT_EQ(Click(form->btnClear, {No}).size(), 1);
    EXPECT_EQ(terminal.Terminal.CallSequence(), "");
    EXPECT_EQ(Click(form->btnClear, {Yes, Ok}).last(), "Clear All Glog: Success");
    // Yes leads to one "set 13" inside the busy/idle bracket, then the result box.
    EXPECT_EQ(terminal.Terminal.CallSequence(), "set 16, set 13, set 16");
    EXPECT_EQ(terminal.Model().HistoryGLogCount(), 0);
    // Clearing the terminal does not empty the list already shown.
    EXPECT_EQ(form->Records().rowCount(), 5);

    terminal.Terminal.Connection.Refused.insert("set 13");
    EXPECT_EQ(Click(form->btnClear, {Yes, Ok}).last(), "Clear All Glog: Fail");
}

TEST_F(LogFormTest, TheBaseShowsRefusalsAndErrorsAndRestoresTheWindow)
{
    auto form = Open(TLogKind::GLog);
    // While the terminal works the window waits and takes no clicks.
    bool sawWorkingWindow = false;
    // The hook runs just before each call reaches the terminal. It samples the window at the
    // moment "get 13" is under way.
    terminal.Connection.BeforeCall = [&](const QString& call) {
        if (call == "get 13")
            sawWorkingWindow = !form->btnDownloadAll->isEnabled() && !form->btnClear->isEnabled() &&
                               QGuiApplication::overrideCursor() &&
                               QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
    };
    // A broken connection on the read raises an error rather than a refusal. The box must carry
    // the error text and the error icon.
    terminal.Terminal.Connection.Broken.insert("get 13");
    const QStringList shown = Click(form->btnDownloadAll, {Ok});
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains("connection broken during get 13")) << shown[0].toStdString();
    EXPECT_EQ(TDialogs::ShownForTesting().last().icon, TDialogs::Icon::Error);
    EXPECT_TRUE(sawWorkingWindow);
    EXPECT_EQ(terminal.Terminal.CallSequence(), "set 16, get 13, set 16")
        << "idle is sent after an error too";
    EXPECT_TRUE(form->btnDownloadAll->isEnabled());
    // After the error, the wait cursor is gone and the buttons are enabled again.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    terminal.Terminal.ClearCalls();
    // When the busy step is refused, only "set 16" is sent. No read follows and no idle step is
    // sent.
    terminal.Terminal.Connection.RefuseBusy = true;
    EXPECT_EQ(Click(form->btnDownloadAll, {Ok}),
              QStringList{"Setting device communication status to busy: Fail."});
    EXPECT_EQ(terminal.Terminal.CallSequence(), "set 16");

    terminal.Terminal.Connection.RefuseBusy = false;
    terminal.Terminal.Connection.Broken.clear();
    // A plain refusal of "set 16" gives the same message as RefuseBusy.
    terminal.Terminal.Connection.Refused.insert("set 16");
    EXPECT_EQ(Click(form->btnDownloadAll, {Ok}),
              QStringList{"Setting device communication status to busy: Fail."});
}

TEST_F(LogFormTest, DatePickersHoldOnlyWhatTheTerminalCan)
{
    // Each typed date is paired with the date the picker keeps. Dates before 2000-01-01 or after
    // 2255-12-31 are pulled to that bound.
    const struct
    {
        QDate typed, held;
    } cases[] = {{QDate(1999, 12, 31), QDate(2000, 1, 1)},
                 {QDate(2000, 1, 1), QDate(2000, 1, 1)},
                 {QDate(2255, 12, 31), QDate(2255, 12, 31)},
                 {QDate(2256, 1, 1), QDate(2255, 12, 31)}};
    TMessageForm message(nullptr);
    const auto glog = Open(TLogKind::GLog);
    const auto slog = Open(TLogKind::SLog);
    // The same bounds apply to the message window's pickers and to both log windows.
    for (QDateEdit* picker : {message.dtpBeginDate, message.dtpEndDate, glog->dtpFromDate, glog->dtpToDate,
                              slog->dtpFromDate, slog->dtpToDate}) {
        for (const auto& c : cases) {
            picker->setDate(c.typed);
            EXPECT_EQ(picker->date(), c.held)
                << qPrintable(picker->objectName() + ' ' + c.typed.toString(Qt::ISODate));
        }
    }
    for (TLogForm* form : {glog.get(), slog.get()}) {
        const TLogKind kind = form->Kind();
        // What reaches the terminal is the range the pickers show.
        form->dtpFromDate->setDate(QDate(1998, 9, 15));
        form->dtpToDate->setDate(QDate(2300, 1, 1));
        terminal.Connection.Sent.clear();
        Click(form->btnDownloadAll);
        const auto sent = terminal.Connection.SentTo(kind == TLogKind::GLog ? "get 13" : "get 12");
        ASSERT_EQ(sent.size(), 1u);
        // Those bounds encode as year offsets 0 and 255, month and day. This is why the range ends
        // where one byte of year runs out.
        EXPECT_EQ(sent[0].extraData, (Kavrin_Devices_TLB::ByteArray{0, 1, 1, 255, 12, 31}));
    }
}

TEST_F(LogFormTest, ListsStayReadableAndTheUserCanWidenTheirColumns)
{
    // 200,000 records: the last SN has six digits.
    terminal.Model().Seed(3, 200000);
    auto glog = Open(TLogKind::GLog);
    glog->dtpFromDate->setDate(QDate(2000, 1, 1));
    glog->dtpToDate->setDate(QDate(2255, 12, 31));
    Click(glog->btnDownloadAll);
    ASSERT_EQ(glog->Records().rowCount(), 200000);
    const QAbstractItemModel* rows = glog->lvRecord->model();
    // IsCut tests whether the cell's text does not fit its column. The widest SN must fit.
    EXPECT_FALSE(TListColumns::IsCut(glog->lvRecord, rows->index(199999, 0)));
    for (int column = 0; column < 6; ++column) {
        // Each column stays user-resizable (Interactive) while still fitting the first row.
        EXPECT_EQ(glog->lvRecord->horizontalHeader()->sectionResizeMode(column), QHeaderView::Interactive);
        EXPECT_FALSE(TListColumns::IsCut(glog->lvRecord, rows->index(0, column))) << column;
    }

    // Every operation text of the management log fits its column once the list is filled.
    auto slog = Open(TLogKind::SLog);
    Kavrin_Devices_TLB::IRecordExt record;
    record.AdminID = "0";
    record.UserID = "12345678";
    // Each operation code from 1 to 16 is added once, so each operation text appears in column 3.
    for (int action = 1; action <= 16; ++action) {
        record.Action = action;
        slog->AddRecordRow(record);
    }
    for (int row = 0; row < 16; ++row)
        EXPECT_FALSE(TListColumns::IsCut(slog->lvRecord, slog->lvRecord->model()->index(row, 3)))
            << slog->Records().Rows().CellText(row, 3).toStdString();

    // A cut cell shows its whole text as its tooltip; a whole one shows none.
    QTableView* view = slog->lvRecord;
    // Hovering is simulated by sending a ToolTip help event at the centre of the cell, then
    // reading the text the tooltip shows.
    const auto hover = [view](int row, int column) {
        const QPoint at = view->visualRect(view->model()->index(row, column)).center();
        QHelpEvent event(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
        return QToolTip::text();
    };
    EXPECT_EQ(hover(0, 2), QString());
    // At 20 pixels, "12345678" no longer fits. The cut cell must offer its full text as the
    // tooltip.
    view->setColumnWidth(2, 20);
    EXPECT_EQ(hover(0, 2), "12345678");
    // Hides the tooltip so that it does not carry over into later tests.
    QToolTip::hideText();
}

TEST_F(LogFormTest, DatetimeStaysInSightAndTheListWindowsResize)
{
    // The management log's operation texts widen their column; "Datetime" was then cut off.
    auto slog = Open(TLogKind::SLog);
    Kavrin_Devices_TLB::IRecordExt record;
    record.AdminID = "0";
    record.UserID = "12345678";
    // A clock is set so that the datetime column has text whose fit can be checked.
    record.Clock = QDateTime(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC);
    for (int action = 1; action <= 16; ++action) {
        record.Action = action;
        slog->AddRecordRow(record);
    }
    QTableView* view = slog->lvRecord;
    // The datetime column is the last one.
    const int datetime = LogColumnCount - 1;
    // Waits up to two seconds for the right edge of the column to lie within the viewport, since
    // the column layout may settle only after the rows arrive.
    EXPECT_TRUE(QTest::qWaitFor(
        [view, datetime] {
            return view->columnViewportPosition(datetime) + view->columnWidth(datetime) <=
                   view->viewport()->width();
        },
        2000))
        << "Datetime ends at " << view->columnViewportPosition(datetime) + view->columnWidth(datetime)
        << " in a list " << view->viewport()->width() << " wide";
    EXPECT_FALSE(TListColumns::IsCut(view, view->model()->index(0, datetime)));

    // Each list window may be made larger, and its list grows with it.
    auto glog = Open(TLogKind::GLog);
    TRealTimeForm monitor(nullptr);
    monitor.show();
    const std::vector<std::pair<QWidget*, QTableView*>> windows = {
        {slog.get(), slog->lvRecord}, {glog.get(), glog->lvRecord}, {&monitor, monitor.lvRecord}};
    for (const auto& [window, list] : windows) {
        // A minimum width below the maximum width shows that the window can be resized.
        EXPECT_LT(window->minimumWidth(), window->maximumWidth()) << window->windowTitle().toStdString();
        const int before = list->width();
        // The window grows by 150 by 100 pixels. The list must gain at least the full 150 pixels
        // of width.
        window->resize(window->width() + 150, window->height() + 100);
        EXPECT_TRUE(QTest::qWaitFor([list, before] { return list->width() >= before + 150; }, 2000))
            << window->windowTitle().toStdString();
    }
}

TEST_F(LogFormTest, AddRecordRowNumbersRowsByCount)
{
    auto form = Open(TLogKind::SLog);
    Kavrin_Devices_TLB::IRecordExt record;
    record.AdminID = "9";
    record.UserID = "12";
    // With no operation text for code 99, column 3 stays empty.
    record.Action = 99; // no text
    record.VerifyMode = 4;
    form->AddRecordRow(record);
    form->AddRecordRow(record);
    // SN "2" for the second row shows that rows are numbered by their count. Column 5 is empty
    // because no Clock was set.
    const QStringList expected = {"2", "9", "12", "", "4", ""};
    for (int column = 0; column < 6; ++column)
        EXPECT_EQ(form->Records().Rows().CellText(1, column), expected[column]);
}

} // namespace
