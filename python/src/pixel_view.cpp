// pixel_view.cpp - which numpy arrays are images, and which layouts go to the image interface
// without a copy.
#include "pixel_view.h"

#include "nlmeans_image.h"

#include <climits>
#include <cstdint>
#include <string>

namespace py = pybind11;

namespace nlmeans_python {
namespace {

int channelCount(const py::array& a) {
    return a.ndim() == 2 ? 1 : static_cast<int>(a.shape(2));
}

std::string prefix(const char* name, const char* function) {
    return std::string("nlmeans.") + function + ": " + name + " has ";
}

} // namespace

int sampleTypeOf(const py::dtype& type) {
    if (type.equal(py::dtype::of<std::uint8_t>()))
        return NLMEANS_SAMPLE_UINT8;
    if (type.equal(py::dtype::of<std::uint16_t>()))
        return NLMEANS_SAMPLE_UINT16;
    if (type.equal(py::dtype::of<float>()))
        return NLMEANS_SAMPLE_FLOAT32;
    return -1;
}

bool checkPixels(const py::array& a, const char* name, const char* function) {
    const py::dtype type = a.dtype();
    if (sampleTypeOf(type) < 0)
        throw py::type_error(prefix(name, function) + "dtype " +
                             py::str(static_cast<const py::handle&>(type)).cast<std::string>() +
                             "; uint8, uint16 or float32 (float64 is converted) is needed, in "
                             "this machine's byte order");
    const std::string shape = py::str(a.attr("shape")).cast<std::string>();
    if ((a.ndim() != 2 && a.ndim() != 3) || (a.ndim() == 3 && (a.shape(2) < 1 || a.shape(2) > 4))) {
        // (3, H, W) and the like: channels first, as some libraries and files hold them.
        const bool channelsFirst = a.ndim() == 3 && a.shape(0) >= 1 && a.shape(0) <= 4;
        throw py::value_error(prefix(name, function) + "shape " + shape +
                              "; (H, W) or (H, W, C) with C from 1 to 4 is needed" +
                              (channelsFirst ? "; pass channel_axis=0 for channels first "
                                               "(C, H, W)"
                                             : ""));
    }
    if (a.shape(0) > INT_MAX || a.shape(1) > INT_MAX)
        throw py::value_error(prefix(name, function) + "shape " + shape +
                              "; sides up to 2147483647 are supported");
    const py::ssize_t height = a.shape(0), width = a.shape(1), channels = channelCount(a);
    if (height == 0 || width == 0)
        return true; // nothing to read: the library refuses the size itself
    // A stride along an axis of length 1 is never used to reach a second element, and
    // numpy leaves it arbitrary, so only the strides of longer axes matter.
    const py::ssize_t size = a.itemsize();
    // The library reads whole samples: an unaligned buffer (numpy.frombuffer at an odd
    // offset) is copied like any other layout it cannot take.
    if (reinterpret_cast<std::uintptr_t>(a.data()) % static_cast<std::uintptr_t>(size) != 0)
        return false;
    if (a.ndim() == 3 && channels > 1 && a.strides(2) != size)
        return false;
    if (width > 1 && a.strides(1) != channels * size)
        return false;
    // Rows may run backwards in memory (a[::-1]): the image interface takes negative strides.
    const py::ssize_t rowStep = a.strides(0) < 0 ? -a.strides(0) : a.strides(0);
    return height <= 1 || (rowStep >= width * channels * size && rowStep % size == 0);
}

PixelView pixelView(const py::array& a, const char* name, const char* function, bool writable) {
    if (!checkPixels(a, name, function))
        throw py::value_error(std::string("nlmeans.") + function + ": " + name +
                              " is not in interleaved rows (the package copies such arrays)");
    if (writable && !a.writeable())
        throw py::value_error(std::string("nlmeans.") + function + ": " + name + " is read-only");
    PixelView view;
    // data() of a read-only array is fine: the image interface only reads the source.
    view.data = static_cast<unsigned char*>(const_cast<void*>(a.data()));
    view.width = static_cast<int>(a.shape(1));
    view.height = static_cast<int>(a.shape(0));
    view.channels = channelCount(a);
    view.sampleType = sampleTypeOf(a.dtype());
    view.stride = view.height > 1 && view.width > 0
                      ? a.strides(0)
                      : static_cast<std::ptrdiff_t>(view.width) * view.channels * a.itemsize();
    return view;
}

} // namespace nlmeans_python
