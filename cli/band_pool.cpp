// band_pool.cpp - workers pull band indexes from a shared counter, so a slow band (a busy
// core, a detailed region) never holds up the others.
#include "band_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace nlm {

void runBands(int count, int threads, const std::function<void(int)>& band,
              const std::function<void(int)>& progress) {
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable finished;
    int running = std::max(1, std::min(threads, count));
    std::exception_ptr firstError;

    // Each worker claims an index with fetch_add, so no band runs twice, and a claim of count or
    // more ends its loop. With count 3 and two workers, 0, 1 and 2 are run and the counter stops
    // at 5.
    auto work = [&] {
        try {
            for (int i; !failed.load() && (i = next.fetch_add(1)) < count;) {
                band(i);
                done.fetch_add(1);
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!firstError)
                firstError = std::current_exception();
            failed = true;
        }
        // Decremented under the mutex that the wait below uses; otherwise the last wake-up could
        // fall between its test and its sleep.
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        finished.notify_all();
    };

    std::vector<std::thread> pool;
    // A copy, because running already falls while this loop is still starting threads.
    const int workers = running;
    pool.reserve(static_cast<std::size_t>(workers));
    for (int t = 0; t < workers; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads than asked for still finish the job.
            std::lock_guard<std::mutex> lock(mutex);
            // Takes off the workers that will never start: if the sixth of 8 fails (t = 5), 3 go.
            // Left in, they would keep running above 0 and the wait would never end.
            running -= workers - t;
            break;
        }
    }
    if (pool.empty()) {
        running = 1;
        work();
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; })) {
            // Unlocked during the call, so a slow progress does not hold up workers that are
            // finishing.
            lock.unlock();
            progress(done.load());
            lock.lock();
        }
    }
    for (std::thread& t : pool)
        t.join();
    if (firstError)
        std::rethrow_exception(firstError);
    progress(done.load());
}

} // namespace nlm
