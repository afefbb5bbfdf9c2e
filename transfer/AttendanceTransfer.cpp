#include "transfer/AttendanceTransfer.h"

#include "core/Environment.h"
#include "core/SideBySide.h"
#include "delivery/DeliveryLedger.h"
#include "device/ReaderConnection.h"
#include "device/ReaderLink.h"
#include "device/TerminalDates.h"
#include "kavrin_devices/PropertyNumbers.h"
#include "kavrin_devices/RecordLayouts.h"
#include "kavrin_devices/TerminalLayouts.h"
#include "transfer/DownloadWrite.h"
#include "transfer/StatusTexts.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

using namespace Kavrin_Devices_TLB;

namespace {

constexpr int CountOffsetNew = CounterOffset(CounterField::NewGLog);         // "GLog Count:"
constexpr int CountOffsetHistory = CounterOffset(CounterField::HistoryGLog); // "History GLog Count:"

QString ErrorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString StoppedBeforeDownload()
{
    return QStringLiteral("stopped before the download; nothing was fetched, written or erased");
}

QString RefusedCount()
{
    return QStringLiteral("the terminal refused the record count");
}

// A counter as a whole number; anything that is not one counts as 0.
qint64 CounterAt(ITq5080Tools& tools, const ByteArray& reply, int offset)
{
    if (reply.size() < std::size_t(offset) + 4)
        return 0;
    bool ok = false;
    const qint64 value = tools.BytesToNumberText(reply, offset, 2).toLongLong(&ok);
    return ok ? value : 0;
}

// The link, unless it was never set up.
const TTerminalLink& SetUp(const TTerminalLink& link)
{
    if (!link.IsSet())
        throw EComponentError("No terminal connection has been set up");
    return link;
}

// A reading of this computer's clock in the form the records' clocks take (wall clock, no zone).
QDateTime WallClock(const QDateTime& now)
{
    return QDateTime(now.date(), now.time(), Qt::UTC);
}

} // namespace

// What a run's visits and its writer share. Everything in it is guarded by `mutex`.
struct TAttendanceTransfer::TRunShared
{
    explicit TRunShared(std::size_t count)
        : places(count), ended(count, false), duplicateOf(count, -1), written(count, false),
          linesShown(count, false), reserved(count, 0), openedAhead(count)
    {}

    // One reader's place in the writer's order.
    struct TSlot
    {
        enum EState
        {
            Pending, // its visit has not handed anything over, nor ended
            Handed,  // its records wait for the writer
            Skipped  // nothing to write: the visit ended without records, or never started
        } state = Pending;
        TReaderVisit* visit = nullptr;
        std::unique_ptr<TDownloadInput> input;
        std::promise<bool> written; // the write's outcome, or what it raised
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TSlot> places;
    // File work other than writes, by the reader it is for: the earliest reader's first, since the
    // writer takes the readers up in that order (a visit's first job opens the way to its download).
    std::multimap<int, std::packaged_task<void()>> jobs;
    std::vector<bool> ended;      // the visit has ended (or will never start)
    std::vector<int> duplicateOf; // the earlier row of the same terminal, else -1
    bool visitsEnded = false;
    bool showing = false;         // a thread is telling the log pane
    std::vector<bool> written;    // the reader's lines are in the files
    std::vector<bool> linesShown; // its row and lines are in the log pane
    int logCursor = 0;            // readers before it have been shown in the log pane
    qint64 recordsInFlight = 0;   // reserved by AdmitRecords, freed as the reader is shown
    std::vector<qint64> reserved;
    std::thread::id writer = std::this_thread::get_id();
    // Links opened ahead of their readers' visits, taken by the visits.
    std::vector<std::unique_ptr<TOpenedLink>> openedAhead;
    // Readers making their lines, and those waiting to (TakePrepareTurn).
    int preparing = 0;
    std::set<int> waitingToPrepare;
};

// A reader's link with its connection opened, or why it did not open.
struct TAttendanceTransfer::TOpenedLink
{
    std::unique_ptr<TReaderLink> owned; // the visit's own objects, unless a factory hands it a link
    TTerminalLink link;
    bool open = false;
    std::exception_ptr failure; // what making the link or opening it raised
};

// Holds the transfer file's lock for a step called on its own; inside a run the run holds it.
class TAttendanceTransfer::TLockScope
{
public:
    explicit TLockScope(TAttendanceTransfer& transfer) : m_transfer(transfer), m_took(transfer.AcquireLock())
    {}
    ~TLockScope()
    {
        if (m_took) {
            // A write abandoned to release its terminal still works on the files: the locks and
            // the ledger are kept until it ends.
            m_transfer.m_stalledWrites.clear();
            m_transfer.m_ledger.reset();
            m_transfer.m_lock->Release();
        }
    }
    TLockScope(const TLockScope&) = delete;
    TLockScope& operator=(const TLockScope&) = delete;

private:
    TAttendanceTransfer& m_transfer;
    bool m_took;
};

void TAttendanceTransfer::TSerialReport::SetCurrentRow(int row)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_target.SetCurrentRow(row);
}

void TAttendanceTransfer::TSerialReport::SetStatus(int row, const QString& text)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_target.SetStatus(row, text);
}

void TAttendanceTransfer::TSerialReport::ClearLog()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_target.ClearLog();
}

void TAttendanceTransfer::TSerialReport::AddLogLines(const QByteArray& lines)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_target.AddLogLines(lines);
}

void TAttendanceTransfer::TSerialReport::ProcessEvents()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_target.ProcessEvents();
}

void TAttendanceTransfer::TSerialReport::ReaderProblem(int row, const QString& text)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_target.ReaderProblem(row, text);
}

void TAttendanceTransfer::TSerialReport::ReaderNotice(int row, const QString& text)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_target.ReaderNotice(row, text);
}

void TAttendanceTransfer::TSerialReport::ReaderProblemKind(int row, const TReaderReason& reason,
                                                           const QString& text)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_target.ReaderProblemKind(row, reason, text);
}

void TAttendanceTransfer::TSerialReport::ReaderNoticeKind(int row, const TReaderReason& reason,
                                                          const QString& text)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_target.ReaderNoticeKind(row, reason, text);
}

void TAttendanceTransfer::TSerialReport::RunEnded(const TRunSummary& summary)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_target.RunEnded(summary);
}

TAttendanceTransfer::TAttendanceTransfer(std::vector<TReader> readers, TTransferOptions options,
                                         ITransferReport& report, TLinkFactory links)
    : m_readers(std::move(readers)), m_options(std::move(options)), m_report(report),
      m_links(std::move(links))
{
    SetReaders(m_readers);
}

TAttendanceTransfer::~TAttendanceTransfer() = default;

void TAttendanceTransfer::SetReaders(std::vector<TReader> readers)
{
    m_readers = std::move(readers);
    m_outcomes.assign(m_readers.size(), TReaderOutcome{});
    m_logLines.assign(m_readers.size(), QByteArray());
    m_logNotices.assign(m_readers.size(), {});
}

void TAttendanceTransfer::SetOptions(TTransferOptions options)
{
    m_options = std::move(options);
}

bool TAttendanceTransfer::AllOk() const
{
    for (const TReaderOutcome& outcome : m_outcomes) {
        if (outcome.status != StatusOk)
            return false;
    }
    return true;
}

std::vector<int> TAttendanceTransfer::RowsNotVisited() const
{
    std::vector<int> rows;
    for (std::size_t i = 0; i < m_outcomes.size(); ++i) {
        if (!m_outcomes[i].visited)
            rows.push_back(int(i) + 1);
    }
    return rows;
}

const TTerminalLink& TAttendanceTransfer::Link(const TReaderVisit& visit) const
{
    return SetUp(visit.link);
}

void TAttendanceTransfer::SetStatus(int readerIndex, const QString& text)
{
    m_outcomes[readerIndex].status = text;
    m_report.SetStatus(readerIndex + 1, text);
}

void TAttendanceTransfer::NoteProblem(int readerIndex, const TReaderReason& reason, const QString& text)
{
    if (readerIndex < 0 || readerIndex >= int(m_outcomes.size()))
        return;
    m_outcomes[readerIndex].problem = text;
    m_outcomes[readerIndex].reason = reason;
    m_logNotices[readerIndex].push_back({true, reason, text});
}

// Kept with the reader and told after its lines, in list order (the log pane is cleared for every
// reader's lines, so nothing told before them would stay).
void TAttendanceTransfer::NoteNotice(int readerIndex, const TReaderReason& reason, const QString& text)
{
    if (readerIndex < 0 || readerIndex >= int(m_outcomes.size()))
        return;
    m_outcomes[readerIndex].notices << text;
    m_logNotices[readerIndex].push_back({false, reason, text});
}

void TAttendanceTransfer::ReportSummary()
{
    TRunSummary summary;
    summary.readers = int(m_readers.size());
    summary.stopped = m_stopped;
    for (int i = 0; i < int(m_outcomes.size()); ++i) {
        const TReaderOutcome& outcome = m_outcomes[i];
        if (!outcome.visited)
            continue;
        if (outcome.status == StatusOk)
            ++summary.transferred;
        else
            summary.failedRows.push_back(i + 1);
        summary.records += outcome.records;
        summary.skipped += outcome.skipped;
        summary.rejected += outcome.rejected;
        summary.erased += outcome.erased;
    }
    m_report.RunEnded(summary);
}

bool TAttendanceTransfer::StopRequested()
{
    if (m_options.stopRequested && m_options.stopRequested())
        m_stopped = true;
    return m_stopped;
}

bool TAttendanceTransfer::AcquireLock()
{
    if (m_lock && m_lock->Held())
        return false;
    m_lock = std::make_unique<TOutputLocks>(m_options.transferFile, m_options.backupFile);
    m_lockProblem.clear();
    try {
        m_lock->Acquire(m_options.lockWaitMs, [this] { m_report.ProcessEvents(); });
    } catch (const ETransferLocked& e) {
        if (e.HeldByOther())
            throw;
        // Nothing can be written without the lock; the readers fail at their write step, which
        // names the file, exactly as when the transfer file itself cannot be made.
        m_lockProblem = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

void TAttendanceTransfer::RequireLock() const
{
    if (!m_lock || !m_lock->Held()) {
        throw EOutputFileError(
            (m_lockProblem.isEmpty() ? QStringLiteral("The transfer file is not locked") : m_lockProblem)
                .toStdString());
    }
}

void TAttendanceTransfer::Run()
{
    SetReaders(m_readers);
    m_stopped = false;
    const QString files = TOutputFiles::CheckPair(m_options.transferFile, m_options.backupFile);
    if (!files.isEmpty())
        throw EOutputFileError((files + QStringLiteral("; no reader was contacted")).toStdString());
    const TLockScope lock(*this);
    const int count = int(m_readers.size());
    m_terminalRows.clear();
    m_run = std::make_unique<TRunShared>(m_readers.size());
    TRunShared& run = *m_run;
    // A terminal listed twice is visited as its first row only: two visits at once would fight over
    // its busy marking, and its records belong in the files once.
    std::map<QString, int> firstRow;
    for (int i = 0; i < count; ++i) {
        const QString key =
            QStringLiteral("%1:%2").arg(m_readers[i].Ip.trimmed().toLower()).arg(m_readers[i].Port);
        const auto [at, isNew] = firstRow.emplace(key, i);
        if (!isNew)
            run.duplicateOf[std::size_t(i)] = at->second;
    }

    std::exception_ptr failure;
    std::thread visits([&] {
        try {
            VisitSideBySide(
                count, m_options.parallel, [this](int index) { VisitInRun(index); },
                [this](int) { return !StopRequested(); }, [this](int index) { OpenAhead(index); });
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard<std::mutex> guard(run.mutex);
        run.visitsEnded = true;
        run.changed.notify_all();
    });
    WriterLoop();
    visits.join();
    // Settling notices no visit took (its reader ended before the ledger was opened, or is no
    // longer in the list): told now, under their reader or else the first.
    for (const TLedgerSettleNotice& settled : std::exchange(m_settled, {})) {
        const auto reader = std::find_if(m_readers.begin(), m_readers.end(),
                                         [&](const TReader& r) { return r.SiraNo == settled.siraNo; });
        const int index = reader == m_readers.end() ? 0 : int(reader - m_readers.begin());
        const QString text = QStringLiteral("before this run: ") + settled.text;
        m_outcomes[std::size_t(index)].notices << text;
        m_report.ReaderNoticeKind(index + 1, {TReasonKind::SettledBefore, {}}, text);
    }
    // Readers never started are shown as not visited; the log pane keeps the last one shown.
    m_run.reset();
    if (failure)
        std::rethrow_exception(failure);
    ReportSummary();
}

// One visit of a run, on a thread of its own. Whatever way it ends, its place in the writer's
// order is given up if it handed nothing over, and its log is shown once those before it are.
void TAttendanceTransfer::VisitInRun(int readerIndex)
{
    TRunShared& run = *m_run;
    TReaderVisit visit(readerIndex);
    const auto ended = qScopeGuard([&] {
        {
            const std::lock_guard<std::mutex> guard(run.mutex);
            if (run.places[std::size_t(readerIndex)].state == TRunShared::TSlot::Pending)
                run.places[std::size_t(readerIndex)].state = TRunShared::TSlot::Skipped;
            run.changed.notify_all();
        }
        ReaderEnded(readerIndex);
    });
    VisitReader(visit);
}

// All file and ledger work of a run, on the run's own thread: the writes in list order, and the
// checks and prunes the visits ask for in between.
void TAttendanceTransfer::WriterLoop()
{
    TRunShared& run = *m_run;
    run.writer = std::this_thread::get_id();
    std::size_t next = 0;
    // The reader written last, when its delivery was left open for the next one's to finish.
    std::unique_ptr<TDownloadWrite> open;
    int openReader = -1;
    // Whether the first reader from `from` on that has anything to write has handed it over.
    const auto nextHanded = [&](std::size_t from) {
        for (std::size_t i = from; i < run.places.size(); ++i) {
            if (run.places[i].state != TRunShared::TSlot::Skipped)
                return run.places[i].state == TRunShared::TSlot::Handed;
        }
        return false;
    };
    for (;;) {
        std::unique_lock<std::mutex> guard(run.mutex);
        run.changed.wait(guard, [&] {
            return !run.jobs.empty() || run.visitsEnded ||
                   (next < run.places.size() && run.places[next].state != TRunShared::TSlot::Pending);
        });
        if (!run.jobs.empty()) {
            std::packaged_task<void()> job = std::move(run.jobs.begin()->second);
            run.jobs.erase(run.jobs.begin());
            guard.unlock();
            job();
            continue;
        }
        if (next < run.places.size() && run.places[next].state == TRunShared::TSlot::Handed) {
            const int reader = int(next);
            TRunShared::TSlot& slot = run.places[next++];
            std::unique_ptr<TDownloadInput> input = std::move(slot.input);
            // With the next reader's lines waiting already, this reader's delivery is left open for
            // the next one's BeginDelivery to finish; it is reported once that is done.
            input->leaveOpen = m_options.ledger && nextHanded(next);
            guard.unlock();
            input->finishFirst = open ? open->Result().openDelivery : -1;
            std::unique_ptr<TDownloadWrite> leftOpen;
            bool finishedFirst = false;
            // A write that takes long (files that hang) must not keep the reader before it waiting for its
            // outcome, its terminal busy: once this write's BeginDelivery has finished that reader's
            // delivery, the reader is told (its prune is left to a later run).
            const auto whileSlow = [&](TDownloadWrite& work) {
                if (open && work.FinishedFirst())
                    CloseDelivery(open, openReader, true, false);
            };
            try {
                const bool written =
                    WriteDownload(*slot.visit, std::move(*input), &leftOpen, &finishedFirst, whileSlow);
                CloseDelivery(open, openReader, finishedFirst);
                if (leftOpen) {
                    open = std::move(leftOpen);
                    openReader = reader;
                } else {
                    slot.written.set_value(written);
                }
            } catch (...) {
                CloseDelivery(open, openReader, finishedFirst);
                slot.written.set_exception(std::current_exception());
            }
            continue;
        }
        if (next < run.places.size() && run.places[next].state == TRunShared::TSlot::Skipped) {
            ++next;
            continue;
        }
        if (run.visitsEnded)
            break; // every visit has ended: nothing is handed over any more
    }
    CloseDelivery(open, openReader, false); // none is left open without a reader after it
    // Readers never visited take their place in the log order too.
    std::unique_lock<std::mutex> guard(run.mutex);
    for (std::size_t i = 0; i < run.ended.size(); ++i)
        run.ended[i] = true;
    guard.unlock();
    ReaderEnded(-1);
}

// A visit's turn to make its reader's lines. Only PrepareSlots make lines at once, the earliest
// waiting readers first: the writer takes the readers up in list order, so the first readers' lines
// are wanted first, and lines made all at once on a few cores would all be late together. Making
// lines takes a bounded time, so a turn is never long in coming.
void TAttendanceTransfer::TakePrepareTurn(int readerIndex)
{
    constexpr int PrepareSlots = 2;
    TRunShared& run = *m_run;
    std::unique_lock<std::mutex> guard(run.mutex);
    run.waitingToPrepare.insert(readerIndex);
    run.changed.wait(guard, [&] {
        const auto ahead =
            std::distance(run.waitingToPrepare.begin(), run.waitingToPrepare.find(readerIndex));
        return run.preparing + ahead < PrepareSlots;
    });
    run.waitingToPrepare.erase(readerIndex);
    ++run.preparing;
}

void TAttendanceTransfer::EndPrepareTurn()
{
    const std::lock_guard<std::mutex> guard(m_run->mutex);
    --m_run->preparing;
    m_run->changed.notify_all();
}

// The visit hands its records to the writer and waits for them to be written, whatever its place.
bool TAttendanceTransfer::HandOver(TReaderVisit& visit, TDownloadInput in)
{
    TRunShared& run = *m_run;
    std::future<bool> written;
    {
        const std::lock_guard<std::mutex> guard(run.mutex);
        TRunShared::TSlot& slot = run.places[std::size_t(visit.reader)];
        slot.visit = &visit;
        slot.input = std::make_unique<TDownloadInput>(std::move(in));
        slot.state = TRunShared::TSlot::Handed;
        written = slot.written.get_future();
        run.changed.notify_all();
    }
    return written.get();
}

// Runs file work for a reader on the writer's thread (at once when there is no run, or on that thread
// already); waiting jobs of earlier readers go first.
void TAttendanceTransfer::OnWriter(int readerIndex, const std::function<void()>& job)
{
    if (!m_run || std::this_thread::get_id() == m_run->writer) {
        job();
        return;
    }
    std::packaged_task<void()> task(job);
    std::future<void> done = task.get_future();
    {
        const std::lock_guard<std::mutex> guard(m_run->mutex);
        m_run->jobs.emplace(readerIndex, std::move(task));
        m_run->changed.notify_all();
    }
    done.get();
}

// Room for `records` of the reader's among those in flight (the earliest unfinished reader always
// has it). With `wait` it waits for room and is false only when a stop came meanwhile; without, it is
// false when there is none now. Once the reader has room, more of its records are added at once.
bool TAttendanceTransfer::AdmitRecords(TReaderVisit& visit, qint64 records, bool wait)
{
    if (!m_run)
        return true;
    TRunShared& run = *m_run;
    std::unique_lock<std::mutex> guard(run.mutex);
    qint64& reserved = run.reserved[std::size_t(visit.reader)];
    if (visit.admitted) {
        const qint64 more = std::max<qint64>(0, records - reserved);
        run.recordsInFlight += more;
        reserved += more;
        return true;
    }
    constexpr auto PollStop = std::chrono::milliseconds(50);
    while (run.recordsInFlight > 0 && run.recordsInFlight + records > m_options.recordsInFlightLimit &&
           visit.reader != run.logCursor) {
        if (!wait || StopRequested())
            return false;
        run.changed.wait_for(guard, PollStop);
    }
    run.recordsInFlight += records;
    reserved += records;
    visit.admitted = true;
    return true;
}

// A reader has ended (-1: the run has, readerIndex -2: a reader's lines are written). The log pane
// follows list order: a reader's row and lines are shown once those before it are shown whole and
// its lines are written (or it has ended without any), its notices once it has ended too; then the
// records it held are freed.
void TAttendanceTransfer::ReaderEnded(int readerIndex)
{
    if (!m_run) {
        ShowReaderLog(readerIndex, readerIndex >= 0);
        return;
    }
    TRunShared& run = *m_run;
    std::unique_lock<std::mutex> guard(run.mutex);
    if (readerIndex >= 0)
        run.ended[std::size_t(readerIndex)] = true;
    // One thread tells the log pane at a time; whoever is at it goes on while there is more.
    if (run.showing)
        return;
    run.showing = true;
    while (run.logCursor < int(run.ended.size())) {
        const std::size_t at = std::size_t(run.logCursor);
        const bool visited = m_outcomes[at].visited;
        const bool ended = run.ended[at];
        const bool linesDue = !run.linesShown[at] && (run.written[at] || ended);
        if (!linesDue && !ended)
            break;
        if (linesDue) {
            guard.unlock();
            if (visited)
                ShowReaderLog(int(at), false);
            guard.lock();
            run.linesShown[at] = true;
            continue;
        }
        guard.unlock();
        if (visited)
            ShowReaderLog(int(at), true);
        guard.lock();
        run.recordsInFlight -= run.reserved[at];
        run.reserved[at] = 0;
        ++run.logCursor;
        run.changed.notify_all();
    }
    run.showing = false;
}

// The reader's row and lines (notices false) or its notices, as a visit one after another would
// show them.
void TAttendanceTransfer::ShowReaderLog(int readerIndex, bool notices)
{
    if (readerIndex < 0 || readerIndex >= int(m_outcomes.size()))
        return;
    if (!notices) {
        if (m_run)
            m_report.SetCurrentRow(readerIndex + 1);
        m_report.ClearLog();
        if (!m_logLines[readerIndex].isEmpty())
            m_report.AddLogLines(std::exchange(m_logLines[readerIndex], QByteArray()));
        return;
    }
    for (const TLogNote& note : std::exchange(m_logNotices[readerIndex], {})) {
        if (note.problem)
            m_report.ReaderProblemKind(readerIndex + 1, note.reason, note.text);
        else
            m_report.ReaderNoticeKind(readerIndex + 1, note.reason, note.text);
    }
}

void TAttendanceTransfer::CheckReaderIndex(int readerIndex) const
{
    if (readerIndex < 0 || readerIndex >= int(m_readers.size())) {
        throw std::out_of_range(QStringLiteral("There is no reader %1 among %2")
                                    .arg(readerIndex + 1)
                                    .arg(m_readers.size())
                                    .toStdString());
    }
}

TAttendanceTransfer::TReaderVisit::TReaderVisit(int readerIndex)
    : reader(readerIndex), dateSeparator(TEnvironment::DateSeparator()),
      timeSeparator(TEnvironment::TimeSeparator())
{}

// The reader's connection, closed however its visit ends; Close() on the way that ends well lets
// its error be seen.
class TAttendanceTransfer::TOpenConnection
{
public:
    explicit TOpenConnection(TReaderVisit& visit) : m_visit(visit) {}
    ~TOpenConnection()
    {
        if (!m_closed) {
            try {
                m_visit.link.Connection->Close();
            } catch (...) {
                // An error is on its way out already; it is the one that explains the failure.
            }
        }
        m_visit.link = {};
    }
    TOpenConnection(const TOpenConnection&) = delete;
    TOpenConnection& operator=(const TOpenConnection&) = delete;

    void Close()
    {
        m_closed = true;
        m_visit.link.Connection->Close();
    }

private:
    TReaderVisit& m_visit;
    bool m_closed = false;
};

// The terminal marked busy by this visit: marked idle again however the visit ends, once, unless
// the visit marked it idle itself. A terminal left busy refuses its users.
class TAttendanceTransfer::TBusyHold
{
public:
    explicit TBusyHold(TAttendanceTransfer& transfer, TReaderVisit& visit)
        : m_transfer(transfer), m_visit(visit)
    {
        m_visit.busy = this;
    }
    ~TBusyHold()
    {
        m_visit.busy = nullptr;
        m_visit.heldBusy = false;
        if (m_held) {
            try {
                m_transfer.Link(m_visit).SetBusy(false);
            } catch (...) {
                // The connection that just failed usually cannot carry this either; the error that
                // cut the work short is the one to report.
            }
        }
    }
    TBusyHold(const TBusyHold&) = delete;
    TBusyHold& operator=(const TBusyHold&) = delete;

    // True when the terminal accepted; the bracket is open then.
    bool Mark()
    {
        m_held = true; // a marking that fails half-way may still have taken effect
        m_visit.heldBusy = m_transfer.Link(m_visit).SetBusy(true);
        return m_visit.heldBusy;
    }
    // The terminal's answer to being marked idle.
    bool Idle()
    {
        m_visit.heldBusy = false;
        const bool accepted = m_transfer.Link(m_visit).SetBusy(false);
        m_held = false;
        return accepted;
    }
    void Release()
    {
        m_visit.heldBusy = false;
        m_held = false;
    }

private:
    TAttendanceTransfer& m_transfer;
    TReaderVisit& m_visit;
    bool m_held = false;
};

// Room for the records counted in the bracket. A reader that must wait for it (readers of a million
// records each, side by side) has its terminal marked idle meanwhile: marked busy, it would refuse
// its users' punches while the others download. Once there is room the terminal is marked busy and
// counted again, and what it stored meanwhile is added without waiting.
bool TAttendanceTransfer::AdmitInBracket(TReaderVisit& visit)
{
    const int readerIndex = visit.reader;
    if (AdmitRecords(visit, std::max<qint64>(0, visit.counted.historyCount), false))
        return true;
    if (visit.busy)
        visit.busy->Idle(); // refused, the terminal stays busy; the wait is the same
    if (!AdmitRecords(visit, std::max<qint64>(0, visit.counted.historyCount), true)) {
        NoteProblem(readerIndex, {TReasonKind::Stopped, {}}, StoppedBeforeDownload());
        return false;
    }
    if (!visit.busy)
        return true;
    if (!visit.busy->Mark()) {
        NoteProblem(readerIndex, {TReasonKind::TerminalBusy, {}},
                    QStringLiteral("the terminal refused to be marked busy again after waiting for the "
                                   "other readers' records to be written (another client may be working "
                                   "with it); nothing was fetched"));
        return false;
    }
    visit.count = CountRecords(visit);
    if (!visit.counted.ok) {
        NoteProblem(readerIndex, {TReasonKind::TerminalRefused, {}}, RefusedCount());
        return false;
    }
    return AdmitRecords(visit, std::max<qint64>(0, visit.counted.historyCount), false);
}

void TAttendanceTransfer::TransferReader(int readerIndex)
{
    CheckReaderIndex(readerIndex);
    const TLockScope lock(*this);
    m_visit = TReaderVisit(readerIndex);
    m_terminalRows.clear();
    m_report.ClearLog();
    const auto shown = qScopeGuard([&] { ReaderEnded(readerIndex); });
    VisitReader(m_visit);
    m_visit.link = {};
}

void TAttendanceTransfer::OpenLink(int readerIndex, TOpenedLink& opened)
{
    try {
        if (m_links) {
            opened.link = m_links();
        } else {
            opened.owned = std::make_unique<TReaderLink>(m_readers[std::size_t(readerIndex)]);
            opened.link = opened.owned->Link();
        }
        const TTerminalLink& link = SetUp(opened.link);
        TReaderConnection::ConfigureDevice(*link.Device, m_readers[std::size_t(readerIndex)]);
        opened.open = link.Connection->Open(*link.Device) > 0;
    } catch (...) {
        opened.failure = std::current_exception();
    }
}

void TAttendanceTransfer::OpenAhead(int readerIndex)
{
    if (m_run->duplicateOf[std::size_t(readerIndex)] >= 0)
        return; // never visited: its first row is
    auto opened = std::make_unique<TOpenedLink>();
    OpenLink(readerIndex, *opened);
    const std::lock_guard<std::mutex> guard(m_run->mutex);
    m_run->openedAhead[std::size_t(readerIndex)] = std::move(opened);
}

void TAttendanceTransfer::VisitReader(TReaderVisit& visit)
{
    const int readerIndex = visit.reader;
    m_outcomes[readerIndex] = TReaderOutcome{};
    m_outcomes[readerIndex].visited = true;
    m_logLines[readerIndex].clear();
    m_logNotices[readerIndex].clear();

    // Told however the reader ends, after its lines.
    const auto weakPassword = qScopeGuard([&] {
        TakeSettled(readerIndex);
        if (const QString notice = TReaderConnection::WeakPasswordNotice(m_readers[readerIndex]);
            !notice.isEmpty())
            NoteNotice(readerIndex, {TReasonKind::WeakPassword, {}}, notice);
    });
    if (m_run && m_run->duplicateOf[std::size_t(readerIndex)] >= 0) {
        const TReader& first = m_readers[std::size_t(m_run->duplicateOf[std::size_t(readerIndex)])];
        SetStatus(readerIndex, StatusFail);
        NoteProblem(readerIndex, {TReasonKind::SameTerminal, {QString::number(first.SiraNo)}},
                    QStringLiteral("the same terminal (%1:%2) as reader %3, which this run visits "
                                   "instead; remove one of the two rows")
                        .arg(first.Ip.trimmed())
                        .arg(first.Port)
                        .arg(first.SiraNo));
        return;
    }
    // Opened ahead, or now.
    std::unique_ptr<TOpenedLink> opened;
    if (m_run) {
        const std::lock_guard<std::mutex> guard(m_run->mutex);
        opened = std::move(m_run->openedAhead[std::size_t(readerIndex)]);
    }
    // Left in this order: the terminal is marked idle before its connection is closed.
    std::optional<TOpenConnection> connection;
    std::optional<TBusyHold> busy;
    bool success = false;
    try {
        if (!opened) {
            opened = std::make_unique<TOpenedLink>();
            OpenLink(readerIndex, *opened);
        }
        visit.link = opened->link;
        if (opened->failure)
            std::rethrow_exception(opened->failure);
        const TTerminalLink& link = Link(visit);
        if (!opened->open) {
            SetStatus(readerIndex, StatusFail);
            const QString why = link.Connection->LastOpenError();
            NoteProblem(readerIndex, {ReasonKindOf(link.Connection->LastOpenFailureKind()), {}},
                        why.isEmpty() ? QStringLiteral("the connection did not open")
                                      : QStringLiteral("the connection did not open: ") + why);
            visit.link = {};
            return;
        }
        connection.emplace(visit);
        // The clock is set on every visit; its outcome does not decide anything.
        link.SetDeviceTime();
        busy.emplace(*this, visit);
        success = FetchInBracket(visit, *busy);
    } catch (...) {
        SetStatus(readerIndex, StatusFail);
        NoteProblem(readerIndex,
                    ReasonOf(std::current_exception(), m_options.transferFile, m_options.backupFile),
                    ErrorText(std::current_exception()));
        return;
    }

    // Errors from here on end the run: the lines are in both files, and what the terminal does
    // about the erase and the idle marking is no longer this reader's alone to judge.
    if (success && m_options.erase && visit.count > 0)
        success = ClearRecords(visit);
    if (success) {
        SetStatus(readerIndex, StatusOk);
        busy->Release();
        Link(visit).SetBusy(false);
    } else {
        // Marked idle on the way out if the bracket is still open; the reader has failed already.
        SetStatus(readerIndex, StatusFailDot);
    }
    busy.reset();
    connection->Close();
    visit.lines = QByteArray();
}

// One bracket from the busy marking to the erase: nobody else takes or stores a record in
// between. False when the reader did not get through its download; the problem is noted.
bool TAttendanceTransfer::FetchInBracket(TReaderVisit& visit, TBusyHold& busy)
{
    const int readerIndex = visit.reader;
    const bool busyAccepted = busy.Mark();
    if (busyAccepted)
        visit.count = CountRecords(visit);
    m_report.ProcessEvents();
    if (busyAccepted && !visit.counted.ok) {
        // A refused count says nothing about waiting records; calling that "Ok." would hide
        // records that were never fetched.
        NoteProblem(readerIndex, {TReasonKind::TerminalRefused, {}}, RefusedCount());
        busy.Idle();
        return false;
    }
    if (busyAccepted && visit.count > 0) {
        m_report.ProcessEvents();
        if (StopRequested()) {
            NoteProblem(readerIndex, {TReasonKind::Stopped, {}}, StoppedBeforeDownload());
            busy.Idle();
            return false;
        }
        return DownloadRecords(visit);
    }
    const bool idleAccepted = busy.Idle();
    if (!busyAccepted) {
        // Nothing was counted or fetched: that is no complete transfer, whatever the idle
        // marking says. A terminal held busy by another client refuses us here.
        NoteProblem(readerIndex, {TReasonKind::TerminalBusy, {}},
                    QStringLiteral("the terminal refused to be marked busy (another "
                                   "client may be working with it)"));
        return false;
    }
    if (!idleAccepted)
        NoteProblem(readerIndex, {TReasonKind::TerminalRefused, {}},
                    QStringLiteral("the terminal refused to be marked idle"));
    return idleAccepted;
}

TAttendanceTransfer::TCounters TAttendanceTransfer::ReadCounters(const TReaderVisit& visit)
{
    const TTerminalLink& link = Link(visit);
    ByteArray extraProperty = NewByteArray(LogSelectorSize);
    ByteArray extraData = link.Tools->NumberTextToBytes(QString::number(RequestCode::Counters), 3);
    TCounters counters;
    counters.ok =
        link.Connection->GetProperty(DeviceProperty::Counters, extraProperty, *link.Device, extraData);
    if (counters.ok) {
        counters.newCount = CounterAt(*link.Tools, extraData, CountOffsetNew);
        counters.historyCount = CounterAt(*link.Tools, extraData, CountOffsetHistory);
    }
    return counters;
}

int TAttendanceTransfer::CountRecords()
{
    return CountRecords(m_visit);
}

int TAttendanceTransfer::CountRecords(TReaderVisit& visit)
{
    visit.counted = ReadCounters(visit);
    if (!visit.counted.ok)
        return 0;
    // With the delivery ledger the ledger, not the terminal's new-record position (which any other
    // client moves), says which records are new: every record the terminal holds may be.
    const bool newByPosition = m_options.newRecords && !m_options.ledger;
    return int(std::clamp<qint64>(visit.counted.Chosen(newByPosition), 0, std::numeric_limits<int>::max()));
}

bool TAttendanceTransfer::DownloadRecords(int readerIndex)
{
    CheckReaderIndex(readerIndex);
    const TLockScope lock(*this);
    m_visit.reader = readerIndex;
    // A single step tells what it noted at its end, as a whole visit does at the reader's.
    const auto told = qScopeGuard([&] { ShowReaderLog(readerIndex, true); });
    return DownloadRecords(m_visit);
}

bool TAttendanceTransfer::DownloadRecords(TReaderVisit& visit)
{
    if (visit.heldBusy)
        return Download(visit);
    bool result = false;
    ByteArray extraProperty = NewByteArray(LogSelectorSize);
    const bool bracketed = Link(visit).RunBusy(extraProperty, [&] { result = Download(visit); }, {});
    if (!bracketed)
        NoteProblem(visit.reader, {TReasonKind::TerminalBusy, {}},
                    QStringLiteral("the terminal refused to be marked busy for the download"));
    return bracketed && result;
}

TDeliveryLedger* TAttendanceTransfer::Ledger()
{
    if (!m_options.ledger)
        return nullptr;
    if (!m_ledger) {
        RequireLock();
        if (const QString why = TDeliveryLedger::WhyNotOpen(m_options.transferFile, m_options.backupFile);
            !why.isEmpty())
            throw EOutputFileError(why.toStdString());
        try {
            auto ledger = std::make_unique<TDeliveryLedger>(m_options.transferFile);
            std::vector<TLedgerSettleNotice> settled = ledger->SettleOpenDeliveriesByReader();
            m_ledger = std::move(ledger);
            const std::lock_guard<std::mutex> guard(m_settledMutex);
            m_settled = std::move(settled);
        } catch (const ELedgerError& e) {
            throw EOutputFileError(e.what());
        }
    }
    return m_ledger.get();
}

// On the writer's thread, like all ledger work: the terminal as the ledger knows it, and from where
// to fetch in new-records mode.
bool TAttendanceTransfer::LookUpTerminal(TReaderVisit& visit, TDownloadInput& in, bool fetchAll,
                                         ByteArray& extraData)
{
    const int readerIndex = visit.reader;
    const TReader& reader = m_readers[std::size_t(readerIndex)];
    const QString serial = ReadSerialNumber(visit);
    int sameAs = -1;
    bool stalled = false;
    OnWriter(readerIndex, [&] {
        // An abandoned write still works on the ledger and the files: nobody else may meanwhile.
        stalled = !m_stalledWrites.empty();
        if (stalled)
            return;
        TDeliveryLedger* ledger = Ledger();
        const QString address = QStringLiteral("%1:%2").arg(reader.Ip).arg(reader.Port);
        try {
            in.terminalRow = ledger->Terminal(in.mac, serial, reader.CihazNo, reader.SiraNo, address);
            // One terminal under two rows (one serial number, or one MAC address and device number):
            // its records belong in the files once, under the first row that reached it.
            const auto [at, isNew] = m_terminalRows.emplace(in.terminalRow, readerIndex);
            if (!isNew && at->second != readerIndex) {
                sameAs = at->second;
                return;
            }
            const TTerminalMark mark = ledger->Mark(in.terminalRow);
            in.mark = mark.through;
            if (!fetchAll && mark.through > 0) {
                extraData =
                    TransferLogRangeFromNumber(quint32(std::min<qint64>(mark.through + 1, UINT32_MAX)));
            } else if (!fetchAll && mark.newest > 0) {
                // Records without numbers: from some days before the newest one delivered, which
                // covers a clock set back; keys of records before that first day are not needed.
                const QDate first =
                    std::max(QDateTime::fromSecsSinceEpoch(
                                 mark.newest - qint64(TDeliveryLedger::PruneMarginDays) * 86400, Qt::UTC)
                                 .date(),
                             FirstTerminalDate());
                extraData = LogDateRange(first, LastTerminalDate());
                ledger->Prune(
                    in.terminalRow,
                    QDateTime(first, QTime(0, 0), Qt::UTC).addDays(TDeliveryLedger::PruneMarginDays));
            }
            // What the records are checked against, so that their lines can be made on the visit's
            // thread: only this terminal's own delivery changes it before its turn to be written.
            if (in.mark > 0 || !ledger->HasRebuiltLines(reader.SiraNo))
                in.delivered = ledger->Delivered(in.terminalRow);
        } catch (const ELedgerError& e) {
            throw EOutputFileError(e.what());
        }
    });
    if (stalled) {
        NoteProblem(readerIndex, {TReasonKind::EarlierWriteUnfinished, {}},
                    QStringLiteral("the files have not finished an earlier reader's write; "
                                   "nothing was fetched, written or erased"));
        return false;
    }
    if (sameAs >= 0) {
        NoteProblem(readerIndex,
                    {TReasonKind::SameTerminal, {QString::number(m_readers[std::size_t(sameAs)].SiraNo)}},
                    QStringLiteral("the same terminal (its serial number, or MAC address and device "
                                   "number) as reader %1, which this run visited; nothing was "
                                   "fetched, remove one of the two rows")
                        .arg(m_readers[std::size_t(sameAs)].SiraNo));
        return false;
    }
    return true;
}

// The serial number the terminal's maker gave it; empty when the terminal does not tell it.
QString TAttendanceTransfer::ReadSerialNumber(const TReaderVisit& visit)
{
    const TTerminalLink& link = Link(visit);
    ByteArray extraProperty = NewByteArray(LogSelectorSize);
    ByteArray extraData = NewByteArray(LogSelectorSize);
    if (!link.Connection->GetProperty(DeviceProperty::SerialNumber, extraProperty, *link.Device, extraData))
        return {};
    QString serial = link.Tools->BytesToText(extraData);
    serial.truncate(serial.indexOf(QChar(0)) < 0 ? serial.size() : serial.indexOf(QChar(0)));
    return serial.trimmed().left(SerialTextLength);
}

// What settling found about this reader's interrupted delivery, told under it (after its lines).
void TAttendanceTransfer::TakeSettled(int readerIndex)
{
    const std::lock_guard<std::mutex> guard(m_settledMutex);
    for (auto it = m_settled.begin(); it != m_settled.end();) {
        if (it->siraNo != m_readers[std::size_t(readerIndex)].SiraNo) {
            ++it;
            continue;
        }
        NoteNotice(readerIndex, {TReasonKind::SettledBefore, {}},
                   QStringLiteral("before this run: ") + it->text);
        it = m_settled.erase(it);
    }
}

QString TAttendanceTransfer::ReadMacAddress(const TReaderVisit& visit)
{
    const TTerminalLink& link = Link(visit);
    ByteArray extraProperty = NewByteArray(LogSelectorSize);
    ByteArray extraData = NewByteArray(LogSelectorSize);
    if (!link.Connection->GetProperty(DeviceProperty::MacAddress, extraProperty, *link.Device, extraData) ||
        extraData.size() < 6)
        return {};
    QString mac;
    for (int i = 0; i < 6; ++i)
        mac += QStringLiteral("%1%2")
                   .arg(i == 0 ? QString() : QStringLiteral(":"))
                   .arg(extraData[std::size_t(i)], 2, 16, QChar('0'))
                   .toUpper();
    return mac;
}

// The download inside the reader's busy bracket: the terminal's side. The records are fetched
// here; the file side (TDownloadWrite) runs on a thread of its own while the writer waits for it
// within the write limit, and the visit waits for the writer.
bool TAttendanceTransfer::Download(TReaderVisit& visit)
{
    const int readerIndex = visit.reader;
    const TTerminalLink& link = Link(visit);
    // The erase takes the whole log, so with the erase on every record is fetched and accounted
    // for; new records only otherwise. The terminal's new-record position is never moved.
    const bool fetchAll = !m_options.newRecords || m_options.erase;
    TDownloadInput in;
    if (m_options.ledger) {
        in.mac = ReadMacAddress(visit);
        if (in.mac.isEmpty()) {
            NoteProblem(readerIndex, {TReasonKind::TerminalRefused, {}},
                        QStringLiteral("the terminal refused its MAC address, which the delivery "
                                       "ledger knows it by; nothing was fetched"));
            return false;
        }
    }
    // Every record is asked for, whatever the terminal's new-record position says (another client
    // may have moved it); in new-records mode only from where the ledger's mark says.
    ByteArray extraProperty = LogSelector(false, false);
    ByteArray extraData = TransferLogDateRange();
    if (m_options.ledger && !LookUpTerminal(visit, in, fetchAll, extraData))
        return false;
    if (!AdmitInBracket(visit))
        return false;
    if (fetchAll && m_options.newRecords)
        in.newCount = visit.counted.newCount;
    in.reader = m_readers[readerIndex];
    in.newRecords = m_options.newRecords;
    in.fetchAll = fetchAll;
    in.transferFile = m_options.transferFile;
    in.backupFile = m_options.backupFile;
    in.dateSeparator = visit.dateSeparator;
    in.timeSeparator = visit.timeSeparator;
    in.lateLimitMs = WallClock(TEnvironment::Now()).addDays(1).toMSecsSinceEpoch();
    // In a run the lines are made by the visit, side by side with the other visits, rather than in
    // the writer's turn: while the records arrive, and otherwise once they are in. Only a reader whose
    // records wait to be matched with a rebuilt ledger's lines has them made there. A single step (no
    // run) makes them in the write, on a thread of its own, while the window goes on taking events.
    const bool inRun = m_run && std::this_thread::get_id() != m_run->writer;
    const bool prepareHere = inRun && (!m_options.ledger || (in.delivered && in.terminalRow >= 0));
    bool prepared = false;
    {
        std::optional<TArrivingLines> arriving;
        if (prepareHere)
            arriving.emplace(in);
        TReplyBytes reply;
        if (!link.Connection->GetPropertyInPlace(DeviceProperty::GLog, extraProperty, *link.Device, extraData,
                                                 reply, arriving ? &*arriving : nullptr)) {
            NoteProblem(readerIndex, {TReasonKind::TerminalRefused, {}},
                        QStringLiteral("the terminal refused the record request"));
            return false;
        }
        in.records = TGLogRecords(std::move(reply));
        prepared = arriving && arriving->Take(in);
    }
    if (prepareHere && !prepared) {
        TakePrepareTurn(readerIndex);
        const auto turnOver = qScopeGuard([this] { EndPrepareTurn(); });
        PrepareLines(in, nullptr);
    }
    if (inRun)
        return HandOver(visit, std::move(in));
    return WriteDownload(visit, std::move(in));
}

// On the writer's thread: the ledger, the write within the write limit, and what it made.
bool TAttendanceTransfer::WriteDownload(TReaderVisit& visit, TDownloadInput in,
                                        std::unique_ptr<TDownloadWrite>* leftOpen, bool* finishedFirst,
                                        const std::function<void(TDownloadWrite&)>& whileSlow)
{
    const int readerIndex = visit.reader;
    if (!m_stalledWrites.empty()) {
        NoteProblem(readerIndex, {TReasonKind::EarlierWriteUnfinished, {}},
                    QStringLiteral("the files have not finished an earlier reader's write; "
                                   "nothing was written or erased"));
        return false;
    }
    if (StopRequested()) {
        NoteProblem(readerIndex, {TReasonKind::Stopped, {}},
                    QStringLiteral("stopped before writing; nothing was written or erased"));
        return false;
    }
    in.ledger = Ledger();
    RequireLock();

    auto work = std::make_unique<TDownloadWrite>(std::move(in));
    const bool ended = AwaitWrite(readerIndex, *work, whileSlow);
    if (finishedFirst)
        *finishedFirst = work->FinishedFirst();
    if (!ended) {
        m_stalledWrites.push_back(std::move(work));
        return false;
    }
    TDownloadResult& made = work->Result();
    if (made.openDelivery >= 0 && leftOpen) {
        *leftOpen = std::move(work);
        return true;
    }
    ReportDownload(visit, made);
    return true;
}

// On the writer's thread, once the write after it has ended or was not made. A write abandoned
// while it hangs on the files may still be at work on the ledger: then nothing more is noted here,
// and the next run settles the delivery from the files' bytes (the erase waits for that write too).
void TAttendanceTransfer::CloseDelivery(std::unique_ptr<TDownloadWrite>& open, int readerIndex,
                                        bool finishedByNext, bool ledgerFree)
{
    if (!open)
        return;
    TRunShared::TSlot& slot = m_run->places[std::size_t(readerIndex)];
    try {
        TDownloadResult& made = open->Result();
        if (ledgerFree && m_stalledWrites.empty()) {
            if (!finishedByNext)
                Ledger()->FinishDelivery(made.openDelivery);
            if (made.pruneOldest)
                Ledger()->Prune(made.terminalRow, QDateTime::fromSecsSinceEpoch(*made.pruneOldest, Qt::UTC));
        }
        ReportDownload(*slot.visit, made);
        slot.written.set_value(true);
    } catch (...) {
        slot.written.set_exception(std::current_exception());
    }
    open.reset();
}

// Waits for the file side of a download. False, with the problem noted and the work abandoned,
// when a stop is asked for or the work outlasts the write limit: the terminal is released then and
// its records are not erased. A write that has begun goes on to its end, waited for before the
// files' locks are let go, so that its lines reach both files or neither.
bool TAttendanceTransfer::AwaitWrite(int readerIndex, TDownloadWrite& work,
                                     const std::function<void(TDownloadWrite&)>& whileSlow)
{
    constexpr int PollMs = 50;
    QElapsedTimer waited;
    waited.start();
    while (!work.WaitFor(PollMs)) {
        m_report.ProcessEvents();
        if (whileSlow)
            whileSlow(work);
        const bool stop = StopRequested();
        if (!stop && waited.elapsed() <= m_options.writeLimitMs)
            continue;
        const bool began = work.Abandon();
        const QString why = stop ? QStringLiteral("stopped")
                                 : QStringLiteral("the files took longer than the %1 s allowed")
                                       .arg(m_options.writeLimitMs / 1000.0, 0, 'f', 1);
        NoteProblem(
            readerIndex,
            stop ? TReaderReason{TReasonKind::Stopped, {}}
                 : TReaderReason{TReasonKind::WriteTooSlow,
                                 {QString::number(m_options.writeLimitMs / 1000.0, 'f', 1)}},
            began  ? why + QStringLiteral(" while the lines were being written; the terminal was released "
                                           "and its records were not erased (the lines reach both files or "
                                           "neither when the write ends)")
            : stop ? QStringLiteral("stopped before writing; nothing was written or erased")
                   : why + QStringLiteral("; nothing was written or erased, and the terminal was released"));
        return false;
    }
    return true;
}

void TAttendanceTransfer::ReportDownload(TReaderVisit& visit, const TDownloadResult& made)
{
    const int readerIndex = visit.reader;
    const qint64 written = made.lines.LineCount();
    visit.terminalRow = made.terminalRow;
    visit.written = written;
    visit.fetched = made.fetched;
    visit.lines = made.lines.Buffer();
    visit.marks = made.marks;
    TReaderOutcome& outcome = m_outcomes[readerIndex];
    outcome.records = written;
    outcome.skipped = made.skipped;
    outcome.rejected = made.rejected;
    outcome.earlyRecords = made.early;
    outcome.futureRecords = made.late;
    outcome.deliveredBefore = made.deliveredBefore;

    m_logLines[readerIndex] = made.lines.Buffer();
    if (m_run) {
        {
            const std::lock_guard<std::mutex> guard(m_run->mutex);
            m_run->written[std::size_t(readerIndex)] = true;
        }
        ReaderEnded(-2);
    } else {
        ShowReaderLog(readerIndex, false);
    }
    for (const QString& text : made.torn)
        NoteNotice(readerIndex, {TReasonKind::TornLine, {}}, text);
    if (made.skipped > 0)
        NoteNotice(
            readerIndex, {TReasonKind::Skipped, {QString::number(made.skipped)}},
            QStringLiteral("%1 records already delivered by an earlier run were skipped").arg(made.skipped));
    if (made.rejected > 0)
        NoteNotice(
            readerIndex,
            {TReasonKind::Rejected,
             {QString::number(made.rejected), TDeliveryLedger::RejectedFileFor(m_options.transferFile)}},
            QStringLiteral("%1 records could not become transfer lines (first: %2); they were put "
                           "in \"%3\" and count as delivered")
                .arg(made.rejected)
                .arg(made.firstRejection, TDeliveryLedger::RejectedFileFor(m_options.transferFile)));
    if (m_ledger && m_options.newRecords && made.olderWritten > 0) {
        NoteNotice(readerIndex, {TReasonKind::OlderWritten, {QString::number(made.olderWritten)}},
                   QStringLiteral("%1 older records the terminal no longer counted as new were written as "
                                  "well: the delivery ledger had no note of them, and the erase takes "
                                  "every record")
                       .arg(made.olderWritten));
    }
    if (m_ledger && !m_options.newRecords && made.deliveredBefore > 0) {
        NoteNotice(
            readerIndex,
            {TReasonKind::DeliveredBefore, {QString::number(made.deliveredBefore), QString::number(written)}},
            QStringLiteral("%1 of the %2 records written had been delivered by an earlier run "
                           "and are in the files again, as all records were asked for")
                .arg(made.deliveredBefore)
                .arg(written));
    }
    if (made.early > 0)
        NoteNotice(readerIndex,
                   {TReasonKind::EarlyDates,
                    {QString::number(made.early), QString::number(written),
                     QString::number(TransferUsualFirstYear)}},
                   QStringLiteral("%1 of its %2 records are dated before %3-01-01; they were "
                                  "written as they are")
                       .arg(made.early)
                       .arg(written)
                       .arg(TransferUsualFirstYear));
    if (made.late > 0)
        NoteNotice(readerIndex,
                   {TReasonKind::FutureDates, {QString::number(made.late), QString::number(written)}},
                   QStringLiteral("%1 of its %2 records are dated more than a day after this "
                                  "computer's clock; they were written as they are")
                       .arg(made.late)
                       .arg(written));
}

// Before the erase, both files must still hold the reader's lines. The backup is ours: renamed,
// removed or cut since the lines were synced into it, it gets them again at its path. The transfer
// file is the payroll side's to take (rename, remove or empty) at any time: gone or cut after the
// lines were synced into it, it took them with it, and writing them again would give the payroll
// side each line twice. Empty when the lines are safe, else why not.
QString TAttendanceTransfer::FilesStillHoldTheLines(TReaderVisit& visit)
{
    for (TFileMark& mark : visit.marks) {
        if (TOutputFiles::StillHolds(mark))
            continue;
        if (mark.label == QLatin1String(TOutputFiles::TransferLabel)) {
            NoteNotice(visit.reader,
                       {TReasonKind::TransferFileTaken, {mark.path, QString::number(visit.written)}},
                       QStringLiteral("the transfer file \"%1\" was taken (renamed, removed or "
                                      "emptied) after the reader's %2 lines were written to it; "
                                      "they went with it, and the backup file holds them")
                           .arg(mark.path)
                           .arg(visit.written));
            continue;
        }
        try {
            mark = TOutputFiles::AppendAgain(mark, visit.lines);
        } catch (const EOutputFileError& e) {
            return QStringLiteral("the %1 \"%2\" no longer holds the reader's lines and writing them again "
                                  "failed: %3")
                .arg(mark.label, mark.path, QString::fromUtf8(e.what()));
        }
        NoteNotice(visit.reader, {TReasonKind::WrittenAgain, {mark.path, QString::number(visit.written)}},
                   QStringLiteral("the %1 \"%2\" was renamed, removed or cut after the "
                                  "download; the reader's %3 lines were written to it again")
                       .arg(mark.label, mark.path)
                       .arg(visit.written));
    }
    return {};
}

// Empty when the erase may go ahead, else its true reason for not doing so.
QString TAttendanceTransfer::WhyNotErase(TReaderVisit& visit)
{
    if (StopRequested())
        return QStringLiteral("stopped; the records were written but not erased");
    if (!visit.counted.ok || visit.written < 0 || visit.fetched < 0)
        return QStringLiteral("no complete download preceded the erase");
    QString files;
    OnWriter(visit.reader, [&] {
        // An abandoned write still works on the ledger and the files: nobody else may meanwhile.
        files = m_stalledWrites.empty()
                    ? FilesStillHoldTheLines(visit)
                    : QStringLiteral("the files have not finished an earlier reader's write");
    });
    if (!files.isEmpty())
        return files;
    // The erase takes the whole log. Counters read inside the same busy bracket that still match
    // what was fetched show that no record the files lack goes with it.
    const TCounters now = ReadCounters(visit);
    if (!now.ok)
        return QStringLiteral("the terminal refused the record count before the erase");
    if (now.newCount != visit.counted.newCount || now.historyCount != visit.counted.historyCount) {
        return QStringLiteral("the terminal's record counts changed after the download (new %1 to %2, all %3 "
                              "to %4): a record may have arrived meanwhile")
            .arg(visit.counted.newCount)
            .arg(now.newCount)
            .arg(visit.counted.historyCount)
            .arg(now.historyCount);
    }
    // Every fetched record is in both files (this run's or an earlier one's, as the ledger says)
    // or in the rejected-records file; the log must hold no record beyond those fetched.
    if (visit.fetched != visit.counted.historyCount)
        return QStringLiteral("the terminal sent %1 records but counts %2")
            .arg(visit.fetched)
            .arg(visit.counted.historyCount);
    return {};
}

bool TAttendanceTransfer::ClearRecords()
{
    const TLockScope lock(*this);
    const auto told = qScopeGuard([&] { ShowReaderLog(m_visit.reader, true); });
    return ClearRecords(m_visit);
}

bool TAttendanceTransfer::ClearRecords(TReaderVisit& visit)
{
    const TTerminalLink& link = Link(visit);
    ByteArray extraProperty = NewByteArray(LogSelectorSize);
    ByteArray extraData = NewByteArray(LogDateRangeSize); // all zero: the whole log
    bool result = false;
    const auto erase = [&] {
        const QString reason = WhyNotErase(visit);
        if (!reason.isEmpty()) {
            NoteProblem(visit.reader, {StopRequested() ? TReasonKind::Stopped : TReasonKind::NotErased, {}},
                        reason + QStringLiteral("; its records were not erased"));
            return;
        }
        result = link.Connection->SetProperty(DeviceProperty::GLog, extraProperty, *link.Device, extraData);
        if (result && visit.reader >= 0 && visit.reader < int(m_outcomes.size()))
            m_outcomes[visit.reader].erased = std::max<qint64>(visit.fetched, 0);
        if (!result)
            NoteProblem(visit.reader, {TReasonKind::EraseRefused, {}},
                        QStringLiteral("the terminal refused to erase its records"));
        else if (m_options.ledger && visit.terminalRow >= 0)
            OnWriter(visit.reader, [&] {
                if (m_ledger)
                    m_ledger->ForgetErased(visit.terminalRow); // the terminal holds nothing now
            });
    };
    // Inside a visit's bracket the visit marks the terminal idle, whichever way this ends.
    if (visit.heldBusy) {
        erase();
        return result;
    }
    const bool bracketed = link.RunBusy(extraProperty, erase, {});
    if (!bracketed)
        NoteProblem(visit.reader, {TReasonKind::TerminalBusy, {}},
                    QStringLiteral("the terminal refused to be marked busy for the erase"));
    return bracketed && result;
}
