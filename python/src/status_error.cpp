// status_error.cpp - one exception type per kind of failure, and the refusals of options in
// Python's words.
#include "status_error.h"

#include <string>

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace nlmeans_python {
namespace {

// Python's repr of a float ("nan", "inf", "12.5").
std::string pythonFloat(double v) {
    // std::to_string would print six fixed decimals, turning 12.5 into "12.500000" and 1e-9 into
    // "0.000000"; repr shows the value as the user would type it.
    return py::repr(py::float_(v)).cast<std::string>();
}

// The message for a refused option, or "" for any other status.
std::string optionMessage(nlmeans_status status, const GivenOptions& g) {
    // Limits are taken from the library's header, so the messages follow it if they change.
    const std::string maxTemplate = std::to_string(NLMEANS_MAX_TEMPLATE_SIZE);
    const std::string maxSearch = std::to_string(NLMEANS_MAX_SEARCH_SIZE);
    switch (status) {
    case NLMEANS_ERROR_SIGMA:
        // sigma is empty when Python passed None; value_or keeps the building of the message from
        // throwing in that case.
        return "sigma=" + pythonFloat(g.sigma.value_or(0.0)) +
               " is not a finite number; give one >= 0, or None to estimate it";
    case NLMEANS_ERROR_TEMPLATE_SIZE:
        return "template=" + std::to_string(g.templateSize) + " must be odd, 1 ... " + maxTemplate +
               ", or None to choose it";
    case NLMEANS_ERROR_SEARCH_SIZE:
        return "search=" + std::to_string(g.searchSize) + " must be odd, 3 ... " + maxSearch +
               ", or None to choose it";
    case NLMEANS_ERROR_WINDOW_ORDER:
        // For example template=9 with search=7 reads "template=9 is larger than search=7".
        return "template=" + std::to_string(g.templateSize) +
               " is larger than search=" + std::to_string(g.searchSize);
    case NLMEANS_ERROR_THREADS:
        return "threads=" + std::to_string(g.threads) + " must be 1 ... " +
               std::to_string(NLMEANS_MAX_THREADS) + ", or None for every CPU";
    case NLMEANS_ERROR_JPEG_QUALITY:
        return "jpeg_quality=" + std::to_string(g.jpegQuality) +
               " must be 1 ... 100, or None for an image that is not from a JPEG file";
    default:
        return "";
    }
}

} // namespace

// Needs the GIL, since it sets a Python error; callers use it after their GIL-released block has
// closed.
void raiseForStatus(nlmeans_status status, const char* function, const GivenOptions& given) {
    if (status == NLMEANS_OK)
        return;
    std::string detail = optionMessage(status, given);
    if (detail.empty())
        detail = nlmeans_status_message(status);
    const std::string message = std::string("nlmeans.") + function + ": " + detail;
    // ValueError is the default, so a status not named below is reported as a refused argument.
    PyObject* type = PyExc_ValueError;
    if (status == NLMEANS_ERROR_OUT_OF_MEMORY)
        type = PyExc_MemoryError;
    else if (status == NLMEANS_ERROR_INTERNAL || status == NLMEANS_ERROR_CANCELLED)
        type = PyExc_RuntimeError;
    // Python copies the text, so the local string may go. The error must be set before the throw,
    // because error_already_set takes over whatever error is pending.
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

} // namespace nlmeans_python
