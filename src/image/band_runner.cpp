// band_runner.cpp - worker threads pulling task indexes from a shared counter.
#include "band_runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace nlmeans {
namespace {

class Job {
  public:
    Job(int count, const std::function<void(int, int)>& task)
        : count_(count), task_(task), finished_(static_cast<std::size_t>(count), 0) {}

    // Runs the next task; false when none is left, the job is stopped or a task failed.
    bool runOne(int worker) {
        const int i = stop_.load() ? count_ : next_.fetch_add(1);
        if (i >= count_)
            return false;
        try {
            task_(i, worker);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_)
                error_ = std::current_exception();
            stop_ = true;
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        finished_[static_cast<std::size_t>(i)] = 1;
        while (prefix_ < count_ && finished_[static_cast<std::size_t>(prefix_)])
            ++prefix_;
        changed_.notify_all();
        return true;
    }

    void work(int worker) {
        while (runOne(worker)) {
        }
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        changed_.notify_all();
    }

    // Tasks no worker has taken yet.
    int untaken() const { return std::max(0, count_ - next_.load()); }

    void stop() { stop_ = true; }
    void setRunning(int n) {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = n;
    }
    int prefix() {
        std::lock_guard<std::mutex> lock(mutex_);
        return prefix_;
    }

    // Waits until the finished prefix moves past `seen`, every worker has ended, or 100 ms
    // pass. Returns false once every worker has ended.
    bool wait(int seen, int* prefix) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(100),
                          [&] { return running_ == 0 || prefix_ != seen; });
        *prefix = prefix_;
        return running_ > 0;
    }

    void rethrow() {
        if (error_)
            std::rethrow_exception(error_);
    }

  private:
    const int count_;
    const std::function<void(int, int)>& task_;
    std::atomic<int> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<char> finished_;
    int prefix_ = 0;
    int running_ = 0;
    std::exception_ptr error_;
};

// The CPUs the shared jobs of the process may use, less those in use. Never destroyed, so
// that no worker of a job ending at exit outlives it.
class CpuBudget {
  public:
    static CpuBudget& instance() {
        static CpuBudget* budget = new CpuBudget;
        return *budget;
    }

    // A calling thread's CPU, taken even when none is free; the budget becomes `cpus` first.
    void enter(int cpus) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_ += cpus - capacity_;
        capacity_ = cpus;
        --free_;
        ++callers_;
    }
    void leave() {
        std::lock_guard<std::mutex> lock(mutex_);
        --callers_;
    }
    int each(int cpus) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::max(1, cpus / (callers_ + 1));
    }
    bool tryTake() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_ <= 0)
            return false;
        --free_;
        return true;
    }
    void give() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++free_;
    }

  private:
    std::mutex mutex_;
    int capacity_ = 0, free_ = 0, callers_ = 0;
};

// The keepGoing of the innermost CancelScope of this thread, if any.
thread_local const std::function<bool()>* scopedKeepGoing = nullptr;

} // namespace

CancelScope::CancelScope(const std::function<bool()>& keepGoing) : previous_(scopedKeepGoing) {
    scopedKeepGoing = &keepGoing;
}

CancelScope::~CancelScope() {
    scopedKeepGoing = previous_;
}

void runSharedTasks(int count, int threads, int cpus, const std::function<void(int, int)>& task) {
    if (count <= 0)
        return;
    Job job(count, task);
    const int most = std::max(1, std::min(threads, count));
    CpuBudget& budget = CpuBudget::instance();
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<std::size_t>(most)); // no reallocation once threads run
    std::mutex mutex;
    int started = 1;     // worker 0 is the calling thread
    bool closed = false; // the calling thread is done and joins the helpers
    std::function<void(int)> work;
    // One more worker while more tasks are untaken than one worker takes at once.
    auto grow = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed || started >= most || job.untaken() < 2 || !budget.tryTake())
            return;
        const int worker = started;
        try {
            helpers.emplace_back([&work, worker] { work(worker); });
            ++started;
        } catch (const std::system_error&) {
            budget.give(); // the job finishes on the workers it has
        }
    };
    work = [&](int worker) {
        grow();
        while (job.runOne(worker))
            grow();
        budget.give();
    };
    budget.enter(std::max(1, cpus));
    work(0);
    std::vector<std::thread> toJoin;
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        toJoin.swap(helpers);
    }
    for (std::thread& t : toJoin)
        t.join();
    budget.leave();
    job.rethrow();
}

int sharedCpusEach(int cpus) {
    return CpuBudget::instance().each(std::max(1, cpus));
}

bool runTasks(int count, int threads, const std::function<void(int, int)>& task,
              const std::function<bool(int)>& poll) {
    if (count <= 0)
        return true;
    if (!poll && scopedKeepGoing) {
        const std::function<bool()>& keepGoing = *scopedKeepGoing;
        // Asked before any task starts too: a short job may end before its first poll.
        if (!keepGoing() ||
            !runTasks(count, threads, task, [&keepGoing](int) { return keepGoing(); }))
            throw TasksCancelled{};
        return true;
    }
    Job job(count, task);
    const int wanted = std::max(1, std::min(threads, count));
    std::vector<std::thread> pool;
    // Without a poll, a single worker is the calling thread itself.
    if (wanted > 1 || poll) {
        pool.reserve(static_cast<std::size_t>(wanted));
        job.setRunning(wanted);
        for (int t = 0; t < wanted; ++t) {
            try {
                pool.emplace_back([&job, t] { job.work(t); });
            } catch (const std::system_error&) {
                job.setRunning(t); // fewer threads than asked for still finish the job
                break;
            }
        }
    }

    bool cancelled = false;
    if (pool.empty()) {
        for (int done = 0; done < count; done = job.prefix()) {
            if (poll && !poll(done)) {
                cancelled = true;
                break;
            }
            if (!job.runOne(0))
                break;
        }
    } else if (poll) {
        int seen = -1, prefix = 0;
        // A job whose last task has finished is not cancelled any more.
        while (job.wait(seen, &prefix) && prefix < count) {
            if (!poll(prefix)) {
                cancelled = true;
                job.stop();
                break;
            }
            seen = prefix;
        }
    }
    for (std::thread& t : pool)
        t.join();
    job.rethrow();
    return !cancelled;
}

} // namespace nlmeans
