// progress_bridge.h - the image interface's progress callback, turned into Python's
// Ctrl-C handling and the user's progress callable.
#pragma once

#include <pybind11/pybind11.h>

namespace nlmeans_python {

// Passed as the progress callback of a call made with the GIL released. Each time the
// library reports, it takes the GIL, runs the pending signal handlers (Ctrl-C raises
// KeyboardInterrupt there) and then progress(rows_done, rows_total) if one was given; the
// first exception either raises is kept and the call is told to stop.
class ProgressBridge {
  public:
    explicit ProgressBridge(pybind11::object progress);
    ~ProgressBridge();
    ProgressBridge(const ProgressBridge&) = delete;
    ProgressBridge& operator=(const ProgressBridge&) = delete;

    // The nlmeans_progress_fn: `self` is a ProgressBridge. Never throws.
    static int report(void* self, int rowsDone, int rowsTotal);

    // With the GIL held, after the call: raises the kept exception, if any.
    void raiseKeptError();

    // With the GIL held: whether Python runs its signal handlers on this thread (the main
    // thread), so that a bridge there sees Ctrl-C. A call on another thread (a Dask worker's)
    // would only give up the shared CPU budget of the tiles for nothing.
    static bool seesSignals();

  private:
    int reportHoldingGil(int rowsDone, int rowsTotal);
    void keepCurrentError();

    pybind11::object progress_;
    PyObject* errorType_ = nullptr;
    PyObject* errorValue_ = nullptr;
    PyObject* errorTrace_ = nullptr;
};

} // namespace nlmeans_python
