#include "core/SideBySide.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

void VisitSideBySide(int count, int parallel, const std::function<void(int)>& visit,
                     const std::function<bool(int)>& mayStart, const std::function<void(int)>& ahead)
{
    std::mutex mutex;
    std::condition_variable changed;
    int next = 0;
    bool ended = false; // a stop or an error: no visit starts any more
    int failedAt = count;
    std::exception_ptr failure;
    const int threads = std::clamp(std::min(parallel, count), 1, MaxParallelVisits);
    // With no more readers than threads every visit starts at once.
    const bool readyAhead = ahead && threads > 1 && count > threads;
    int nextAhead = 0; // the next reader to ready
    // ahead(i) has begun and not returned
    std::vector<bool> readying(std::size_t(std::max(count, 0)), false);
    const auto end = [&] {
        ended = true;
        changed.notify_all();
    };

    // Every worker takes the next reader in list order, so visits start in list order and at most
    // `parallel` are in flight.
    const auto work = [&] {
        for (;;) {
            int index = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (ended || next >= count)
                    return;
                if (mayStart && !mayStart(next)) {
                    end();
                    return;
                }
                index = next++;
                changed.notify_all();
                changed.wait(lock, [&] { return !readying[std::size_t(index)]; });
            }
            try {
                visit(index);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(mutex);
                end();
                if (index < failedAt) {
                    failedAt = index;
                    failure = std::current_exception();
                }
            }
        }
    };
    // Readies the readers of the next two rounds of visits after those started, `parallel` at a
    // time: a reader that takes long to ready (a silent terminal) is begun while the live ones
    // before it, readied at once, wait for their turns.
    const int window = 2 * threads;
    const auto readyWork = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return ended || nextAhead >= count || nextAhead < next + window; });
            nextAhead = std::max(nextAhead, next); // a visit that has started needs nothing readied
            if (ended || nextAhead >= count)
                return;
            if (mayStart && !mayStart(nextAhead)) {
                end();
                return;
            }
            const int index = nextAhead++;
            readying[std::size_t(index)] = true;
            lock.unlock();
            try {
                ahead(index);
            } catch (...) {
                // Readying is a head start only: the visit does whatever it left undone.
            }
            lock.lock();
            readying[std::size_t(index)] = false;
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(std::size_t(threads) * 2);
    for (int i = 0; i < threads; ++i)
        workers.emplace_back(work);
    for (int i = 0; readyAhead && i < threads; ++i)
        workers.emplace_back(readyWork);
    for (std::thread& worker : workers)
        worker.join();
    if (failure)
        std::rethrow_exception(failure);
}
