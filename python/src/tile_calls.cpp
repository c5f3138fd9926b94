// tile_calls.cpp - tiles of a larger image and the noise statistics of tiles on numpy arrays,
// with the GIL released while the library works, so that a Dask worker's threads run together.
#include "tile_calls.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "jpeg_tables_option.h"
#include "nlmeans_image.h"
#include "pixel_view.h"
#include "progress_bridge.h"
#include "status_error.h"

namespace py = pybind11;

namespace nlmeans_python {
namespace {

// Starts from the library's initial values and overwrites what the tile calls choose. jpeg_tables
// and the progress callback are left for the caller to set, as both point to objects that live in
// the caller's frame.
nlmeans_settings settingsOf(int sampleType, std::optional<double> sigma, int templateSize,
                            int searchSize, int threads, int jpegQuality, int rounding,
                            int colourMode = 0, double chromaSigma = 0.0) {
    nlmeans_settings settings = NLMEANS_SETTINGS_INIT;
    settings.sample_type = sampleType;
    settings.rounding = rounding;
    settings.colour_mode = colourMode;
    settings.chroma_sigma = chromaSigma;
    // Tests whether a value was given, not what it is: sigma=0.0 is passed on as 0.0, and only
    // None becomes the automatic marker.
    settings.options.sigma = sigma ? *sigma : NLMEANS_SIGMA_AUTO;
    settings.options.template_size = templateSize;
    settings.options.search_size = searchSize;
    settings.options.threads = threads;
    settings.options.jpeg_quality = jpegQuality;
    return settings;
}

// x, y, width and height describe the region in whole-image coordinates, without the halo that the
// source array carries around it.
nlmeans_tile tileOf(int sampleType, int imageWidth, int imageHeight, int x, int y, int width,
                    int height, double noiseEstimate, int sharedCpus = 0) {
    nlmeans_tile t = NLMEANS_TILE_INIT;
    t.sample_type = sampleType;
    t.image_width = imageWidth;
    t.image_height = imageHeight;
    t.x = x;
    t.y = y;
    t.width = width;
    t.height = height;
    t.noise_estimate = noiseEstimate;
    t.shared_cpus = sharedCpus;
    return t;
}

// The sample type of an image array's dtype (uint8, uint16 or float32).
int sampleTypeOfDtype(const py::object& dtype, const char* function) {
    // from_args accepts what numpy.dtype() does, so the string "uint8", numpy.uint8 and a dtype
    // object give the same result. float64 is refused here, as sampleTypeOf returns -1 for it.
    const int type = sampleTypeOf(py::dtype::from_args(dtype));
    if (type < 0)
        throw py::type_error(std::string("nlmeans.") + function + ": dtype " +
                             py::str(dtype).cast<std::string>() +
                             "; uint8, uint16 or float32 is needed");
    return type;
}

// A chunk call on the thread that sees Ctrl-C (the synchronous scheduler's, or the caller's
// own) stops at it, as nlmeans.denoise does.
void watchForInterrupts(nlmeans_settings& settings, ProgressBridge& bridge) {
    // Needs the GIL, because seesSignals looks at Python's threading module. On another thread the
    // settings stay without this callback, the bridge keeps no error, and the caller's
    // raiseKeptError then does nothing.
    if (!ProgressBridge::seesSignals())
        return;
    // settings now points at bridge, so the bridge must outlive the library call.
    settings.options.progress = &ProgressBridge::report;
    settings.options.progress_user = &bridge;
}

// Works from the options alone: no array is passed, which is why the dtype and channel count are
// parameters. The options should be those later given to denoise_tile, since the halo is worked
// out from them.
int tileHalo(std::optional<double> sigma, int templateSize, int searchSize, int channels,
             int jpegQuality, double noiseEstimate, const py::object& dtype,
             const std::optional<TableSteps>& jpegSteps, const TableUse& jpegComponents) {
    const std::optional<nlmeans_jpeg_tables> tables = jpegTablesOf(jpegSteps, jpegComponents);
    nlmeans_settings settings =
        settingsOf(sampleTypeOfDtype(dtype, "dask.denoise"), sigma, templateSize, searchSize, 0,
                   jpegQuality, NLMEANS_ROUNDING_NEAREST);
    settings.jpeg_tables = tables ? &*tables : nullptr;
    int halo = 0;
    raiseForStatus(nlmeans_tile_halo(&settings, channels, noiseEstimate, &halo), "dask.denoise");
    return halo;
}

// Writes only the region, whose size is destination's own; source is that region plus the halo,
// clipped at the image's edges. It follows the steps of denoise, with the tile describing where
// the region lies in the image.
py::tuple denoiseTile(const py::array& source, const py::array& destination, int imageWidth,
                      int imageHeight, int x, int y, std::optional<double> sigma, int templateSize,
                      int searchSize, int threads, int sharedCpus, int jpegQuality, int rounding,
                      int colourMode, double chromaSigma, double noiseEstimate,
                      const std::optional<TableSteps>& jpegSteps, const TableUse& jpegComponents) {
    const PixelView src = pixelView(source, "source", "dask.denoise", false);
    const PixelView dst = pixelView(destination, "destination", "dask.denoise", true);
    // Only the dtype is compared, since the shapes normally differ. With a halo of 13, a 256 x 256
    // region inside a large image has a 282 x 282 source, and one in the top left corner 269 x
    // 269.
    if (dst.sampleType != src.sampleType)
        throw py::type_error("nlmeans.dask.denoise: source and destination differ in dtype");
    const std::optional<nlmeans_jpeg_tables> tables = jpegTablesOf(jpegSteps, jpegComponents);
    nlmeans_settings settings = settingsOf(src.sampleType, sigma, templateSize, searchSize, threads,
                                           jpegQuality, rounding, colourMode, chromaSigma);
    settings.jpeg_tables = tables ? &*tables : nullptr;
    // Region size comes from destination, so it cannot disagree with the buffer being written.
    const nlmeans_tile tile = tileOf(src.sampleType, imageWidth, imageHeight, x, y, dst.width,
                                     dst.height, noiseEstimate, sharedCpus);
    // There is no progress callable for tiles; the bridge serves only to notice Ctrl-C.
    ProgressBridge bridge{py::none()};
    // Done before the GIL is released, as it calls into Python.
    watchForInterrupts(settings, bridge);
    nlmeans_result result = NLMEANS_RESULT_INIT;
    nlmeans_status status;
    {
        py::gil_scoped_release release;
        status = nlmeans_denoise_tile(src.data, src.stride, dst.data, dst.stride, src.channels,
                                      &tile, &settings, &result);
    }
    // The kept KeyboardInterrupt goes first; the status of a stopped call would otherwise hide it
    // behind another exception.
    bridge.raiseKeptError();
    raiseForStatus(status, "dask.denoise");
    const nlmeans_report& r = result.report;
    // These are the first six values of denoise's tuple; the colour mode, chroma sigma, noise and
    // candidates in result are not passed on.
    return py::make_tuple(r.sigma, r.template_size, r.search_size, r.threads, r.bands, r.estimate);
}

// Statistics are written straight into a bytes object of the largest size and shrunk to what
// was written: no second buffer of their size, which a merge's result makes large.
py::object newBytes(std::size_t size) {
    // A null source leaves the contents uninitialised, so the object must not reach Python code
    // before the library has written it and shrunkBytes has cut off the rest. The call returns a
    // new reference, hence the steal.
    py::object out = py::reinterpret_steal<py::object>(
        PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    if (!out)
        throw py::error_already_set();
    return out;
}

// Takes out by value and callers move into it, so that this is the only reference: _PyBytes_Resize
// refuses an object that anyone else holds. size must be the count of bytes written, not the
// capacity.
py::bytes shrunkBytes(py::object out, std::size_t size) {
    PyObject* result = out.release().ptr();
    // May move the object, so result is updated through its address and the old pointer must not
    // be used afterwards.
    if (_PyBytes_Resize(&result, static_cast<Py_ssize_t>(size)) != 0)
        throw py::error_already_set(); // _PyBytes_Resize freed it
    return py::reinterpret_steal<py::bytes>(result);
}

// The bytes of a statistics object where they lie (the caller's reference keeps them alive
// while the GIL is released).
std::pair<const char*, std::size_t> bytesOf(const py::bytes& bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    // Asking for the size as well lets the data contain zero bytes; without it Python would reject
    // them.
    if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0)
        throw py::error_already_set();
    return {data, static_cast<std::size_t>(size)};
}

// Calls the library twice: first with no buffer to learn how large one is needed, then with the
// GIL released to fill it. width and height are the region's, while source also holds the noise
// halo around it.
py::bytes noiseStatistics(const py::array& source, int imageWidth, int imageHeight, int x, int y,
                          int width, int height, int threads) {
    const PixelView src = pixelView(source, "source", "dask.estimate_noise", false);
    // The 0.0 fills the tile's noise estimate, which is not known yet: these statistics are what
    // it will be made from.
    const nlmeans_tile tile =
        tileOf(src.sampleType, imageWidth, imageHeight, x, y, width, height, 0.0);
    std::size_t size = 0;
    raiseForStatus(nlmeans_noise_statistics(src.data, src.stride, src.channels, &tile, threads,
                                            nullptr, &size),
                   "dask.estimate_noise");
    py::object out = newBytes(size);
    // Fetched while the GIL is held, so that the block below works on a plain pointer. out keeps
    // the buffer alive.
    char* statistics = PyBytes_AS_STRING(out.ptr());
    nlmeans_status status;
    {
        py::gil_scoped_release release;
        // size goes in as the capacity of the buffer and comes back as the bytes written.
        status = nlmeans_noise_statistics(src.data, src.stride, src.channels, &tile, threads,
                                          statistics, &size);
    }
    // If this throws, out frees the partly written buffer on the way out, with the GIL held again.
    raiseForStatus(status, "dask.estimate_noise");
    return shrunkBytes(std::move(out), size);
}

// Merged statistics grow to a fortieth of the image's pixel bytes, so the parts are read where
// they lie and merged straight into the result's buffer: a merge holds its two parts and one
// result, no copies.
py::bytes noiseMerge(const py::bytes& a, const py::bytes& b) {
    const auto [first, firstSize] = bytesOf(a);
    const auto [second, secondSize] = bytesOf(b);
    // The two sizes together bound the result. Parts of 400 and 300 bytes get a 700 byte buffer;
    // if the merge writes 650, size becomes 650 and the last 50 bytes are cut off.
    std::size_t size = firstSize + secondSize;
    py::object out = newBytes(size);
    char* merged = PyBytes_AS_STRING(out.ptr());
    nlmeans_status status;
    {
        py::gil_scoped_release release;
        status = nlmeans_noise_merge(first, firstSize, second, secondSize, merged, &size);
    }
    raiseForStatus(status, "dask.estimate_noise");
    return shrunkBytes(std::move(out), size);
}

// The last step after noise_statistics and any merges. It keeps the GIL and returns the estimate
// in a local that the library fills.
double noiseFromStatistics(const py::bytes& statistics) {
    const auto [data, size] = bytesOf(statistics);
    double sigma = 0.0;
    raiseForStatus(nlmeans_noise_from_statistics(data, size, &sigma), "dask.estimate_noise");
    return sigma;
}

// Asks twice as well: a capacity of 0 with no buffer yields the count, and the second call writes
// the rectangles.
py::list choiceCrops(int width, int height) {
    int count = 0;
    raiseForStatus(nlmeans_choice_crops(width, height, 0, nullptr, &count), "dask.denoise");
    // Four ints for each crop: 3 crops need 12, and the last one occupies rects[8] to rects[11] as
    // x, y, w, h.
    std::vector<int> rects(static_cast<std::size_t>(count) * 4);
    raiseForStatus(nlmeans_choice_crops(width, height, count, rects.data(), &count),
                   "dask.denoise");
    py::list out;
    for (int i = 0; i < count; ++i)
        out.append(
            py::make_tuple(rects[4 * i], rects[4 * i + 1], rects[4 * i + 2], rects[4 * i + 3]));
    return out;
}

// width and height are those of the whole image, not of the crops array, which holds the
// rectangles from choice_crops stacked. Only the data, stride and channel count of its view go to
// the library.
py::tuple measuredChoice(const py::array& crops, int width, int height, double noiseEstimate,
                         int templateSize, int searchSize, int jpegQuality, int rounding,
                         int threads, int colourMode, double chromaSigma,
                         const std::optional<TableSteps>& jpegSteps,
                         const TableUse& jpegComponents) {
    const PixelView src = pixelView(crops, "crops", "dask.denoise", false);
    const std::optional<nlmeans_jpeg_tables> tables = jpegTablesOf(jpegSteps, jpegComponents);
    // No sigma is passed, so it is left automatic; the whole image's noise estimate goes to the
    // library separately.
    nlmeans_settings settings = settingsOf(src.sampleType, std::nullopt, templateSize, searchSize,
                                           threads, jpegQuality, rounding, colourMode, chromaSigma);
    settings.jpeg_tables = tables ? &*tables : nullptr;
    ProgressBridge bridge{py::none()};
    watchForInterrupts(settings, bridge);
    nlmeans_result result = NLMEANS_RESULT_INIT;
    nlmeans_status status;
    {
        py::gil_scoped_release release;
        status = nlmeans_measured_choice(src.data, src.stride, src.channels, width, height,
                                         noiseEstimate, &settings, &result);
    }
    bridge.raiseKeptError();
    raiseForStatus(status, "dask.denoise");
    // These values are concrete choices for the whole image, in the order the docstring gives.
    return py::make_tuple(result.report.sigma, result.report.template_size,
                          result.report.search_size, result.colour_mode, result.chroma_sigma);
}

} // namespace

// Called once, from the module's init function. The keyword names and their order here are the
// interface for Python callers and must follow the C++ parameter lists, because pybind11 pairs
// them by position.
void defineTileCalls(py::module_& m) {
    m.def("choice_crops", &choiceCrops, py::arg("width"), py::arg("height"),
          "The crops (x, y, w, h) the measured choice reads of a width x height image.");
    m.def("measured_choice", &measuredChoice, py::arg("crops"), py::arg("width"), py::arg("height"),
          py::arg("noise_estimate"), py::arg("template_size"), py::arg("search_size"),
          py::arg("jpeg_quality"), py::arg("rounding"), py::arg("threads"), py::arg("colour_mode"),
          py::arg("chroma_sigma"), py::arg("jpeg_steps") = py::none(),
          py::arg("jpeg_components") = TableUse{},
          "(sigma, template, search, colour_mode, chroma_sigma) the measured choice makes from "
          "the crops, stacked (jpeg_steps, jpeg_components: a JPEG file's tables).");
    // Without a dtype the halo is worked out for uint8, so callers with other pixels have to name
    // theirs.
    m.def("tile_halo", &tileHalo, py::arg("sigma"), py::arg("template_size"),
          py::arg("search_size"), py::arg("channels"), py::arg("jpeg_quality"),
          py::arg("noise_estimate"), py::arg("dtype") = py::str("uint8"),
          py::arg("jpeg_steps") = py::none(), py::arg("jpeg_components") = TableUse{},
          "The halo a tile's source needs on every side for an image of that dtype (sigma "
          "None: chosen from noise_estimate, the whole image's, in its units).");
    m.def("denoise_tile", &denoiseTile, py::arg("source"), py::arg("destination"),
          py::arg("image_width"), py::arg("image_height"), py::arg("x"), py::arg("y"),
          py::arg("sigma"), py::arg("template_size"), py::arg("search_size"), py::arg("threads"),
          py::arg("shared_cpus"), py::arg("jpeg_quality"), py::arg("rounding"),
          py::arg("colour_mode"), py::arg("chroma_sigma"), py::arg("noise_estimate"),
          py::arg("jpeg_steps") = py::none(), py::arg("jpeg_components") = TableUse{},
          "Denoises the region at (x, y) of the destination's size from source, which holds "
          "it and the halo around it clipped at the image's edges. Returns what denoise does.");
    // Bound straight to the library function, as it needs neither an array nor a status check.
    m.def("noise_halo", &nlmeans_noise_halo, "The halo noise_statistics reads.");
    m.def("noise_statistics", &noiseStatistics, py::arg("source"), py::arg("image_width"),
          py::arg("image_height"), py::arg("x"), py::arg("y"), py::arg("width"), py::arg("height"),
          py::arg("threads"),
          "The noise statistics (bytes) of a region from source, which holds it and the "
          "noise halo around it clipped at the image's edges.");
    m.def("noise_merge", &noiseMerge, py::arg("a"), py::arg("b"),
          "The statistics of two disjoint parts of one image, merged.");
    m.def("noise_from_statistics", &noiseFromStatistics, py::arg("statistics"),
          "The noise estimate from statistics that cover the image.");
}

} // namespace nlmeans_python
