#include "core/SideBySide.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

void VisitSideBySide(int count, int parallel, const std::function<void(int)>& visit,
                     const std::function<bool(int)>& mayStart)
{
    std::mutex mutex;
    int next = 0;
    bool ended = false; // a stop or an error: no visit starts any more
    int failedAt = count;
    std::exception_ptr failure;

    // Every worker takes the next reader in list order, so visits start in list order and at most
    // `parallel` are in flight.
    const auto work = [&] {
        for (;;) {
            int index = 0;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                if (ended || next >= count)
                    return;
                if (mayStart && !mayStart(next)) {
                    ended = true;
                    return;
                }
                index = next++;
            }
            try {
                visit(index);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(mutex);
                ended = true;
                if (index < failedAt) {
                    failedAt = index;
                    failure = std::current_exception();
                }
            }
        }
    };
    const int threads = std::clamp(std::min(parallel, count), 1, MaxParallelVisits);
    std::vector<std::thread> workers;
    workers.reserve(std::size_t(threads));
    for (int i = 0; i < threads; ++i)
        workers.emplace_back(work);
    for (std::thread& worker : workers)
        worker.join();
    if (failure)
        std::rethrow_exception(failure);
}
