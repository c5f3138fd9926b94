// status_error.h - the image interface's status codes as Python exceptions.
#pragma once

#include <optional>

#include "nlmeans_image.h"

namespace nlmeans_python {

// The options of a call as Python gave them: automatic ones are None there, and 0 here.
struct GivenOptions {
    std::optional<double> sigma;
    int templateSize = 0;
    int searchSize = 0;
    int threads = 0;
    int jpegQuality = 0;
};

// Returns if status is NLMEANS_OK; otherwise raises MemoryError (out of memory),
// RuntimeError (an internal failure, or a cancellation nobody asked for) or ValueError
// (a refused argument), with a message after "nlmeans.<function>: ". A refused option is
// named as Python spells it, keyword=value, with None for its automatic value; other
// refusals carry the library's message.
void raiseForStatus(nlmeans_status status, const char* function, const GivenOptions& given = {});

} // namespace nlmeans_python
