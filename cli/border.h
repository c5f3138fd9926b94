// border.h - the border that the filter reads around the image, with reflected edges.
#pragma once

#include <cstdint>
#include <vector>

namespace nlm {

struct Border {
    int top = 0, left = 0, bottom = 0, right = 0;
};

// The border that keeps the output in place. The filter compares against the patch at
// sr = search/2 + 1 but averages pixels centred on search/2, so a symmetric border would
// shift the result one pixel up and left: source pixel (y, x) has to sit at bordered
// (y + sr + tr, x + sr + tr), with the rest of the rows and columns the filter reads after it.
Border aligningBorder(int templateSize, int searchSize);

// Index of the source pixel that position i (any integer) mirrors, for n pixels: the edge
// pixel is the mirror and is not repeated (... c b | a b c ... x y z | y x ...).
int reflectIndex(long long i, int n);

// `src` has h rows of w pixels of c bytes; the result has the border added on every side.
std::vector<std::uint8_t> addReflectedBorder(const std::uint8_t* src, int w, int h, int c,
                                             const Border& b);

} // namespace nlm
