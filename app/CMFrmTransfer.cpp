// Transfer of the attendance records, clock run and Open/Close Device of the main window. The work
// itself is done by TAttendanceTransfer and TClockRun (transfer/), which orvelo-aktar runs as well;
// this unit reads the window's controls for them and shows what they report.
#include "app/CMFrm.h"

#include "app/ReasonTexts.h"
#include "controls/Dialogs.h"
#include "controls/DirectoryEdit.h"
#include "controls/LogPane.h"
#include "controls/kvoEdit.h"
#include "core/StopSignals.h"
#include "delivery/OutputFiles.h"
#include "device/ReaderConnection.h"
#include "transfer/AttendanceTransfer.h"
#include "transfer/ClockRun.h"

#include <QCheckBox>
#include <QCoreApplication>

namespace {

// Lines go to the log pane in blocks: one widget call per line would cost more than the transfer.
constexpr int LogBlockLines = 65536;

// "-- Sıra No 3: …", or the grid row when the reader list has changed meanwhile.
QString ReaderLine(const TCMForm& form, int row, const QString& words)
{
    const int index = row - 1;
    const QString reader = index >= 0 && std::size_t(index) < form.Readers.size()
                               ? QString::number(form.Readers[std::size_t(index)].SiraNo)
                               : QString::number(row);
    return QStringLiteral("-- Sıra No %1: %2").arg(reader, words);
}

} // namespace

class TCMForm::TWindowReport : public ITransferReport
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
    // In Turkish, in the status cell's tooltip and in the log pane (after the reader's lines); the
    // problems are kept for the summary, since the next reader clears the log pane.
    void ReaderProblemKind(int row, const TReaderReason& reason, const QString& text) override
    {
        const QString words = TReasonTexts::Text(reason, text);
        if (row >= 0) {
            if (m_problems.size() <= std::size_t(row))
                m_problems.resize(std::size_t(row) + 1);
            m_problems[std::size_t(row)] = words;
        }
        Tell(row, words);
    }
    void ReaderNoticeKind(int row, const TReaderReason& reason, const QString& text) override
    {
        Tell(row, TReasonTexts::Text(reason, text));
    }
    void RunEnded(const TRunSummary& summary) override
    {
        m_form.mLog->AddLines(TReasonTexts::Summary(summary, m_form.Readers, m_problems));
        m_problems.clear(); // the window's report serves every run
    }

private:
    void Tell(int row, const QString& words)
    {
        m_form.mLog->AddLines({ReaderLine(m_form, row, words)});
        const QString before = m_form.StatusReason(row);
        m_form.SetStatusReason(row, before.isEmpty() ? words : before + QLatin1Char('\n') + words);
    }

    std::vector<QString> m_problems; // by grid row
    TCMForm& m_form;
};

// The window's transfer lives as long as the window, so that CountRecords, DownloadRecords and
// ClearRecords called one by one share what the counters said.
class TCMForm::TTransferSession
{
public:
    explicit TTransferSession(TCMForm& form)
        : report(form),
          transfer({}, TTransferOptions{}, report, TReaderConnection::CurrentObjectsFactory(&form))
    {}

    TWindowReport report;
    TAttendanceTransfer transfer;
};

void TCMForm::TTransferSessionDeleter::operator()(TTransferSession* session) const
{
    delete session;
}

namespace {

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
        form.sgReaders->SetStatusReason(row, QString());
}

} // namespace

TAttendanceTransfer& TCMForm::SessionTransfer()
{
    if (!m_transferSession)
        m_transferSession.reset(new TTransferSession(*this));
    m_transferSession->transfer.SetOptions(OptionsOf(*this));
    return m_transferSession->transfer;
}

void TCMForm::langSbKayitlariAktarClick()
{
    const TOperationGuard::TScope operation(m_operation);
    if (!operation.Started())
        return;
    ClearStatusReasons(*this);
    TWindowReport report(*this);
    // The run has objects of its own for every reader; the current objects stay "Open Device"'s.
    TTransferOptions options = OptionsOf(*this);
    options.parallel = ParallelVisits();
    options.stopRequested = [] { return TStopSignals::StopRequested(); };
    const std::vector<TReader> readers = Readers;
    std::vector<int> notVisited;
    try {
        RunOffWindowThread(report, [&](ITransferReport& queued) {
            TAttendanceTransfer transfer(readers, options, queued);
            transfer.Run();
            if (transfer.Stopped())
                notVisited = transfer.RowsNotVisited();
        });
    } catch (const Kavrin_Devices_TLB::EComponentError& e) {
        // The connection failed after the reader's lines were in both files (while erasing, or
        // marking the terminal idle): the run ends there.
        TDialogs::Error(
            this, QStringLiteral("Aktarım yarıda kaldı: %1\nO okuyucunun satırları dosyalarda; "
                                 "sıradaki okuyuculara gidilmedi. Aktarımı yeniden başlatın: "
                                 "aktarılmış kayıtlar ikinci kez yazılmaz.")
                      .arg(TReasonTexts::Text({ReasonKindOf(e.Kind()), {}}, QString::fromUtf8(e.what()))));
    } catch (const ETransferLocked& e) {
        // Nothing was contacted; the user can only wait for the other run.
        TDialogs::Error(this,
                        QStringLiteral("Aktarım başlamadı: aktarım ya da yedek dosyası şu anda başka bir "
                                       "aktarımda kullanılıyor. O bitince yeniden deneyin.\n(%1)")
                            .arg(QString::fromUtf8(e.what())));
    } catch (const EOutputFileError& e) {
        TDialogs::Error(this,
                        QStringLiteral("Aktarım başlamadı, hiçbir okuyucuya bağlanılmadı: aktarım ve yedek "
                                       "dosyası yazılabilir iki ayrı dosya olmalı. \"Aktarım Dosyası\" ve "
                                       "\"Yedek Dosyası\" alanlarını denetleyin.\n(%1)")
                            .arg(QString::fromUtf8(e.what())));
    }
    ReportNotVisited(notVisited);
}

void TCMForm::TransferReader(int ReaderIndex)
{
    TAttendanceTransfer& transfer = SessionTransfer();
    if (transfer.Outcomes().size() != Readers.size())
        transfer.SetReaders(Readers);
    transfer.TransferReader(ReaderIndex);
}

// The single steps work on the current objects as they stand.
int TCMForm::CountRecords()
{
    TAttendanceTransfer& transfer = SessionTransfer();
    transfer.SetLink(TTerminalLink::Current());
    return transfer.CountRecords();
}

bool TCMForm::DownloadRecords(int ReaderIndex)
{
    TAttendanceTransfer& transfer = SessionTransfer();
    if (transfer.Outcomes().size() != Readers.size())
        transfer.SetReaders(Readers);
    transfer.SetLink(TTerminalLink::Current());
    return transfer.DownloadRecords(ReaderIndex);
}

bool TCMForm::ClearRecords()
{
    TAttendanceTransfer& transfer = SessionTransfer();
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
    const int parallel = ParallelVisits();
    const std::vector<TReader> readers = Readers;
    std::vector<int> notVisited;
    try {
        RunOffWindowThread(report, [&](ITransferReport& queued) {
            TClockRun run(readers, queued, parallel);
            run.Run();
            if (run.Stopped())
                notVisited = run.RowsNotVisited();
        });
    } catch (const Kavrin_Devices_TLB::EComponentError& e) {
        TDialogs::Error(
            this, QStringLiteral("Saat ayarı yarıda kaldı: %1\nSıradaki okuyuculara gidilmedi; "
                                 "saati yeniden ayarlayın.")
                      .arg(TReasonTexts::Text({ReasonKindOf(e.Kind()), {}}, QString::fromUtf8(e.what()))));
    }
    ReportNotVisited(notVisited);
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
            mLog->AddLines({ReaderLine(*this, SelectedReader + 1,
                                       TReasonTexts::Text({TReasonKind::WeakPassword, {}}, notice))});
    }
    if (TReaderConnection::Open() > 0) {
        SetConnected(true);
        return;
    }
    // The box keeps its text; the reason follows it in the window's words. The log pane says it
    // too: a terminal that did not prove the password may be another host posing as it, and the
    // program keeps away from it for a while.
    const TReaderReason reason{ReasonKindOf(DeviceConnection->LastOpenFailureKind()), {}};
    const QString why = TReasonTexts::Text(reason, DeviceConnection->LastOpenError());
    if (SelectedReader >= 0 && std::size_t(SelectedReader) < Readers.size()) {
        const TReader& reader = Readers[std::size_t(SelectedReader)];
        const QString where =
            QStringLiteral("-- okuyucu %1 (%2:%3): ").arg(reader.SiraNo).arg(reader.Ip).arg(reader.Port);
        mLog->AddLines(
            {DeviceConnection->LastOpenProofFailed()
                 ? where + QStringLiteral("bu adresteki cihaz şifreyi bildiğini kanıtlayamadı; ona "
                                          "hiçbir şey gönderilmedi. Okuyucunun şifresini ve cihaz "
                                          "numarasını kontrol edin; doğruysa bu adreste cihaz gibi "
                                          "davranan başka bir makine olabilir, ağ yöneticinize haber "
                                          "verin. Program bu okuyucuya bir süre yeniden bağlanmayı "
                                          "denemeyecek.")
                 : where + why});
    }
    TDialogs::Info(this, QStringLiteral("Connect Device Fail\n") + why);
}

void TCMForm::btnCloseClick()
{
    if (Running())
        return;
    TReaderConnection::Close();
    SetConnected(false);
}
