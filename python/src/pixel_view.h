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
    int sampleType; // an nlmeans_sample_type
};

// The nlmeans_sample_type of a dtype the image interface takes, or -1.
int sampleTypeOf(const pybind11::dtype& type);

// The package's one check of an image array's dtype and shape: TypeError unless uint8, uint16
// or float32 in the machine's byte order,
// ValueError unless (H, W) or (H, W, C) with C from 1 to 4 and sides that fit an int; the
// messages start "nlmeans.<function>: <name> has ...". Returns whether the image interface
// can read the pixels in place: each pixel's samples adjacent, pixels adjacent within a row,
// rows apart by a stride of either sign and not overlapping, samples aligned.
bool checkPixels(const pybind11::array& array, const char* name, const char* function);

// The array as pixel rows, after checkPixels; ValueError if it cannot be read in place (or,
// when `writable`, if it is read-only). The view borrows the array's memory.
PixelView pixelView(const pybind11::array& array, const char* name, const char* function,
                    bool writable);

} // namespace nlmeans_python
