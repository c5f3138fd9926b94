// module.cpp - _nlmeans, the compiled half of the nlmeans package: the image interface's
// calls on numpy arrays, with the GIL released while they run. The dtype and shape of every
// array are checked here (pixel_view.h); the copies of other layouts and the checks of `out`
// against the image are in nlmeans/__init__.py.
#include <optional>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "call_settings.h"
#include "jpeg_tables_option.h"
#include "nlmeans_image.h"
#include "pixel_view.h"
#include "progress_bridge.h"
#include "status_error.h"
#include "tile_calls.h"

namespace py = pybind11;
using namespace nlmeans_python;

namespace {

// Checks both arrays, builds the settings, runs the library with the GIL released, then turns the
// outcome into a Python exception or a tuple. The GIL is held on entry and again after the inner
// block, and everything that touches Python objects directly stays outside that block. The pixels
// are written in place through the view of destination; the tuple holds only figures about the
// run.
py::tuple denoise(const py::array& source, const py::array& destination,
                  std::optional<double> sigma, int templateSize, int searchSize, int threads,
                  int jpegQuality, int rounding, int colourMode, double chromaSigma, int choice,
                  py::object progress, const std::optional<TableSteps>& jpegSteps,
                  const TableUse& jpegComponents) {
    const PixelView src = pixelView(source, "source", "denoise", false);
    const PixelView dst = pixelView(destination, "destination", "denoise", true);
    // The library is given one width, height and channel count, taken from source, and writes
    // destination by them. A destination of 99 rows for a source of 100 has to be refused here,
    // before any pixel is written.
    if (dst.width != src.width || dst.height != src.height || dst.channels != src.channels)
        throw py::value_error("nlmeans.denoise: source and destination differ in shape");
    if (dst.sampleType != src.sampleType)
        throw py::type_error("nlmeans.denoise: source and destination differ in dtype");

    // Must stay alive until the library call returns, because settings keeps a bare pointer into
    // this optional.
    const std::optional<nlmeans_jpeg_tables> tables = jpegTablesOf(jpegSteps, jpegComponents);
    // Declared outside the GIL-released block so that its destructor, which drops Python
    // references, runs with the GIL held.
    ProgressBridge bridge(std::move(progress));
    nlmeans_settings settings = settingsOf(sigma, templateSize, searchSize, threads, jpegQuality,
                                           rounding, colourMode, chromaSigma);
    // A null pointer stands for no tables.
    settings.jpeg_tables = tables ? &*tables : nullptr;
    settings.sample_type = src.sampleType;
    settings.choice = choice;
    settings.options.progress = &ProgressBridge::report;
    settings.options.progress_user = &bridge;
    // report below is a reference into result, not a copy, so the values read from it after the
    // call are those the library filled in.
    nlmeans_result result = NLMEANS_RESULT_INIT;
    const nlmeans_report& report = result.report;
    nlmeans_status status;
    {
        // Other Python threads run while this is in scope, so nothing inside may use the Python
        // API. ProgressBridge::report takes the GIL back for the length of each callback.
        py::gil_scoped_release release;
        status = nlmeans_denoise_ex(src.data, src.stride, dst.data, dst.stride, src.width,
                                    src.height, src.channels, &settings, &result);
    }
    // Must come before the status check: a callback that kept an exception also told the library
    // to stop, and the user should see that KeyboardInterrupt or progress error rather than an
    // exception made from the status.
    bridge.raiseKeptError();
    raiseForStatus(status, "denoise",
                   GivenOptions{sigma, templateSize, searchSize, threads, jpegQuality});
    // Callers unpack these ten values by position, so the order has to agree with the docstring of
    // the binding below.
    return py::make_tuple(report.sigma, report.template_size, report.search_size, report.threads,
                          report.bands, report.estimate, result.colour_mode, result.chroma_sigma,
                          result.noise, result.candidates);
}

// Frame `current` of `frames` (one shape, stride and sample type) into destination (of their
// shape and type), searching them all (nlmeans_denoise_frame).
py::tuple denoiseFrame(const std::vector<py::array>& frames, int current,
                       const py::array& destination, std::optional<double> sigma, int templateSize,
                       int searchSize, int threads, int rounding) {
    // Filled in step with views: pointers[i] is the first row of frames[i]. The arrays in frames
    // own the memory, and the argument keeps them referenced during the call.
    std::vector<const void*> pointers;
    std::vector<PixelView> views;
    for (const py::array& f : frames) {
        // Pushed before the comparison, so views[0] exists even on the first pass, where the first
        // frame is compared with itself and passes.
        views.push_back(pixelView(f, "frames", "denoise_sequence", false));
        const PixelView& v = views.back();
        // One stride is passed for all frames, so equal shapes are not enough. A uint8 RGB frame
        // 100 pixels wide has stride 300, but its [::-1] view has -300, and the two cannot go in
        // one call.
        if (v.width != views[0].width || v.height != views[0].height ||
            v.channels != views[0].channels || v.stride != views[0].stride)
            throw py::value_error("nlmeans.denoise_sequence: frames differ in shape or layout");
        if (v.sampleType != views[0].sampleType)
            throw py::type_error("nlmeans.denoise_sequence: frames differ in dtype");
        pointers.push_back(v.data);
    }
    // Has to precede the use of views[0] below; an empty list runs the loop zero times and arrives
    // here.
    if (views.empty())
        throw py::value_error("nlmeans.denoise_sequence: no frames");
    const PixelView dst = pixelView(destination, "destination", "denoise_sequence", true);
    // The reference stays valid because views does not grow after the loop.
    const PixelView& src = views[0];
    if (dst.width != src.width || dst.height != src.height || dst.channels != src.channels)
        throw py::value_error("nlmeans.denoise_sequence: frames and destination differ in shape");
    if (dst.sampleType != src.sampleType)
        throw py::type_error("nlmeans.denoise_sequence: frames and destination differ in dtype");
    // The 0 is the JPEG quality, meaning not a JPEG source; this call has no parameter for it, nor
    // for the colour mode and chroma sigma.
    nlmeans_settings settings = settingsOf(sigma, templateSize, searchSize, threads, 0, rounding);
    settings.sample_type = src.sampleType;
    ProgressBridge bridge{py::none()}; // Ctrl-C
    settings.options.progress = &ProgressBridge::report;
    settings.options.progress_user = &bridge;
    nlmeans_result result = NLMEANS_RESULT_INIT;
    nlmeans_status status;
    {
        py::gil_scoped_release release;
        // The single src.stride serves every frame, which the loop above made sure of; destination
        // has its own, so it may be laid out differently.
        status = nlmeans_denoise_frame(pointers.data(), static_cast<int>(pointers.size()), current,
                                       src.stride, dst.data, dst.stride, src.width, src.height,
                                       src.channels, &settings, &result);
    }
    // Same order as in denoise: the kept exception wins over the status.
    bridge.raiseKeptError();
    raiseForStatus(status, "denoise_sequence",
                   GivenOptions{sigma, templateSize, searchSize, threads, 0});
    const nlmeans_report& report = result.report;
    return py::make_tuple(report.sigma, report.template_size, report.search_size, report.threads,
                          report.bands, report.estimate);
}

// Passes no progress callback, so a Ctrl-C during the estimate takes effect only after the library
// returns.
double estimateNoise(const py::array& source, int threads) {
    const PixelView src = pixelView(source, "source", "estimate_noise", false);
    double sigma = 0.0;
    nlmeans_status status;
    {
        py::gil_scoped_release release;
        status = nlmeans_estimate_noise_ex(src.data, src.stride, src.width, src.height,
                                           src.channels, src.sampleType, threads, &sigma);
    }
    // Only threads can be refused as an option here; the other fields keep their defaults.
    GivenOptions given;
    given.threads = threads;
    raiseForStatus(status, "estimate_noise", given);
    return sigma;
}

// Reads no pixels and keeps the GIL throughout.
py::tuple defaultWindows(double sigma, int channels) {
    int templateSize = 0, searchSize = 0;
    GivenOptions given;
    given.sigma = sigma;
    // sigma is handed over so that a refusal can quote it, as in "sigma=nan is not a finite
    // number".
    raiseForStatus(nlmeans_default_windows(sigma, channels, &templateSize, &searchSize),
                   "default_windows", given);
    return py::make_tuple(templateSize, searchSize);
}

} // namespace

PYBIND11_MODULE(_nlmeans, m) {
    m.doc() = "The compiled part of nlmeans; use the functions of the nlmeans package.";
    // Array parameters are plain py::array, which pybind11 passes by reference without converting:
    // a list is refused with TypeError, and writes to destination reach the caller's own array.
    // None for sigma or jpeg_steps arrives as an empty std::optional through pybind11/stl.h.
    m.def(
        "denoise", &denoise, py::arg("source"), py::arg("destination"), py::arg("sigma"),
        py::arg("template_size"), py::arg("search_size"), py::arg("threads"),
        py::arg("jpeg_quality"), py::arg("rounding"), py::arg("colour_mode"),
        py::arg("chroma_sigma"), py::arg("choice"), py::arg("progress"),
        py::arg("jpeg_steps") = py::none(), py::arg("jpeg_components") = TableUse{},
        "Denoises source into destination (both interleaved pixels of one shape and dtype, uint8, "
        "uint16 or float32; "
        "destination may be source). sigma None estimates it; 0 windows and threads "
        "choose automatically; jpeg_quality 0: not a JPEG source; rounding is an "
        "nlmeans_rounding, colour_mode an nlmeans_colour_mode, choice an nlmeans_choice; "
        "jpeg_steps and jpeg_components a JPEG file's tables (nlmeans_jpeg_tables). Returns "
        "(sigma, template, "
        "search, threads, bands, estimate, colour_mode, chroma_sigma, noise, candidates).");
    // The list becomes a std::vector of array references; the pixels of the frames are not copied.
    m.def("denoise_frame", &denoiseFrame, py::arg("frames"), py::arg("current"),
          py::arg("destination"), py::arg("sigma"), py::arg("template_size"),
          py::arg("search_size"), py::arg("threads"), py::arg("rounding"),
          "Denoises frames[current] into destination searching every frame given (pixels of "
          "one shape, stride and dtype: uint8, uint16 or float32). Returns (sigma, template, "
          "search, threads, bands, estimate).");
    m.def("estimate_noise", &estimateNoise, py::arg("source"), py::arg("threads"),
          "The noise estimate of interleaved uint8, uint16 or float32 pixels, in their units "
          "(threads 0: every CPU).");
    m.def("default_windows", &defaultWindows, py::arg("sigma"), py::arg("channels"),
          "(template, search) chosen automatically for sigma and a channel count.");
    // Bound directly, so Python code gets the same check and messages as pixelView. A False result
    // means the layout needs a copy, not that the image is invalid.
    m.def("check_pixels", &checkPixels, py::arg("array"), py::arg("name"), py::arg("function"),
          "Raises TypeError or ValueError unless the array is a uint8, uint16 or float32 image; "
          "returns whether "
          "the image interface can read it without a copy.");
    m.def("status_message", &nlmeans_status_message, py::arg("status"),
          "The library's message for a status code.");
    m.def("version", &nlmeans_version, "The library's version, major.minor.patch.");
    m.def("cpu_count", &nlmeans_cpu_count, "The CPUs this process may run on.");
    // Adds to the same module, so those names must differ from the ones above: pybind11 would
    // treat a repeated name as another overload.
    defineTileCalls(m);
}
