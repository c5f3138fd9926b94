// exact_text.h - a strength as the command prints it.
#pragma once

#include <charconv>
#include <string>
#include <system_error>

namespace nlm {

// The shortest text that reads back as the same double: given back as an option, a printed
// strength gives the same bytes (an automatic sigma is the estimate times a factor, not a
// round number).
inline std::string exactText(double v) {
    char text[64];
    auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
    if (end.ec != std::errc())
        end = std::to_chars(text, text + sizeof text, v); // far below any strength's use
    return std::string(text, end.ptr);
}

} // namespace nlm
