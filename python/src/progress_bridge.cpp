// progress_bridge.cpp - Ctrl-C and the progress callable during a call without the GIL.
#include "progress_bridge.h"

#include <exception>

namespace py = pybind11;

namespace nlmeans_python {

ProgressBridge::ProgressBridge(py::object progress) : progress_(std::move(progress)) {}

ProgressBridge::~ProgressBridge() {
    // Destroyed with the GIL held (the call has ended); drops an error never raised.
    Py_XDECREF(errorType_);
    Py_XDECREF(errorValue_);
    Py_XDECREF(errorTrace_);
}

int ProgressBridge::report(void* self, int rowsDone, int rowsTotal) {
    // Called from inside the library: nothing may be thrown through it.
    try {
        py::gil_scoped_acquire gil;
        return static_cast<ProgressBridge*>(self)->reportHoldingGil(rowsDone, rowsTotal);
    } catch (...) {
        return 1;
    }
}

int ProgressBridge::reportHoldingGil(int rowsDone, int rowsTotal) {
    if (errorType_ != nullptr)
        return 1;
    if (PyErr_CheckSignals() != 0) {
        keepCurrentError();
        return 1;
    }
    if (progress_.is_none())
        return 0;
    try {
        progress_(rowsDone, rowsTotal);
    } catch (py::error_already_set& e) {
        e.restore();
        keepCurrentError();
        return 1;
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        keepCurrentError();
        return 1;
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "nlmeans: unknown error in the progress callable");
        keepCurrentError();
        return 1;
    }
    return 0;
}

bool ProgressBridge::seesSignals() {
    const py::module_ threading = py::module_::import("threading");
    return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

void ProgressBridge::keepCurrentError() {
    PyErr_Fetch(&errorType_, &errorValue_, &errorTrace_);
}

void ProgressBridge::raiseKeptError() {
    if (errorType_ == nullptr)
        return;
    PyErr_Restore(errorType_, errorValue_, errorTrace_);
    errorType_ = errorValue_ = errorTrace_ = nullptr;
    throw py::error_already_set();
}

} // namespace nlmeans_python
