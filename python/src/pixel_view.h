// pixel_view.h - a numpy array seen as the image interface's interleaved pixel rows.
#pragma once

#include <cstddef>

#include <pybind11/numpy.h>

namespace nlmeans_python {

struct PixelView {
    unsigned char* data;
    std::ptrdiff_t stride; // bytes from one row to the next
    int width;
    int height;
    int channels;
};

// True when the array is uint8 of shape (H, W) or (H, W, 1...4) whose pixels the image
// interface can read in place: each pixel's samples adjacent, pixels adjacent within a row,
// rows a positive stride apart and not overlapping.
bool isInterleaved(const pybind11::array& array);

// The array as pixel rows; ValueError unless isInterleaved (or, when `writable`, if the
// array is read-only). The view borrows the array's memory.
PixelView pixelView(const pybind11::array& array, bool writable);

} // namespace nlmeans_python
