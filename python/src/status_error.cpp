// status_error.cpp - one exception type per kind of failure.
#include "status_error.h"

#include <string>

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace nlmeans_python {

void raiseForStatus(nlmeans_status status, const char* function) {
    if (status == NLMEANS_OK)
        return;
    const std::string message =
        std::string("nlmeans.") + function + ": " + nlmeans_status_message(status);
    PyObject* type = PyExc_ValueError;
    if (status == NLMEANS_ERROR_OUT_OF_MEMORY)
        type = PyExc_MemoryError;
    else if (status == NLMEANS_ERROR_INTERNAL || status == NLMEANS_ERROR_CANCELLED)
        type = PyExc_RuntimeError;
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

} // namespace nlmeans_python
