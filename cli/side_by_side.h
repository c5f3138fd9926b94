// side_by_side.h - two images of one size next to each other, for looking at.
#pragma once

#include "image.h"

namespace nlm {

// `left` and `right` have the same size and channels; a white gap separates them.
Image sideBySide(const Image& left, const Image& right);

} // namespace nlm
