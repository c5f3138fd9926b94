// denoise.cpp - the command's side of the image library: Image in, Image out, errors thrown.
#include "denoise.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>

#include "nlmeans_image.h"

namespace nlm {
namespace {

// Running out of memory keeps its own exception type, so a caller can tell it from the other
// failures, which carry the library's message.
void check(nlmeans_status s) {
    if (s == NLMEANS_ERROR_OUT_OF_MEMORY)
        throw std::bad_alloc();
    if (s != NLMEANS_OK)
        throw std::runtime_error(std::string("the filter failed: ") + nlmeans_status_message(s));
}

// The host's callback, and what it threw: an exception must not cross the library, so it
// stops the job and is rethrown here.
struct RowsCallback {
    const std::function<void(int)>& rowsDone;
    std::exception_ptr error;
};

// A return of 1 tells the library to stop. The exception waits in the RowsCallback until
// denoisePixels has control again and rethrows it.
int reportRows(void* user, int rowsDone, int) {
    auto* callback = static_cast<RowsCallback*>(user);
    try {
        callback->rowsDone(rowsDone);
        return 0;
    } catch (...) {
        callback->error = std::current_exception();
        return 1;
    }
}

// user is the address of the settings' sourceRows, put there by denoisePixels; the cast must name
// exactly that type.
int sourceRowsOf(void* user) {
    return (*static_cast<const std::function<int()>*>(user))();
}

} // namespace

// The result is allocated with the input's shape and depth, which denoiseInto relies on: it passes
// the input's row size as the stride of both images.
io::Image denoise(const io::Image& in, const FilterSettings& s,
                  const std::function<void(int)>& rowsDone, FilterReport* report) {
    io::Image out(in.width, in.height, in.channels, in.bitDepth);
    denoiseInto(in, out, s, rowsDone, report);
    return out;
}

void denoiseInto(const io::Image& in, io::Image& out, const FilterSettings& s,
                 const std::function<void(int)>& rowsDone, FilterReport* report) {
    // The settings and the report are in 8-bit levels; a 16-bit image's are 257 times finer.
    const double levels = in.peak() / 255.0; // 1, 257, or 1 / 255 for floats
    // A copy, since the sample type and both strengths are changed to suit this image while the
    // caller's settings stay in 8-bit levels.
    FilterSettings wide = s;
    wide.sampleType = in.bitDepth == 32   ? NLMEANS_SAMPLE_FLOAT32
                      : in.bitDepth == 16 ? NLMEANS_SAMPLE_UINT16
                                          : NLMEANS_SAMPLE_UINT8;
    // A negative sigma is not a strength to scale, so it goes through as given. Otherwise a sigma
    // of 10 becomes 2570 for 16-bit samples and about 0.039 for floats.
    wide.sigma = s.sigma < 0.0 ? s.sigma : s.sigma * levels;
    wide.chromaSigma = s.chromaSigma * levels;
    denoisePixels(in.pixels.data(), out.pixels.data(), static_cast<std::ptrdiff_t>(in.rowBytes()),
                  in.width, in.height, in.channels, wide, rowsDone, report);
    // Undoes the scaling above, so the caller reads strengths in the unit it gave them in: 2570
    // from a 16-bit image is reported as 10.
    if (report) {
        report->sigma /= levels;
        report->estimate /= levels;
        report->chromaSigma /= levels;
    }
}

nlmeans_jpeg_tables libraryTables(const io::JpegTables& t) {
    // Zeroed first, because the loops below fill only the tables and components the file has.
    nlmeans_jpeg_tables tables{};
    tables.table_count = t.tableCount;
    for (int i = 0; i < t.tableCount; ++i)
        std::copy(t.steps[i].begin(), t.steps[i].end(), tables.steps[i]);
    tables.components = t.components;
    for (int c = 0; c < t.components; ++c) {
        tables.table_of[c] = t.tableOf[c];
        tables.h_sampling[c] = t.hSampling[c];
        tables.v_sampling[c] = t.vSampling[c];
    }
    return tables;
}

// The library's settings for `s`, without the callbacks; the JPEG tables, if any, in *tables.
static nlmeans_settings librarySettings(const FilterSettings& s, nlmeans_jpeg_tables* tables) {
    nlmeans_settings settings = NLMEANS_SETTINGS_INIT;
    // Without known tables, *tables is left untouched and the settings keep their initial pointer.
    if (s.jpegTables.known()) {
        *tables = libraryTables(s.jpegTables);
        // The settings keep this pointer, not a copy, so the caller's tables must live until the
        // library call has returned. Both callers hold them in a local variable beside the
        // settings.
        settings.jpeg_tables = tables;
    }
    settings.rounding = s.truncate ? NLMEANS_ROUNDING_TRUNCATE : NLMEANS_ROUNDING_NEAREST;
    settings.choice = s.tableChoice ? NLMEANS_CHOICE_FROM_ESTIMATE : NLMEANS_CHOICE_MEASURED;
    settings.colour_mode = s.colourMode;
    settings.chroma_sigma = s.chromaSigma;
    settings.sample_type = s.sampleType;
    nlmeans_options& o = settings.options;
    o.sigma = s.sigma;
    o.template_size = s.templateSize;
    o.search_size = s.searchSize;
    o.threads = s.threads;
    o.jpeg_quality = s.jpegQuality;
    return settings;
}

static FilterReport reportOf(const nlmeans_result& result) {
    const nlmeans_report& r = result.report;
    // The values are matched to FilterReport's members by position. A member added or moved there
    // must be moved here too: two doubles in the wrong order would still compile.
    return FilterReport{r.sigma,
                        r.estimate,
                        r.estimate_seconds,
                        r.template_size,
                        r.search_size,
                        r.threads,
                        r.bands,
                        result.colour_mode,
                        result.chroma_sigma,
                        result.noise,
                        result.choice_seconds,
                        result.candidates,
                        result.sample_pixels,
                        result.signal_dependent != 0};
}

void denoisePixels(const std::uint8_t* in, std::uint8_t* out, std::ptrdiff_t stride, int width,
                   int height, int channels, const FilterSettings& s,
                   const std::function<void(int)>& rowsDone, FilterReport* report) {
    // Not initialised here: librarySettings fills it before pointing the settings at it, and
    // otherwise nothing refers to it.
    nlmeans_jpeg_tables tables;
    nlmeans_settings settings = librarySettings(s, &tables);
    nlmeans_options& o = settings.options;
    if (s.sourceRows) {
        o.source_rows = sourceRowsOf;
        // The library's user pointer is not const, hence the cast; sourceRowsOf casts back to a
        // const function, so the settings are never changed through it.
        o.source_user = const_cast<std::function<int()>*>(&s.sourceRows);
    }
    RowsCallback callback{rowsDone, nullptr};
    // An empty rowsDone leaves the library without a progress callback; calling it from reportRows
    // would throw and stop the job.
    if (rowsDone) {
        o.progress = reportRows;
        o.progress_user = &callback;
    }
    nlmeans_result result = NLMEANS_RESULT_INIT;
    const nlmeans_status status =
        nlmeans_denoise_ex(in, stride, out, stride, width, height, channels, &settings, &result);
    // Tested before the status: a job stopped by the callback should end with the callback's own
    // exception, not with the general error that check would make of the stop.
    if (callback.error)
        std::rethrow_exception(callback.error);
    check(status);
    // Reached only on success, so a failed run leaves the caller's report as it was.
    if (report)
        *report = reportOf(result);
}

void denoiseFramePixels(const std::vector<const std::uint8_t*>& frames, int current,
                        std::uint8_t* out, std::ptrdiff_t stride, int width, int height,
                        int channels, const FilterSettings& s, FilterReport* report) {
    nlmeans_jpeg_tables tables;
    // No callbacks are connected here, so sourceRows is not consulted: all the frames must be
    // fully decoded before the call.
    const nlmeans_settings settings = librarySettings(s, &tables);
    // The library wants an array of const void pointers, and an array of byte pointers cannot
    // stand in for one. Only the pointers are copied, not the pixels.
    std::vector<const void*> pointers(frames.begin(), frames.end());
    nlmeans_result result = NLMEANS_RESULT_INIT;
    check(nlmeans_denoise_frame(pointers.data(), static_cast<int>(pointers.size()), current, stride,
                                out, stride, width, height, channels, &settings, &result));
    if (report)
        *report = reportOf(result);
}

double estimateNoiseSigma(const io::Image& image, int threads) {
    const int type = image.bitDepth == 32   ? NLMEANS_SAMPLE_FLOAT32
                     : image.bitDepth == 16 ? NLMEANS_SAMPLE_UINT16
                                            : NLMEANS_SAMPLE_UINT8;
    // Calls the buffer overload below, whose result is in the levels of the sample type.
    const double sigma =
        estimateNoiseSigma(image.pixels.data(), static_cast<std::ptrdiff_t>(image.rowBytes()),
                           image.width, image.height, image.channels, threads, type);
    // For 16-bit samples, a sigma of 2570 comes back as 2570 * 255 / 65535 = 10.
    return sigma * 255.0 / image.peak(); // in 8-bit levels
}

void calibrateNoiseEstimate() {
    // The calibration is per block side: the side of images of at least 10 x 10 pixels.
    constexpr int kSide = 10;
    std::uint8_t flat[kSide * kSide];
    std::fill(std::begin(flat), std::end(flat), std::uint8_t{128});
    double sigma = 0.0;
    // Called for its side effect alone, so both the status and sigma are dropped. The rows are
    // packed, which makes the stride equal to the side, and one thread is enough for 100 pixels.
    nlmeans_estimate_noise_ex(flat, kSide, kSide, kSide, 1, NLMEANS_SAMPLE_UINT8, 1, &sigma);
}

// Unlike the Image overload, this returns sigma in the levels of sampleType, so a caller with
// 16-bit samples must not mix it with 8-bit strengths.
double estimateNoiseSigma(const std::uint8_t* pixels, std::ptrdiff_t stride, int width, int height,
                          int channels, int threads, int sampleType) {
    double sigma = 0.0;
    check(nlmeans_estimate_noise_ex(pixels, stride, width, height, channels, sampleType, threads,
                                    &sigma));
    return sigma;
}

double estimateFrameNoiseSigma(const std::vector<const std::uint8_t*>& frames, int current,
                               std::ptrdiff_t stride, int width, int height, int channels,
                               int threads, int sampleType) {
    std::vector<const void*> pointers(frames.begin(), frames.end());
    double sigma = 0.0;
    // A failure throws here, so the initial 0 is never returned as if it were an estimate. As in
    // the buffer overload, the result is in sampleType's levels.
    check(nlmeans_estimate_noise_frame(pointers.data(), static_cast<int>(pointers.size()), current,
                                       stride, width, height, channels, sampleType, threads,
                                       &sigma));
    return sigma;
}

} // namespace nlm
