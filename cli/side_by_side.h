// side_by_side.h - two images of one size next to each other, for looking at.
#pragma once

#include "image.h"

namespace nlm {

// `left` and `right` have the same size and channels; a white gap separates them.
io::Image sideBySide(const io::Image& left, const io::Image& right);

} // namespace nlm
