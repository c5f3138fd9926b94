// command_pipeline.h - what the command does to a decoded image, in one place, so that the
// decode fuzzer follows the command when its filtering step changes.
#pragma once

#include "image.h"

namespace nlm_fuzz {

// Estimates the noise and filters `image` as the command does (small windows, one thread).
nlm::Image estimateAndDenoise(const nlm::Image& image);

} // namespace nlm_fuzz
