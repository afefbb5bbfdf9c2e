// A transfer or clock run of the main window runs off the window's thread: the window keeps taking
// events (repaints, moves, the stop key, the close box) while the readers are visited, and what the
// run reports reaches the grid and the log pane through the window's event queue.
#include "app/CMFrm.h"

#include "controls/Dialogs.h"
#include "controls/LogPane.h"
#include "core/SettingsFile.h"
#include "core/StopSignals.h"
#include "transfer/ITransferReport.h"

#include <QEventLoop>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QThread>

#include <exception>
#include <thread>

// Hands every call on to the window's report on the window's thread, in the order they were made.
class TCMForm::TQueuedReport : public ITransferReport
{
public:
    TQueuedReport(TCMForm& form, ITransferReport& target) : m_form(form), m_target(target) {}

    void SetCurrentRow(int row) override
    {
        Post([this, row] { m_target.SetCurrentRow(row); });
    }
    void SetStatus(int row, const QString& text) override
    {
        Post([this, row, text] { m_target.SetStatus(row, text); });
    }
    void ClearLog() override
    {
        Post([this] { m_target.ClearLog(); });
    }
    void AddLogLines(const QByteArray& lines) override
    {
        Post([this, lines] { m_target.AddLogLines(lines); });
    }
    // The window's thread takes its events in its own loop meanwhile.
    void ProcessEvents() override {}
    void ReaderProblem(int row, const QString& text) override
    {
        Post([this, row, text] { m_target.ReaderProblem(row, text); });
    }
    void ReaderNotice(int row, const QString& text) override
    {
        Post([this, row, text] { m_target.ReaderNotice(row, text); });
    }
    void ReaderProblemKind(int row, const TReaderReason& reason, const QString& text) override
    {
        Post([this, row, reason, text] { m_target.ReaderProblemKind(row, reason, text); });
    }
    void ReaderNoticeKind(int row, const TReaderReason& reason, const QString& text) override
    {
        Post([this, row, reason, text] { m_target.ReaderNoticeKind(row, reason, text); });
    }
    void RunEnded(const TRunSummary& summary) override
    {
        Post([this, summary] { m_target.RunEnded(summary); });
    }

private:
    template <class TCall> void Post(TCall call)
    {
        if (QThread::currentThread() == m_form.thread())
            call();
        else
            QMetaObject::invokeMethod(&m_form, std::move(call), Qt::QueuedConnection);
    }

    TCMForm& m_form;
    ITransferReport& m_target;
};

int TCMForm::ParallelVisits() const
{
    return IniFile.Load().ayniAnda;
}

void TCMForm::RunOffWindowThread(ITransferReport& report, const std::function<void(ITransferReport&)>& work)
{
    TQueuedReport queued(*this, report);
    TStopSignals::Reset();
    ShowRunStop(true);
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work(queued);
        } catch (...) {
            failure = std::current_exception();
        }
        // Behind everything the run posted, so the loop ends once the window has shown it all.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    // The stop was this run's: "Open Device" and the administration windows wait on the wire too.
    TStopSignals::Reset();
    ShowRunStop(false);
    if (failure)
        std::rethrow_exception(failure);
}

void TCMForm::ShowRunStop(bool running)
{
    if (!m_stopKey) {
        m_stopKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        m_stopKey->setContext(Qt::WindowShortcut);
        connect(m_stopKey, &QShortcut::activated, this, [this] { StopRun(); });
        m_stopHint = new QLabel(QStringLiteral("Çalışmayı durdurmak için Esc tuşuna basın; okunmakta olan "
                                               "okuyucu yarım kalmaz, kalanlara gidilmez."),
                                this);
        m_stopHint->setObjectName(QStringLiteral("StopHint"));
        m_stopHint->setStyleSheet(
            QStringLiteral("background: #ffffe1; border: 1px solid #808080; padding: 4px"));
    }
    m_runActive = running;
    m_stopKey->setEnabled(running);
    if (running) {
        m_stopHint->adjustSize();
        m_stopHint->move((width() - m_stopHint->width()) / 2, height() - m_stopHint->height() - 8);
        m_stopHint->raise();
    }
    m_stopHint->setVisible(running);
}

void TCMForm::StopRun()
{
    if (m_runActive)
        TStopSignals::Request();
}

bool TCMForm::AskToStopRun()
{
    if (!m_runActive)
        return false;
    if (TDialogs::Message(
            this, TDialogs::Icon::Question, QStringLiteral("Çalışma sürüyor"),
            QStringLiteral("Okuyucular hâlâ okunuyor. Durdurulsun mu?\n\nOkunmakta olan okuyucu "
                           "yarım kalmaz, kalan okuyuculara gidilmez. Durduktan sonra pencereyi "
                           "yeniden kapatabilirsiniz."),
            TDialogs::Buttons::YesNo, TDialogs::Button::No) != TDialogs::Button::Yes)
        return false;
    StopRun();
    return true;
}

void TCMForm::ReportNotVisited(const std::vector<int>& rows)
{
    QStringList lines;
    for (int row : rows) {
        const std::size_t index = std::size_t(row - 1);
        const QString reader =
            index < Readers.size() ? QString::number(Readers[index].SiraNo) : QString::number(row);
        lines << QStringLiteral(
                     "-- okuyucu %1: çalışma durdurulduğu için bu okuyucuya gidilmedi; bir sonraki "
                     "çalışmada okunur.")
                     .arg(reader);
    }
    if (!lines.isEmpty())
        mLog->AddLines(lines);
}
