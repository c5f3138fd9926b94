// status_error.h - the image interface's status codes as Python exceptions.
#pragma once

#include "nlmeans_image.h"

namespace nlmeans_python {

// Returns if status is NLMEANS_OK; otherwise raises MemoryError (out of memory),
// RuntimeError (an internal failure, or a cancellation nobody asked for) or ValueError
// (a refused argument), with the library's message after "nlmeans.<function>: ".
void raiseForStatus(nlmeans_status status, const char* function);

} // namespace nlmeans_python
