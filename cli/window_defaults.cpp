// window_defaults.cpp - the table behind the default window sizes.
#include "window_defaults.h"

namespace nlm {

WindowSizes defaultWindows(double sigma) {
    if (sigma < 15.0)
        return {3, 21};
    if (sigma < 30.0)
        return {5, 21};
    return {7, 21};
}

} // namespace nlm
