// CSV/TXT conversion of the main window.
#include "app/CMFrm.h"

#include "controls/Dialogs.h"
#include "controls/DirectoryEdit.h"
#include "controls/LogPane.h"
#include "controls/kvoEdit.h"
#include "convert/Converter.h"
#include "transfer/OutputFiles.h"

#include <QStringList>

#include <exception>

namespace {

// What the file choosers offer, in the dialog's filter form.
const QString kCsvFilter = QStringLiteral("CSV Dosyaları (*.csv);;Tüm Dosyalar (*)");
const QString kTxtFilter = QStringLiteral("TXT Dosyaları (*.txt);;Tüm Dosyalar (*)");

class TWindowConvertReport : public TConvertReport
{
public:
    explicit TWindowConvertReport(TCMForm& form) : m_form(form) {}

    void ClearLog() override { m_form.mLog->Clear(); }
    void AddLines(const QByteArray& linesWithLineEnds) override
    {
        QStringList lines = QString::fromUtf8(linesWithLineEnds).split(QStringLiteral("\r\n"));
        lines.removeLast(); // after the last line end
        m_form.mLog->AddLines(lines);
    }
    void Notice(TConvertPass, const QString& text) override
    {
        m_form.mLog->AddLines({QStringLiteral("-- ") + text});
    }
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

} // namespace

void TCMForm::langSbCsvDenDonusturClick()
{
    if (m_edition == TEdition::Velmor)
        return;
    const TOperationGuard::TScope operation(m_operation);
    if (!operation.Started())
        return;
    TConvertJob job;
    job.csvFile = edCsvDosyasi->Text();
    job.txtFile = edTxtDosyasi->Text();
    job.transferFile = TOutputFiles::JoinPath(edVeriYolu->Text(), edVeriDosyasi->Text());
    job.backupFile = TOutputFiles::JoinPath(edYedekYolu->Text(), edYedekDosyasi->Text());
    TWindowConvertReport report(*this);
    try {
        TConverter(report).Run(job);
    } catch (const std::exception& e) {
        // The pass has closed both files; the lines written before the error stay in them.
        mLog->Flush();
        TDialogs::Error(this, QString::fromStdString(e.what()));
        return;
    }
    mLog->Flush();
}

void TCMForm::sbCsvAcClick()
{
    const QString fileName = TDialogs::OpenFile(this, edCsvDosyaYolu->Text(), kCsvFilter);
    if (!fileName.isEmpty())
        edCsvDosyasi->SetText(fileName);
}

void TCMForm::sbTxtAcClick()
{
    const QString fileName = TDialogs::OpenFile(this, edCsvDosyaYolu->Text(), kTxtFilter);
    if (!fileName.isEmpty())
        edTxtDosyasi->SetText(fileName);
}
