// Transfer of the attendance records, clock run and Open/Close Device of the main window. The work
// itself is done by TAttendanceTransfer and TClockRun (transfer/), which orvelo-aktar runs as well;
// this unit reads the window's controls for them and shows what they report.
#include "app/CMFrm.h"

#include "controls/Dialogs.h"
#include "controls/DirectoryEdit.h"
#include "controls/LogPane.h"
#include "controls/kvoEdit.h"
#include "device/ReaderConnection.h"
#include "transfer/AttendanceTransfer.h"
#include "transfer/ClockRun.h"
#include "transfer/OutputFiles.h"

#include <QCheckBox>
#include <QCoreApplication>

namespace {

// Lines go to the log pane in blocks: one widget call per line would cost more than the transfer.
constexpr int LogBlockLines = 65536;

class TWindowReport : public ITransferReport
{
public:
    explicit TWindowReport(TCMForm& form) : m_form(form) {}

    void SetCurrentRow(int row) override { m_form.SetCurrentRow(row); }
    void SetStatus(int row, const QString& text) override { m_form.SetStatusCell(row, text); }
    void ClearLog() override { m_form.mLog->Clear(); }
    void AddLogLines(const QByteArray& lines) override
    {
        QStringList block;
        block.reserve(LogBlockLines);
        qsizetype start = 0;
        while (start < lines.size()) {
            qsizetype end = lines.indexOf('\n', start);
            if (end < 0)
                end = lines.size();
            qsizetype textEnd = end;
            if (textEnd > start && lines.at(textEnd - 1) == '\r')
                --textEnd;
            block.append(QString::fromLatin1(lines.constData() + start, textEnd - start));
            if (block.size() == LogBlockLines) {
                m_form.mLog->AddLines(block);
                block.clear();
            }
            start = end + 1;
        }
        if (!block.isEmpty())
            m_form.mLog->AddLines(block);
    }
    void ProcessEvents() override { QCoreApplication::processEvents(); }

private:
    TCMForm& m_form;
};

// The window's transfer lives as long as the window, so that CountRecords, DownloadRecords and
// ClearRecords called one by one share what the counters said.
class TTransferSession : public QObject
{
public:
    explicit TTransferSession(TCMForm& form)
        : QObject(&form), report(form), transfer({}, TTransferOptions{}, report, &form)
    {
        setObjectName(QStringLiteral("TransferSession"));
    }

    TWindowReport report;
    TAttendanceTransfer transfer;
};

TTransferOptions OptionsOf(const TCMForm& form)
{
    TTransferOptions options;
    options.newRecords = !form.cbTumKayitlar->isChecked();
    options.erase = form.cbSil->isChecked();
    options.transferFile = TOutputFiles::JoinPath(form.edVeriYolu->Text(), form.edVeriDosyasi->Text());
    options.backupFile = TOutputFiles::JoinPath(form.edYedekYolu->Text(), form.edYedekDosyasi->Text());
    return options;
}

TAttendanceTransfer& TransferOf(TCMForm& form)
{
    auto* session = form.findChild<QObject*>(QStringLiteral("TransferSession"), Qt::FindDirectChildrenOnly);
    auto* transferSession = static_cast<TTransferSession*>(session);
    if (!transferSession)
        transferSession = new TTransferSession(form);
    transferSession->transfer.SetOptions(OptionsOf(form));
    return transferSession->transfer;
}

} // namespace

void TCMForm::langSbKayitlariAktarClick()
{
    const TOperationGuard::TScope operation(m_operation);
    if (!operation.Started())
        return;
    TAttendanceTransfer& transfer = TransferOf(*this);
    transfer.SetReaders(Readers);
    transfer.Run();
}

void TCMForm::TransferReader(int ReaderIndex)
{
    TAttendanceTransfer& transfer = TransferOf(*this);
    if (transfer.Outcomes().size() != Readers.size())
        transfer.SetReaders(Readers);
    transfer.TransferReader(ReaderIndex);
}

int TCMForm::CountRecords()
{
    return TransferOf(*this).CountRecords();
}

bool TCMForm::DownloadRecords(int ReaderIndex)
{
    TAttendanceTransfer& transfer = TransferOf(*this);
    if (transfer.Outcomes().size() != Readers.size())
        transfer.SetReaders(Readers);
    return transfer.DownloadRecords(ReaderIndex);
}

bool TCMForm::ClearRecords()
{
    return TransferOf(*this).ClearRecords();
}

void TCMForm::langSbSaatTarihAyarlaClick()
{
    const TOperationGuard::TScope operation(m_operation);
    if (!operation.Started())
        return;
    TWindowReport report(*this);
    TClockRun run(Readers, report, this);
    run.Run();
}

void TCMForm::ConfigureDevice(Kavrin_Devices_TLB::IDevice& Device, int ReaderIndex)
{
    TReaderConnection::ConfigureDevice(Device, Readers.at(std::size_t(ReaderIndex)));
}

bool TCMForm::SetBusy(bool Busy)
{
    return TReaderConnection::SetBusy(Busy);
}

bool TCMForm::SetDeviceTime()
{
    return TReaderConnection::SetDeviceTime();
}

void TCMForm::btnOpenClick()
{
    // A running transfer owns the current objects.
    if (Running())
        return;
    TReaderConnection::CreateCurrentObjects(this);
    ConfigureDevice(*CurrentDevice, SelectedReader);
    if (TReaderConnection::Open() > 0)
        SetConnected(true);
    else
        TDialogs::Info(this, QStringLiteral("Connect Device Fail"));
}

void TCMForm::btnCloseClick()
{
    if (Running())
        return;
    TReaderConnection::Close();
    SetConnected(false);
}
