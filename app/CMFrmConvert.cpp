// CSV/TXT conversion of the main window.
#include "app/CMFrm.h"

#include "controls/Dialogs.h"
#include "controls/DirectoryEdit.h"
#include "controls/LogPane.h"
#include "controls/kvoEdit.h"
#include "convert/Converter.h"
#include "delivery/OutputFiles.h"

#include <QStringList>

#include <exception>
#include <optional>

namespace {

// What the file choosers offer, in the dialog's filter form.
const QString kCsvFilter = QStringLiteral("CSV Dosyaları (*.csv);;Tüm Dosyalar (*)");
const QString kTxtFilter = QStringLiteral("TXT Dosyaları (*.txt);;Tüm Dosyalar (*)");

// Passes what the converter reports on to the window's log pane and dialogs; it only holds a
// reference to the form and is made anew for each conversion.
class TWindowConvertReport : public TConvertReport
{
public:
    explicit TWindowConvertReport(TCMForm& form) : m_form(form) {}

    void ClearLog() override { m_form.mLog->Clear(); }
    void AddLines(const QByteArray& linesWithLineEnds) override
    {
        // The block ends with a CRLF, so splitting leaves an empty last item, which is dropped.
        // For example, "a\r\nb\r\n" splits into "a", "b" and "", and the pane gets "a" and "b". An
        // empty block gives [""], which becomes no lines.
        QStringList lines = QString::fromUtf8(linesWithLineEnds).split(QStringLiteral("\r\n"));
        lines.removeLast(); // after the last line end
        m_form.mLog->AddLines(lines);
    }
    void Notice(TConvertPass, const QString& text) override
    {
        m_form.mLog->AddLines({QStringLiteral("-- Aktarım dosyalarıyla ilgili not: ") + text});
    }
    void RowsSkipped(TConvertPass, qint64 rows, const QDateTime& since) override
    {
        m_form.mLog->AddLines(
            {QStringLiteral(
                 "-- %1 satır atlandı: bu satırlar %2 tarihinden beri yapılan dönüştürmelerle aktarım "
                 "ve yedek dosyalarına zaten yazılmıştı, yeniden yazılmadı.")
                 .arg(rows)
                 .arg(since.toString(QStringLiteral("dd.MM.yyyy HH:mm")))});
    }
    // The pass and both strings are ignored, so every pass shows the same warning box.
    void SourceUnavailable(TConvertPass, const QString&, const QString&) override
    {
        // Our reader is always there; it only fails to start when the source cannot be read at all.
        TDialogs::Message(
            &m_form, TDialogs::Icon::Warning, QStringLiteral("Bilgisayarınızda EXCEL Bulunamadı."),
            QStringLiteral("Bu işlemi gerçekleştirebilmek için bilgisayarınızda EXCEL Kurulu olmalıdır."));
    }

private:
    TCMForm& m_form;
};

// The box of a pass that stopped: which row, and that nothing of that file was written, in the
// user's words; the technical text stays below for whoever looks after the files.
QString StoppedText(const EConvertError& e)
{
    // NothingWritten decides whether the user is told the file is untouched or told that the next
    // transfer or conversion will check the rows that were left.
    const QString written =
        e.NothingWritten()
            ? QStringLiteral("Bu dosyadan hiçbir satır yazılmadı.")
            : QStringLiteral("Satırlar dosyalarda kalmış olabilir; bir sonraki aktarım ya da dönüştürme "
                             "bunları denetleyip düzeltir.");
    // A row fault names the source file, row, column and cause. Any other stop falls through to
    // the general text with the pass name and the exception text.
    if (const std::optional<TRowFault>& fault = e.RowFault()) {
        QString why;
        switch (fault->kind) {
        case TRowFault::Kind::EmptyCell:
            why = QStringLiteral("hücre boş, bir tam sayı olmalı");
            break;
        case TRowFault::Kind::NotWholeNumber:
            why = QStringLiteral("\"%1\" bir tam sayı değil").arg(fault->value);
            break;
        case TRowFault::Kind::LineBreak:
            why = QStringLiteral("tarih ve saat \"%1\" bir satır sonu içeriyor").arg(fault->value);
            break;
        }
        return QStringLiteral("\"%1\" dosyasının %2. satırı, %3. sütun: %4.\n%5 Satırı düzeltip "
                              "\"Dosyadan  Dönüştür\" düğmesine yeniden basın.")
            .arg(fault->sourceFile, QString::number(fault->row), QString::number(fault->column), why,
                 written);
    }
    return QStringLiteral("%1 dosyası dönüştürülemedi. %2\n\nAyrıntı: %3")
        .arg(TConverter::PassName(e.Pass()), written, QString::fromUtf8(e.what()));
}

} // namespace

void TCMForm::langSbCsvDenDonusturClick()
{
    // The Velmor edition has no convert button and never shows the CSV/TXT rows, so the click is
    // ignored before the guard is taken.
    if (m_edition == TEdition::Velmor)
        return;
    // If a transfer, clock run or other conversion holds the guard, Started is false and the click
    // does nothing. The scope frees the guard on every return, after any error box has closed.
    const TOperationGuard::TScope operation(m_operation);
    if (!operation.Started())
        return;
    // The job takes the fields' text as it stands at the click. The transfer and backup paths each
    // join a folder edit with a file-name edit.
    TConvertJob job;
    job.csvFile = edCsvDosyasi->Text();
    job.txtFile = edTxtDosyasi->Text();
    job.transferFile = TOutputFiles::JoinPath(edVeriYolu->Text(), edVeriDosyasi->Text());
    job.backupFile = TOutputFiles::JoinPath(edYedekYolu->Text(), edYedekDosyasi->Text());
    TWindowConvertReport report(*this);
    try {
        TConverter(report).Run(job);
    } catch (const EConvertError& e) {
        // The pass has closed both files; a pass before it keeps its lines.
        mLog->Flush();
        TDialogs::Error(this, StoppedText(e));
        return;
    } catch (const std::exception& e) {
        mLog->Flush();
        TDialogs::Error(
            this, QStringLiteral("Dönüştürme yapılamadı.\n\nAyrıntı: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    // Every exit flushes the log pane; the error paths do it before their modal box opens.
    mLog->Flush();
}

void TCMForm::sbCsvAcClick()
{
    // The chooser opens in the CSV folder field. Cancelling returns an empty name and leaves the
    // file field unchanged.
    const QString fileName = TDialogs::OpenFile(this, edCsvDosyaYolu->Text(), kCsvFilter);
    if (!fileName.isEmpty())
        edCsvDosyasi->SetText(fileName);
}

void TCMForm::sbTxtAcClick()
{
    // The TXT chooser also starts in the CSV folder field and differs only in its filter.
    const QString fileName = TDialogs::OpenFile(this, edCsvDosyaYolu->Text(), kTxtFilter);
    if (!fileName.isEmpty())
        edTxtDosyasi->SetText(fileName);
}
