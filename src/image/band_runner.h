// band_runner.h - runs the parts of one job on worker threads.
#ifndef NLMEANS_IMAGE_BAND_RUNNER_H
#define NLMEANS_IMAGE_BAND_RUNNER_H

#include <functional>

namespace nlmeans {

// task(i, worker) for every i in 0 ... count - 1, on at most `threads` worker threads
// (worker is 0 ... threads - 1, so a task can use that worker's scratch). Workers take the
// tasks in ascending order from a shared counter, so a slow task never holds up the rest.
//
// poll, if given, is called from the calling thread only: with the number of leading tasks
// that are finished (tasks 0 ... n - 1), whenever it grows and at least every 100 ms; once
// poll returns false no further task starts. Returns false if poll stopped the job. The
// first exception a task throws is rethrown once every worker has stopped. If no thread can
// be started the calling thread runs the tasks itself.
bool runTasks(int count, int threads, const std::function<void(int task, int worker)>& task,
              const std::function<bool(int finished)>& poll = nullptr);

// Work that a call runs deep inside another step (the measured choice's trial filterings) stops
// when the call is cancelled: while a CancelScope lives on a thread, every runTasks called on
// that thread without a poll of its own polls keepGoing instead and, once it returns false,
// throws TasksCancelled when the running tasks have ended.
struct TasksCancelled {};

class CancelScope {
  public:
    explicit CancelScope(const std::function<bool()>& keepGoing);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

  private:
    const std::function<bool()>* previous_;
};

// task(i, worker) for every i, like runTasks without a poll, on threads drawn from a budget of
// `cpus` that every job of the process running this way shares (the calling threads of jobs
// from a scheduler's pool among them): the calling thread counts as one, and while tasks are
// left each worker takes a free CPU for one more worker, up to `threads`. A job started while
// the others held every CPU thus grows as they finish, without the sum ever exceeding the
// budget (save the calling threads themselves). The budget is the last `cpus` asked for.
void runSharedTasks(int count, int threads, int cpus,
                    const std::function<void(int task, int worker)>& task);

// The CPUs of the shared budget of `cpus` for each of the shared jobs running now and one more:
// what a job about to start may expect to grow to, to plan its parts for.
int sharedCpusEach(int cpus);

} // namespace nlmeans

#endif
