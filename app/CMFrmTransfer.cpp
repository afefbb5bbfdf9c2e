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
    void ReaderProblem(int row, const QString& text) override { AddReason(row, text); }
    // In the log pane after the reader's lines, and kept in the status cell's tooltip, since the
    // next reader clears the log pane.
    void ReaderNotice(int row, const QString& text) override
    {
        const int index = row - 1;
        const QString reader = index >= 0 && std::size_t(index) < m_form.Readers.size()
                                   ? QString::number(m_form.Readers[std::size_t(index)].SiraNo)
                                   : QString::number(row);
        m_form.mLog->AddLines({QStringLiteral("-- reader %1: %2").arg(reader, text)});
        AddReason(row, text);
    }

private:
    void AddReason(int row, const QString& text)
    {
        const QString before = m_form.StatusReason(row);
        m_form.SetStatusReason(row, before.isEmpty() ? text : before + QLatin1Char('\n') + text);
    }

    TCMForm& m_form;
};

// The window's transfer lives as long as the window, so that CountRecords, DownloadRecords and
// ClearRecords called one by one share what the counters said.
class TTransferSession : public QObject
{
public:
    explicit TTransferSession(TCMForm& form)
        : QObject(&form), report(form),
          transfer({}, TTransferOptions{}, report, TReaderConnection::CurrentObjectsFactory(&form))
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

void ClearStatusReasons(TCMForm& form)
{
    for (int row = 1; row <= int(form.Readers.size()); ++row)
        form.SetStatusReason(row, QString());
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
    ClearStatusReasons(*this);
    transfer.Run();
}

void TCMForm::TransferReader(int ReaderIndex)
{
    TAttendanceTransfer& transfer = TransferOf(*this);
    if (transfer.Outcomes().size() != Readers.size())
        transfer.SetReaders(Readers);
    transfer.TransferReader(ReaderIndex);
}

// The single steps work on the current objects as they stand.
int TCMForm::CountRecords()
{
    TAttendanceTransfer& transfer = TransferOf(*this);
    transfer.SetLink(TTerminalLink::Current());
    return transfer.CountRecords();
}

bool TCMForm::DownloadRecords(int ReaderIndex)
{
    TAttendanceTransfer& transfer = TransferOf(*this);
    if (transfer.Outcomes().size() != Readers.size())
        transfer.SetReaders(Readers);
    transfer.SetLink(TTerminalLink::Current());
    return transfer.DownloadRecords(ReaderIndex);
}

bool TCMForm::ClearRecords()
{
    TAttendanceTransfer& transfer = TransferOf(*this);
    transfer.SetLink(TTerminalLink::Current());
    return transfer.ClearRecords();
}

void TCMForm::langSbSaatTarihAyarlaClick()
{
    const TOperationGuard::TScope operation(m_operation);
    if (!operation.Started())
        return;
    TWindowReport report(*this);
    ClearStatusReasons(*this);
    TClockRun run(Readers, report, TReaderConnection::CurrentObjectsFactory(this));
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
    if (SelectedReader >= 0 && std::size_t(SelectedReader) < Readers.size()) {
        const TReader& reader = Readers[std::size_t(SelectedReader)];
        if (const QString notice = TReaderConnection::WeakPasswordNotice(reader); !notice.isEmpty())
            mLog->AddLines({QStringLiteral("-- reader %1: %2").arg(reader.SiraNo).arg(notice)});
    }
    if (TReaderConnection::Open() > 0) {
        SetConnected(true);
        return;
    }
    // The log pane says why, in the operator's words; a terminal that did not prove the password
    // may be another host posing as it, and the program keeps away from it for a while.
    if (DeviceConnection && SelectedReader >= 0 && std::size_t(SelectedReader) < Readers.size()) {
        const TReader& reader = Readers[std::size_t(SelectedReader)];
        const QString where =
            QStringLiteral("-- okuyucu %1 (%2:%3): ").arg(reader.SiraNo).arg(reader.Ip).arg(reader.Port);
        mLog->AddLines(
            {DeviceConnection->LastOpenProofFailed()
                 ? where + QStringLiteral("bu adresteki cihaz şifreyi bildiğini kanıtlayamadı; ona hiçbir "
                                          "şey gönderilmedi. Okuyucunun şifresini ve cihaz numarasını "
                                          "kontrol edin; doğruysa bu adreste cihaz gibi davranan başka "
                                          "bir makine olabilir, ağ yöneticinize haber verin. Program bu "
                                          "okuyucuya bir süre yeniden bağlanmayı denemeyecek.")
                 : where + QStringLiteral("bağlantı kurulamadı (%1). Cihazın açık ve ağa bağlı "
                                          "olduğunu, adresini ve portunu kontrol edin.")
                               .arg(DeviceConnection->LastOpenError())});
    }
    TDialogs::Info(this, QStringLiteral("Connect Device Fail"));
}

void TCMForm::btnCloseClick()
{
    if (Running())
        return;
    TReaderConnection::Close();
    SetConnected(false);
}
