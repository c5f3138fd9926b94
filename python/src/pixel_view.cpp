// pixel_view.cpp - which numpy layouts go to the image interface without a copy.
#include "pixel_view.h"

#include <climits>

namespace py = pybind11;

namespace nlmeans_python {
namespace {

int channelCount(const py::array& a) {
    return a.ndim() == 2 ? 1 : static_cast<int>(a.shape(2));
}

bool hasPixelShape(const py::array& a) {
    const py::dtype type = a.dtype();
    if (type.kind() != 'u' || type.itemsize() != 1 || (a.ndim() != 2 && a.ndim() != 3))
        return false;
    if (a.ndim() == 3 && (a.shape(2) < 1 || a.shape(2) > 4))
        return false;
    return a.shape(0) <= INT_MAX && a.shape(1) <= INT_MAX;
}

} // namespace

bool isInterleaved(const py::array& a) {
    if (!hasPixelShape(a))
        return false;
    const py::ssize_t height = a.shape(0), width = a.shape(1), channels = channelCount(a);
    if (height == 0 || width == 0)
        return true; // nothing to read: the library refuses the size itself
    // A stride along an axis of length 1 is never used to reach a second element, and
    // numpy leaves it arbitrary, so only the strides of longer axes matter.
    if (a.ndim() == 3 && channels > 1 && a.strides(2) != 1)
        return false;
    if (width > 1 && a.strides(1) != channels)
        return false;
    return height <= 1 || a.strides(0) >= width * channels;
}

PixelView pixelView(const py::array& a, bool writable) {
    if (!isInterleaved(a))
        throw py::value_error("nlmeans: the array is not uint8 pixels in interleaved rows");
    if (writable && !a.writeable())
        throw py::value_error("nlmeans: the destination array is read-only");
    PixelView view;
    // data() of a read-only array is fine: the image interface only reads the source.
    view.data = static_cast<unsigned char*>(const_cast<void*>(a.data()));
    view.width = static_cast<int>(a.shape(1));
    view.height = static_cast<int>(a.shape(0));
    view.channels = channelCount(a);
    view.stride = view.height > 1 && view.width > 0
                      ? a.strides(0)
                      : static_cast<std::ptrdiff_t>(view.width) * view.channels;
    return view;
}

} // namespace nlmeans_python
