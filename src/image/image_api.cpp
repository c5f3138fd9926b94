// image_api.cpp - the exported functions of nlmeans_image.h: arguments checked, status
// codes returned, no exception let out.
#include "nlmeans_image.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "band_runner.h"
#include "bordered_rows.h"
#include "calibration.h"
#include "cpu_count.h"
#include "denoise_image.h"
#include "export_realign.h"
#include "frame_noise_estimate.h"
#include "jpeg_coding.h"
#include "kernels/allocation.h"
#include "kernels/geometry.h"
#include "luma_chroma.h"
#include "noise_estimate.h"
#include "noise_statistics.h"
#include "source_rows.h"
#include "temporal_denoise.h"
#include "window_defaults.h"

namespace nlmeans {
namespace {

// Room for the bordered width and row counts in the kernels' int arithmetic.
constexpr int kLargestSide = std::numeric_limits<int>::max() - 4 * NLMEANS_MAX_SEARCH_SIZE;

// The addresses an image's samples occupy, [low, high); rows run towards higher addresses
// for a positive stride and towards lower ones for a negative stride (a bottom-up buffer).
struct Extent {
    // The range is half-open: high is one past the last byte, so two buffers that merely touch do
    // not overlap. The zero default is an empty range, which overlaps() matches with nothing.
    std::uintptr_t low = 0, high = 0;
};

// |stride|, without negating PTRDIFF_MIN.
std::uint64_t strideMagnitude(std::ptrdiff_t stride) {
    // The cast wraps a negative stride modulo 2^64 and the subtraction from 0 wraps it back: -300
    // becomes 2^64 - 300 and then 300. Writing -stride first would overflow for the smallest
    // ptrdiff_t, which has no positive counterpart.
    return stride < 0 ? 0 - static_cast<std::uint64_t>(stride) : static_cast<std::uint64_t>(stride);
}

// The extent of an image whose first sample is at `data`, or false if it does not fit in
// the address space.
bool extentOf(const unsigned char* data, std::ptrdiff_t stride, int width, int height, int channels,
              Extent* extent) {
    // Offsets from the first sample are later formed as signed pointer arithmetic, so the whole
    // span has to fit in a ptrdiff_t, not merely in an unsigned size.
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
    // A row in bytes: checkImage passes channels * sampleBytes as `channels`. Both factors are
    // widened before the product, as width * 16 can exceed an int.
    const std::uint64_t row =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(channels);
    // The number of steps from the first row to the last, so one less than the height. The height
    // must be at least 1 here, as a height of 0 would wrap to a huge count; checkImage refuses it
    // beforehand.
    const std::uint64_t rows = static_cast<std::uint64_t>(height) - 1;
    const std::uint64_t step = strideMagnitude(stride);
    // Asks whether rows * step + row exceeds the limit without forming that sum, which could wrap.
    // The first test keeps limit - row from going below zero, and rows != 0 avoids a division by
    // zero for an image of one row, whose stride adds nothing to its extent. Once this passes, the
    // products below cannot overflow.
    if (row > limit || (rows != 0 && step > (limit - row) / rows))
        return false;
    // With a negative stride `data` is the row at the highest address and the others lie below it.
    // For stride -100, 3 rows of 90 bytes and data at 1000, back is 200, low is 800 and high is
    // 800 + 200 + 90 = 1090.
    const std::uint64_t back = stride < 0 ? rows * step : 0;
    const std::uint64_t first = reinterpret_cast<std::uintptr_t>(data);
    const std::uint64_t top = std::numeric_limits<std::uintptr_t>::max();
    // The first test refuses rows that would start below address 0, and also keeps first - back
    // from wrapping in the second. The second compares against the room left above the lowest row,
    // again so that no sum can wrap past the top of the address space.
    if (first < back || rows * step + row > top - (first - back))
        return false;
    extent->low = static_cast<std::uintptr_t>(first - back);
    extent->high = static_cast<std::uintptr_t>(first - back + rows * step + row);
    return true;
}

// sampleBytes: 1, 2 or 4; the buffer and stride of wider samples must be whole samples.
nlmeans_status checkImage(const unsigned char* data, std::ptrdiff_t stride, int width, int height,
                          int channels, Extent* extent, int sampleBytes = 1) {
    // The order of the checks decides which status a caller with several mistakes sees, and each
    // one prepares the next: sizes and channels are known to be positive before they are cast to
    // unsigned and multiplied.
    if (!data)
        return NLMEANS_ERROR_NULL_POINTER;
    if (width < 1 || height < 1)
        return NLMEANS_ERROR_SIZE;
    if (channels < 1 || channels > 4)
        return NLMEANS_ERROR_CHANNELS;
    if (width > kLargestSide || height > kLargestSide)
        return NLMEANS_ERROR_TOO_LARGE;
    // In 64 bits: a row may not fit in a 32-bit ptrdiff_t, which the extent then refuses.
    const std::uint64_t row = static_cast<std::uint64_t>(width) *
                              static_cast<std::uint64_t>(channels) *
                              static_cast<std::uint64_t>(sampleBytes);
    // A shorter stride would make neighbouring rows share bytes. Only the magnitude counts, so
    // bottom-up images pass, and an image of one row has to meet the rule too.
    if (strideMagnitude(stride) < row)
        return NLMEANS_ERROR_STRIDE;
    // Samples of 2 and 4 bytes are read through pointers of their own type, so the first one must
    // be aligned and each row must keep that alignment. The remainder of a negative stride may be
    // negative, but it is 0 exactly when the stride is a whole number of samples.
    if (reinterpret_cast<std::uintptr_t>(data) % static_cast<std::uintptr_t>(sampleBytes) != 0 ||
        stride % sampleBytes != 0)
        return NLMEANS_ERROR_SAMPLE_TYPE;
    // The sample size is folded into the channel count here, which makes the extent one of bytes.
    return extentOf(data, stride, width, height, channels * sampleBytes, extent)
               ? NLMEANS_OK
               : NLMEANS_ERROR_TOO_LARGE;
}

// What a sample type means to the filter: bytes per sample, the 16-bit levels of one unit of
// the image (sigma's unit), and the units of one 8-bit level (for the automatic choices,
// which were made on 8-bit images).
struct SampleType {
    int bytes;
    // Multiplying takes a strength from the image's units to the filter's: a float sigma of 0.02
    // becomes 0.02 * 65535 = 1310.7 levels. Integer images have 1.0, as their units are already
    // the levels that the filter reads.
    double levelsPerUnit;
    // Dividing by this takes an estimate or sigma to 8-bit levels for the tables: 514 in a 16-bit
    // image is 514 / 257 = 2, and 0.02 in a float image is 0.02 * 255 = 5.1.
    double unitsPer8BitLevel;
};

// Returns false for an unknown type and leaves *out as it was, so a caller that has not
// initialised its SampleType must not read it after a failure.
bool sampleTypeOf(int type, SampleType* out) {
    switch (type) {
    case NLMEANS_SAMPLE_UINT8:
        *out = SampleType{1, 1.0, 1.0};
        return true;
    case NLMEANS_SAMPLE_UINT16:
        *out = SampleType{2, 1.0, 257.0};
        return true;
    // The two factors agree with the 16-bit case: one 8-bit level is 1/255 of the float range, and
    // 65535 / 255 = 257 levels.
    case NLMEANS_SAMPLE_FLOAT32:
        *out = SampleType{4, 65535.0, 1.0 / 255.0};
        return true;
    default:
        return false;
    }
}

// The type of checked settings (checkSettings refused any other).
SampleType checkedType(int type) {
    // The result of the lookup is dropped, so an unknown type would quietly read as 8-bit. That is
    // why this may be called only after checkSettings.
    SampleType out{1, 1.0, 1.0};
    sampleTypeOf(type, &out);
    return out;
}

// A size of 0 stands for "choose it" and passes. Any other size must be odd, so that the window
// has a centre pixel; negative sizes fail the lower bound.
bool validWindow(int size, int smallest, int largest) {
    return size == 0 || (size >= smallest && size <= largest && size % 2 == 1);
}

// The one check of the window sizes (nlmeans_check_windows).
nlmeans_status checkWindows(int templateSize, int searchSize) {
    if (!validWindow(templateSize, 1, NLMEANS_MAX_TEMPLATE_SIZE))
        return NLMEANS_ERROR_TEMPLATE_SIZE;
    if (!validWindow(searchSize, 3, NLMEANS_MAX_SEARCH_SIZE))
        return NLMEANS_ERROR_SEARCH_SIZE;
    // The order can be judged only when both sizes are given. With either one 0 there is nothing
    // to compare yet, and the pair is settled in chooseSettings or by the measured choice.
    if (templateSize && searchSize && templateSize > searchSize)
        return NLMEANS_ERROR_WINDOW_ORDER;
    return NLMEANS_OK;
}

nlmeans_status checkOptions(const nlmeans_options& o) {
    // Infinity of either sign is refused, but a finite negative sigma passes: it asks for the
    // noise to be estimated.
    if (std::isnan(o.sigma) || std::isinf(o.sigma))
        return NLMEANS_ERROR_SIGMA;
    // The declaration doubles as the condition, which relies on NLMEANS_OK being 0: any other
    // status is returned unchanged.
    if (const nlmeans_status s = checkWindows(o.template_size, o.search_size))
        return s;
    if (o.threads < 0 || o.threads > NLMEANS_MAX_THREADS)
        return NLMEANS_ERROR_THREADS;
    if (o.jpeg_quality < 0 || o.jpeg_quality > 100)
        return NLMEANS_ERROR_JPEG_QUALITY;
    return NLMEANS_OK;
}

nlmeans_status checkColour(const nlmeans_settings& s) {
    if (s.colour_mode < NLMEANS_COLOUR_AUTO || s.colour_mode > NLMEANS_COLOUR_LUMA_CHROMA)
        return NLMEANS_ERROR_COLOUR_MODE;
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // together with negative values. 0 is allowed and means that no chroma strength was given.
    if (!(s.chroma_sigma >= 0.0) || std::isinf(s.chroma_sigma))
        return NLMEANS_ERROR_COLOUR_MODE;
    return NLMEANS_OK;
}

// The checks every entry that filters makes of its settings.
nlmeans_status checkSettings(const nlmeans_settings& s) {
    if (s.rounding != NLMEANS_ROUNDING_NEAREST && s.rounding != NLMEANS_ROUNDING_TRUNCATE)
        return NLMEANS_ERROR_ROUNDING;
    SampleType type;
    if (!sampleTypeOf(s.sample_type, &type))
        return NLMEANS_ERROR_SAMPLE_TYPE;
    if (s.choice != NLMEANS_CHOICE_MEASURED && s.choice != NLMEANS_CHOICE_FROM_ESTIMATE)
        return NLMEANS_ERROR_CHOICE;
    // From here each check runs only while the status is still OK, so the first failure is the one
    // reported and a later check cannot hide it.
    nlmeans_status status = checkOptions(s.options);
    if (status == NLMEANS_OK)
        status = checkColour(s);
    if (status == NLMEANS_OK)
        status = checkJpegTables(s.jpeg_tables);
    return status;
}

// The smallest versioned structs a caller may pass: those of 1.1.
template <class T> constexpr std::size_t kFirstVersionedSize = 0;
// The minimum is counted to the end of `options` and not with sizeof, so fields appended after it
// do not raise the size that an older caller has to reach.
template <>
constexpr std::size_t kFirstVersionedSize<nlmeans_settings> = offsetof(nlmeans_settings, options) +
                                                              sizeof(nlmeans_options);
template <>
constexpr std::size_t kFirstVersionedSize<nlmeans_result> = offsetof(nlmeans_result, report) +
                                                            sizeof(nlmeans_report);
template <>
constexpr std::size_t kFirstVersionedSize<nlmeans_tile> = offsetof(nlmeans_tile, noise_estimate) +
                                                          sizeof(double);

// 0 means as many threads as there are usable CPUs. A negative count would be read the same way,
// so the entries refuse it before they come here.
int threadsFor(int requested) {
    return requested > 0 ? requested : usableCpuCount();
}

// No version of a settings or tile struct will be larger: a size beyond it is a size field
// left unset, whose "tail" must not be read.
constexpr std::size_t kLargestVersionedSize = 4096;

// The caller's versioned struct of `size` bytes read into the library's own: the defaults
// for what a smaller struct lacks; a larger one only if what this library does not know is 0.
template <class T> nlmeans_status readVersioned(const T* given, const T& defaults, T* into) {
    *into = defaults;
    // No struct at all is the plain way to ask for the defaults, which are already in place.
    if (!given)
        return NLMEANS_OK;
    // The size is the only field read until it has been checked, because it tells how much of the
    // caller's struct exists at all.
    const std::size_t size = given->size;
    if (size > kLargestVersionedSize)
        return NLMEANS_ERROR_STRUCT_SIZE;
    if (size < sizeof(T)) {
        if (size < kFirstVersionedSize<T>)
            return NLMEANS_ERROR_STRUCT_SIZE;
        // Only the caller's own bytes are copied over the defaults. If sizeof(T) were 160 and size
        // 120, bytes 0 to 119 would come from the caller and 120 to 159 would keep the default
        // values. Copying sizeof(T) here would read past the caller's struct.
        std::memcpy(static_cast<void*>(into), given, size);
    } else {
        // The caller was built with a newer, longer struct. A byte that is not 0 in the unknown
        // part means a request this library cannot honour, so the call is refused instead of
        // ignoring that setting.
        const unsigned char* tail = reinterpret_cast<const unsigned char*>(given) + sizeof(T);
        for (std::size_t i = 0; i < size - sizeof(T); ++i)
            if (tail[i])
                return NLMEANS_ERROR_STRUCT_SIZE;
        std::memcpy(static_cast<void*>(into), given, sizeof(T));
    }
    // The copy brought the caller's size along. The library's struct is now complete, so its size
    // is set to match what it holds.
    into->size = sizeof(T);
    return NLMEANS_OK;
}

// Writes what fits in the caller's result of result->size bytes.
nlmeans_status checkResult(const nlmeans_result* result) {
    // A null result is valid: the caller does not want one. The size is looked at before any
    // filtering, so that a struct that cannot be filled does not cost a whole run.
    return !result || result->size >= kFirstVersionedSize<nlmeans_result>
               ? NLMEANS_OK
               : NLMEANS_ERROR_STRUCT_SIZE;
}

void writeResult(const nlmeans_result& full, nlmeans_result* result) {
    if (!result)
        return;
    // The smaller of the two sizes is written. A caller with a shorter struct gets the leading
    // fields it knows, and one with a longer struct keeps its extra bytes untouched.
    const std::size_t size = std::min(result->size, sizeof(nlmeans_result));
    std::memcpy(static_cast<void*>(result), &full, size);
    // The copy has just overwritten the size field with that of `full`. It is set to the bytes
    // really written, which tells a caller with a longer struct how much of it was filled.
    result->size = size;
}

const nlmeans_settings kDefaultSettings = NLMEANS_SETTINGS_INIT;

// A call with versioned settings and result: both read first (their sizes refused before
// anything is written), `call(known, full)` on the library's own structs, and what fits of the
// result written back when it succeeds.
template <class F>
nlmeans_status withVersioned(const nlmeans_settings* settings, nlmeans_result* result, F&& call) {
    // The callee sees only complete structs of this library's layout, whatever the caller's
    // version, so no code below has to ask whether a field is present.
    nlmeans_settings known;
    nlmeans_status s = readVersioned(settings, kDefaultSettings, &known);
    if (s == NLMEANS_OK)
        s = checkResult(result);
    if (s != NLMEANS_OK)
        return s;
    // The call fills a local result. When it fails or throws, the caller's struct stays as it was,
    // even if some fields had already been set in the local one.
    nlmeans_result full = NLMEANS_RESULT_INIT;
    s = call(known, &full);
    if (s == NLMEANS_OK)
        writeResult(full, result);
    return s;
}

// The strength and windows of a job: given, or chosen from the image's noise estimate.
struct Choice {
    // In the image's own units, not yet in the filter's levels and before any factor for luma or
    // chroma.
    double sigma;
    WindowSizes windows;
    bool lumaChroma = false; // the measured choice took the luma/chroma mode
    // In the image's units too, and read only when lumaChroma is true.
    double chromaSigma = 0.0;
};

// Whose table an automatic choice reads: an image's or a tile's (16-bit and float samples with
// their own windows below half an 8-bit level), a sequence frame's filtered alone
// (nlmeans_automatic_choice's, as the command reads it for a stream) or with its neighbours
// (nlmeans_temporal_choice's).
enum class ChoiceFor { image, loneFrame, searchedFrame };

// unitsPer8BitLevel: the automatic choices read an estimate or sigma in 8-bit levels.
Choice chooseSettings(const nlmeans_settings& settings, int channels, double estimate,
                      double unitsPer8BitLevel = 1.0, ChoiceFor kind = ChoiceFor::image) {
    const nlmeans_options& o = settings.options;
    const int c = filteredChannels(channels);
    const bool temporal = kind == ChoiceFor::searchedFrame;
    // Only still images and tiles of 16-bit or float samples take the finer windows. Frames of a
    // sequence use the same tables whatever their sample type.
    const bool fineSamples = kind == ChoiceFor::image && unitsPer8BitLevel != 1.0;
    Choice choice;
    WindowSizes automatic;
    // The table is entered in 8-bit levels, but its factor is applied to the estimate in the
    // image's units. A 16-bit estimate of 514 is looked up as 2, and a factor of 1.1 would give a
    // sigma of 1.1 * 514 = 565.4, with no conversion back needed.
    if (o.sigma < 0.0) {
        const double e = estimate / unitsPer8BitLevel;
        const int quality = jpegQualityOf(settings);
        const AutomaticChoice a =
            temporal ? temporalChoice(e, c, quality) : automaticChoice(e, c, quality, fineSamples);
        choice.sigma = a.sigmaFactor * estimate;
        automatic = a.windows;
    } else {
        // A given sigma is kept exactly as it is. Only the windows come from the table, and the
        // JPEG quality plays no part.
        const double s = o.sigma / unitsPer8BitLevel;
        automatic = temporal ? temporalWindows(s, c) : defaultWindows(s, c, fineSamples);
        choice.sigma = o.sigma;
    }
    // The caller's own sizes go in beside the automatic ones, with 0 marking a size that was left
    // open.
    choice.windows = chosenWindows(automatic, o.template_size, o.search_size);
    return choice;
}

// What a filtered job chose, into the result: with these settings it gives its bytes again.
// sigma is the one chosen (in the image's units, before any per-plane factor); estimate is 0
// when sigma was given.
void reportChoice(const FilterJob& job, double sigma, double estimate, double estimateSeconds,
                  int bands, double chromaSigma, nlmeans_result* result) {
    // The arguments carry sigma and chromaSigma apart from the job because the job's own values
    // have already been multiplied into levels and, in luma/chroma mode, by the factor for each
    // plane. Reporting those would apply the factors twice when the settings are given back.
    nlmeans_report* report = &result->report;
    report->sigma = sigma;
    report->estimate = estimate;
    report->estimate_seconds = estimateSeconds;
    report->template_size = job.templateSize;
    report->search_size = job.searchSize;
    // A band is handled by one thread, so no more threads than bands can have had work: 16 threads
    // on 5 bands are reported as 5.
    report->threads = std::min(job.threads, bands);
    report->bands = bands;
    result->colour_mode = job.lumaChroma ? NLMEANS_COLOUR_LUMA_CHROMA : NLMEANS_COLOUR_JOINT;
    result->chroma_sigma = job.lumaChroma ? chromaSigma : 0.0;
}

// Filters job.region with checked arguments; the progress callback counts the region's rows.
// estimate, sigma and the report are in the units of `type`; rowsFinal (if given) is called
// with the count of leading destination rows that are final, before the progress callback.
nlmeans_status filterChecked(const ImageView& source, unsigned char* dst, std::ptrdiff_t dstStride,
                             const nlmeans_settings& settings, FilterJob& job, double estimate,
                             double estimateSeconds, nlmeans_result* result,
                             const SampleType& type = SampleType{1, 1.0, 1.0},
                             const std::function<void(int)>& rowsFinal = nullptr,
                             const Choice* measured = nullptr) {
    const nlmeans_options& o = settings.options;
    const int height = job.region.height;
    // Called by denoiseImage as bands finish. rowsFinal goes first so that float rows are already
    // in dst when the host is told of them. The host returns nonzero to cancel whereas
    // denoiseImage expects false to stop, hence the comparison with 0; without a progress callback
    // the work goes on.
    auto rowsDone = [&](int rows) {
        if (rowsFinal)
            rowsFinal(rows);
        return !o.progress || o.progress(o.progress_user, rows, height) == 0;
    };
    // A measured choice is taken as it stands. Otherwise the table is asked, either with the
    // estimate or with the given sigma, whichever the settings call for.
    const Choice choice =
        measured ? *measured
                 : chooseSettings(settings, source.channels, estimate, type.unitsPer8BitLevel);
    // From the image's units to the levels the kernels work on. In luma/chroma mode this value is
    // replaced below.
    job.sigma = choice.sigma * type.levelsPerUnit;
    job.templateSize = choice.windows.templateSize;
    job.searchSize = choice.windows.searchSize;
    // The automatic mode is joint unless the measured choice took luma/chroma: explicit
    // settings keep their bytes.
    job.lumaChroma = filteredChannels(source.channels) == 3 &&
                     (settings.colour_mode == NLMEANS_COLOUR_LUMA_CHROMA || choice.lumaChroma);
    // The chroma strength by precedence: the caller's, then the one measured along with the
    // luma/chroma mode, then the same as sigma. It stays in the image's units for the report.
    const double chromaSigma = settings.chroma_sigma > 0.0 ? settings.chroma_sigma
                               : choice.lumaChroma         ? choice.chromaSigma
                                                           : choice.sigma;
    if (job.lumaChroma) {
        // A float image is its 16-bit levels filtered at levelsPerUnit x its strengths.
        job.sigma = kLumaStrength * (choice.sigma * type.levelsPerUnit);
        // The chroma strength gets its own factor as well as the conversion to levels.
        // `chromaSigma` itself is left alone because reportChoice needs it without either.
        job.chromaSigma = kChromaStrength * (chromaSigma * type.levelsPerUnit);
    }
    int bands = 0;
    // An empty function is passed when nobody has to hear of finished rows, which is also the
    // condition under which a job's sharedCpus may be used. A false return covers both a host that
    // cancelled and a source that failed, so both end in the same status.
    if (!denoiseImage(source, dst, dstStride, job,
                      o.progress || rowsFinal ? std::function<bool(int)>(rowsDone) : nullptr,
                      &bands))
        return NLMEANS_ERROR_CANCELLED;
    // Makes sure that the last rows are handed over even if no callback reported them. Rows
    // announced before are not converted again, since filterFloats remembers how far it got.
    if (rowsFinal)
        rowsFinal(height);
    // The closing call reports completion. Its return value is ignored, as every row is final and
    // there is nothing left to cancel.
    if (o.progress)
        o.progress(o.progress_user, height, height);
    // When sigma was given, `estimate` may hold a placeholder such as the -1 of a float image, so
    // 0 is reported in its place.
    reportChoice(job, choice.sigma, o.sigma < 0.0 ? estimate : 0.0, estimateSeconds, bands,
                 chromaSigma, result);
    return NLMEANS_OK;
}

bool overlaps(const Extent& a, const Extent& b) {
    // Strict comparisons suit half-open ranges: [0, 100) and [100, 200) share no byte and do not
    // overlap.
    return a.low < b.high && b.low < a.high;
}

FilterJob jobFor(const nlmeans_settings& settings, const ImageRegion& region) {
    const nlmeans_options& o = settings.options;
    FilterJob job{};
    job.threads = threadsFor(o.threads);
    job.nearest = settings.rounding == NLMEANS_ROUNDING_NEAREST;
    // The lambda refers to the options inside `settings` and does not copy them, so the settings
    // must outlive the job. It is set only when the caller has a source_rows callback; an empty
    // function means that the source is complete from the start.
    if (o.source_rows)
        job.sourceRows = [&o] { return o.source_rows(o.source_user); };
    job.region = region;
    return job;
}

// The noise estimate of a checked image, timed; negative if its source failed.
double timedEstimate(const ImageView& source, const FilterJob& job, double* seconds) {
    // A steady clock, so that a change of the system time cannot distort the result. With a source
    // still being filled, the time includes the waiting for its rows.
    const auto start = std::chrono::steady_clock::now();
    // Alongside a source still being filled, each part waits for its rows.
    const double estimate = estimateNoiseSigma(source, job.threads, job.sourceRows);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return estimate;
}

// The measured choice may take the luma/chroma mode only when the caller left it open.
bool tryLumaChromaFor(const nlmeans_settings& s) {
    // A chroma strength above 0 counts as a decision too: it is a setting that the measured choice
    // would otherwise have to override.
    return s.colour_mode == NLMEANS_COLOUR_AUTO && s.chroma_sigma == 0.0;
}

// The measured choice on the samples the filter sees, with `estimate` in the image's units;
// its statistics into the result.
Choice measuredChoice(const ImageView& source, const nlmeans_settings& settings,
                      const FilterJob& job, double estimate, const SampleType& type,
                      nlmeans_result* result) {
    const nlmeans_options& o = settings.options;
    const auto start = std::chrono::steady_clock::now();
    // Empty when the settings describe no JPEG; the choice is then handed a null pointer instead
    // of a coding.
    const std::optional<JpegCoding> jpeg = jpegCodingOf(settings);
    // Reports 0 rows each time, because the trials finish none of the destination. It calls
    // o.progress without testing it, so it may be used only when there is a callback, which the
    // condition below ensures.
    const std::function<bool()> keepGoing = [&o, &source] {
        return o.progress(o.progress_user, 0, source.height) == 0;
    };
    // The trials take a dozen filterings of the crops: a cancel must not wait for them.
    std::optional<CancelScope> cancellable;
    // The scope lasts until this function returns, so it covers the trials and not the filtering
    // that follows, which has its own cancelling through rowsDone. A cancel during the trials
    // leaves as a TasksCancelled exception, which guarded() turns into a status. keepGoing is
    // declared earlier and therefore outlives the scope.
    if (o.progress)
        cancellable.emplace(keepGoing);
    // Window sizes are passed as given, 0 for one left open. The scale tells the choice how the
    // estimate, which is in the image's units, relates to the levels in `source`; for a float
    // image the two differ by 65535.
    const CalibratedChoice c = calibratedChoice(
        source, estimate, jpeg ? &*jpeg : nullptr, WindowSizes{o.template_size, o.search_size},
        job.nearest, job.threads, tryLumaChromaFor(settings),
        SampleScale{type.levelsPerUnit, type.unitsPer8BitLevel});
    // These fields are set here and not touched by reportChoice, which later fills the report and
    // the colour fields of the same result.
    result->noise = c.noise;
    result->choice_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result->candidates = c.candidates;
    result->sample_pixels = c.samplePixels;
    result->signal_dependent = c.signalDependent ? 1 : 0;
    return Choice{c.sigma, c.windows, c.lumaChroma, c.chromaSigma};
}

// A float sample as a 16-bit level: [0, 1] onto 0 ... 65535 rounded to nearest, clipped.
std::uint16_t levelOf(float v) {
    // Negated so that NaN goes to 0 together with zero and the negative values. A plain v <= 0
    // would let NaN through to the cast below, which has no defined result for it.
    if (!(v > 0.0f))
        return 0; // NaN too
    // Has to come before the cast, since converting a value beyond 65535, or infinity, to 16 bits
    // is undefined.
    if (v >= 1.0f)
        return 65535;
    // Adding 0.5 before truncation rounds to nearest: 0.5 gives 32767.5 + 0.5 = 32768. The largest
    // float below 1 gives about 65535.496, which truncates to 65535 and does not wrap to 0.
    return static_cast<std::uint16_t>(static_cast<double>(v) * 65535.0 + 0.5);
}

// A float image's samples as the packed 16-bit levels its filter works on.
std::unique_ptr<std::uint16_t[]> levelsOf(const unsigned char* data, std::ptrdiff_t stride,
                                          int width, int height, int channels) {
    // Counted in samples, not bytes. The copy has no padding between rows, whatever the stride of
    // the source.
    const std::size_t row = static_cast<std::size_t>(width) * channels;
    auto levels = allocateArray<std::uint16_t>(row * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        // The stride is in bytes and may be negative, so the row is found on the byte pointer and
        // only then read as floats. checkImage has made sure that each row start is aligned for
        // that.
        const float* in = reinterpret_cast<const float*>(data + y * stride);
        std::uint16_t* out = levels.get() + row * static_cast<std::size_t>(y);
        for (std::size_t i = 0; i < row; ++i)
            out[i] = levelOf(in[i]);
    }
    return levels;
}

// The view only points at the levels: whoever makes it must keep the array alive as long as the
// view is used. The width is widened before the product because the row length in bytes can exceed
// an int.
ImageView levelsView(const std::uint16_t* levels, int width, int height, int channels) {
    return ImageView{reinterpret_cast<const std::uint8_t*>(levels),
                     static_cast<std::ptrdiff_t>(width) * channels * 2,
                     width,
                     height,
                     channels,
                     2};
}

// Rows first ... end - 1 of filtered levels (packed, width pixels of `channels`) as floats into
// the rows of dst, and their alpha copied from the float rows of `alpha` (the same pixels of the
// source) unless copyAlpha is false (in place: already there).
void floatRows(const std::uint16_t* filtered, int width, int channels, int first, int end,
               const unsigned char* alpha, std::ptrdiff_t alphaStride, unsigned char* dst,
               std::ptrdiff_t dstStride, bool copyAlpha) {
    // The channels from c on are alpha. They are copied from the floats and not from the filtered
    // levels, so alpha keeps its exact value, even one outside 0 to 1 that the levels would have
    // clipped.
    const int c = filteredChannels(channels);
    const std::size_t row = static_cast<std::size_t>(width) * channels;
    // y counts rows from the top of the region in all three buffers, so `alpha` must point at the
    // region's first pixel and not at the first pixel of a tile's source. Nothing happens when
    // first is not below end.
    for (int y = first; y < end; ++y) {
        const std::uint16_t* f = filtered + row * static_cast<std::size_t>(y);
        const float* a = reinterpret_cast<const float*>(alpha + y * alphaStride);
        float* d = reinterpret_cast<float*>(dst + y * dstStride);
        for (int x = 0; x < width; ++x)
            for (int ch = 0; ch < channels; ++ch) {
                const std::size_t i = static_cast<std::size_t>(x) * channels + ch;
                // The inverse of levelOf: 65535 gives exactly 1.0 and 32768 about 0.500008. The
                // division is done in double and rounded to float once.
                if (ch < c)
                    d[i] = static_cast<float>(f[i] / 65535.0);
                else if (copyAlpha)
                    d[i] = a[i];
            }
    }
}

// A float image (or tile) through the 16-bit filter: `floats` mapped to levels, job.region of
// them filtered, and the filtered channels mapped back into dst row by row as they become final
// (alpha copied from the region of `floats`, or already there in place). `estimate` in the
// floats' units; negative: estimated here from the levels.
nlmeans_status filterFloats(const ImageView& floats, unsigned char* dst, std::ptrdiff_t dstStride,
                            const nlmeans_settings& settings, FilterJob& job, double estimate,
                            const SampleType& type, nlmeans_result* result) {
    // The whole source is turned into levels in one go, so all of its rows must be there first,
    // unlike an integer image whose bands each wait for their own.
    if (!waitForSourceRows(job.sourceRows, floats.height))
        return NLMEANS_ERROR_CANCELLED;
    // The filter now reads the finished levels, so its bands have nothing to wait for and the host
    // is not asked about rows again.
    job.sourceRows = nullptr;
    const ImageRegion& region = job.region;
    const int channels = floats.channels;
    const auto levels = levelsOf(floats.data, floats.stride, floats.width, floats.height, channels);
    const ImageView source = levelsView(levels.get(), floats.width, floats.height, channels);
    // Holds the region alone, packed, while the levels hold the region with its halo.
    auto filtered = allocateArray<std::uint16_t>(static_cast<std::size_t>(region.width) * channels *
                                                 region.height);
    // The region's first pixel inside the buffer, which starts at (sourceX, sourceY) of the image.
    // A tile at x = 100 whose source starts at 84 begins 16 pixels into the row. For a whole image
    // the offset is 0.
    const unsigned char* regionStart =
        floats.row(region.y - region.sourceY) +
        static_cast<std::ptrdiff_t>(region.x - region.sourceX) * floats.pixelBytes();
    // Comparing the pointers is enough: denoise() lets equal pointers through only with equal
    // strides, and denoiseTile() refuses any overlap.
    const bool inPlace = floats.data == dst;
    int converted = 0;
    // Converts the rows that became final since the last call. Writing over the source in place
    // does no harm to bands still running, because they read the levels, which were made from the
    // floats beforehand.
    auto rowsFinal = [&](int rows) {
        floatRows(filtered.get(), region.width, channels, converted, rows, regionStart,
                  floats.stride, dst, dstStride, !inPlace);
        // The count of rows already in dst. It must not go backwards, or a repeated report would
        // convert rows a second time.
        converted = std::max(converted, rows);
    };
    double estimateSeconds = 0.0;
    // Only a whole image (whose estimate is made here) holds the measured choice's crops; a
    // tile takes that choice as given settings.
    const bool whole = estimate < 0.0;
    // The estimate is made on the levels and divided back to the floats' units: 1310.7 levels are
    // 0.02. Without this division the strength would be scaled by 65535 twice, since filterChecked
    // multiplies it again.
    if (settings.options.sigma < 0.0 && whole)
        estimate = timedEstimate(source, job, &estimateSeconds) / type.levelsPerUnit;
    Choice chosen{};
    const bool measured =
        whole && settings.options.sigma < 0.0 && settings.choice == NLMEANS_CHOICE_MEASURED;
    if (measured)
        chosen = measuredChoice(source, settings, job, estimate, type, result);
    // The filter writes levels into `filtered`, and rowsFinal moves them on into dst. `estimate`
    // may still be -1 here when sigma was given; neither the choice nor the report reads it in
    // that case.
    return filterChecked(source, reinterpret_cast<unsigned char*>(filtered.get()),
                         static_cast<std::ptrdiff_t>(region.width) * channels * 2, settings, job,
                         estimate, estimateSeconds, result, type, rowsFinal,
                         measured ? &chosen : nullptr);
}

nlmeans_status denoise(const unsigned char* src, std::ptrdiff_t srcStride, unsigned char* dst,
                       std::ptrdiff_t dstStride, int width, int height, int channels,
                       const nlmeans_settings& settings, nlmeans_result* result) {
    // Both images are checked before the settings, so a caller with a bad buffer and a bad setting
    // is told of the buffer first. The sample type is the exception: it must be known for the
    // buffer checks.
    SampleType type{1, 1.0, 1.0};
    if (!sampleTypeOf(settings.sample_type, &type))
        return NLMEANS_ERROR_SAMPLE_TYPE;
    Extent from, to;
    nlmeans_status s = checkImage(src, srcStride, width, height, channels, &from, type.bytes);
    if (s == NLMEANS_OK)
        s = checkImage(dst, dstStride, width, height, channels, &to, type.bytes);
    if (s != NLMEANS_OK)
        return s;
    // Working in place needs the same first sample and the same stride. The same pointer with
    // another stride would put rows over source rows not yet read, so it counts as an overlap.
    const bool inPlace = src == dst && srcStride == dstStride;
    if (!inPlace && overlaps(from, to))
        return NLMEANS_ERROR_OVERLAP;
    const nlmeans_options& o = settings.options;
    if ((s = checkSettings(settings)) != NLMEANS_OK)
        return s;

    // A first call with 0 rows lets the host cancel before the estimate, which may take a while,
    // and before anything is written.
    if (o.progress && o.progress(o.progress_user, 0, height) != 0)
        return NLMEANS_ERROR_CANCELLED;
    const ImageView source{src, srcStride, width, height, channels, type.bytes};
    FilterJob job = jobFor(settings, ImageRegion::whole(width, height));
    // The -1 marks an image whose estimate is still to be made. filterFloats also takes it as the
    // sign of a whole image, for which the measured choice is possible.
    if (settings.sample_type == NLMEANS_SAMPLE_FLOAT32)
        return filterFloats(source, dst, dstStride, settings, job, -1.0, type, result);
    double estimate = 0.0;
    double estimateSeconds = 0.0;
    if (o.sigma < 0.0) {
        // Integer samples are estimated where they lie, with no copy. A negative value means that
        // the source failed while its rows were awaited, which is reported as a cancel.
        estimate = timedEstimate(source, job, &estimateSeconds);
        if (estimate < 0.0)
            return NLMEANS_ERROR_CANCELLED;
        if (settings.choice == NLMEANS_CHOICE_MEASURED) {
            // The crops are read whole: wait for the rest of a source still being filled.
            if (!waitForSourceRows(job.sourceRows, height))
                return NLMEANS_ERROR_CANCELLED;
            const Choice chosen = measuredChoice(source, settings, job, estimate, type, result);
            // `chosen` lives on this stack frame, which is long enough: filterChecked reads it
            // during the call and does not keep the pointer.
            return filterChecked(source, dst, dstStride, settings, job, estimate, estimateSeconds,
                                 result, type, nullptr, &chosen);
        }
    }
    return filterChecked(source, dst, dstStride, settings, job, estimate, estimateSeconds, result,
                         type);
}

nlmeans_status denoiseSequenceFrame(const void* const* frames, int count, int current,
                                    std::ptrdiff_t srcStride, unsigned char* dst,
                                    std::ptrdiff_t dstStride, int width, int height, int channels,
                                    const nlmeans_settings& settings, nlmeans_result* result) {
    if (!frames)
        return NLMEANS_ERROR_NULL_POINTER;
    // `current` counts from 0, so with 5 frames it may be 0 to 4.
    if (count < 1 || count > NLMEANS_MAX_FRAMES || current < 0 || current >= count)
        return NLMEANS_ERROR_FRAMES;
    SampleType type;
    if (!sampleTypeOf(settings.sample_type, &type))
        return NLMEANS_ERROR_SAMPLE_TYPE;
    Extent to;
    nlmeans_status s = checkImage(dst, dstStride, width, height, channels, &to, type.bytes);
    if (s != NLMEANS_OK)
        return s;
    std::vector<ImageView> views;
    // All frames share one size, stride and type, but each lies in a buffer of its own, so each
    // address is checked by itself. A null among them is an error of the frame list, not of a
    // required pointer.
    for (int i = 0; i < count; ++i) {
        const auto* data = static_cast<const unsigned char*>(frames[i]);
        if (!data)
            return NLMEANS_ERROR_FRAMES;
        Extent from;
        if ((s = checkImage(data, srcStride, width, height, channels, &from, type.bytes)) !=
            NLMEANS_OK)
            return s;
        // Unlike a single image, a sequence cannot be filtered in place: dst must not touch any
        // frame, the current one included.
        if (overlaps(from, to))
            return NLMEANS_ERROR_OVERLAP;
        views.push_back(ImageView{data, srcStride, width, height, channels, type.bytes});
    }
    if ((s = checkSettings(settings)) != NLMEANS_OK)
        return s;
    // This mode is not offered for colour sequences. Grey frames let it pass, as they have no
    // chroma to split off.
    if (settings.colour_mode == NLMEANS_COLOUR_LUMA_CHROMA && filteredChannels(channels) == 3)
        return NLMEANS_ERROR_COLOUR_MODE;
    const nlmeans_options& o = settings.options;
    if (o.progress && o.progress(o.progress_user, 0, height) != 0)
        return NLMEANS_ERROR_CANCELLED;
    // Frames still being filled are read whole: the call waits for all of their rows.
    if (o.source_rows && !waitForSourceRows([&o] { return o.source_rows(o.source_user); }, height))
        return NLMEANS_ERROR_CANCELLED;
    // Float frames go through the 16-bit filter as levels, as a float image does.
    const bool floats = settings.sample_type == NLMEANS_SAMPLE_FLOAT32;
    std::vector<std::unique_ptr<std::uint16_t[]>> levels;
    std::unique_ptr<std::uint16_t[]> filtered;
    if (floats) {
        // The views are redirected from the floats to the levels. `levels` owns the arrays; when
        // the vector grows it moves the owning pointers and not the arrays, so views made earlier
        // stay valid. The list of `frames` still leads to the original floats, which are needed
        // for alpha.
        for (ImageView& v : views) {
            levels.push_back(levelsOf(v.data, v.stride, width, height, channels));
            v = levelsView(levels.back().get(), width, height, channels);
        }
        filtered = allocateArray<std::uint16_t>(static_cast<std::size_t>(width) * channels *
                                                static_cast<std::size_t>(height));
    }
    // A copy without source_rows: the wait above has already covered all the rows, and the job
    // must not ask the host again.
    nlmeans_settings whole = settings;
    whole.options.source_rows = nullptr;
    FilterJob job = jobFor(whole, ImageRegion::whole(width, height));
    double estimate = 0.0, estimateSeconds = 0.0;
    // A lone frame is estimated like any image. With neighbours, frameNoiseSigma also compares the
    // frame with the ones directly before and after it. Either value comes in levels for float
    // frames and is divided back into their units.
    if (o.sigma < 0.0 && count == 1) {
        estimate = timedEstimate(views[current], job, &estimateSeconds) / type.levelsPerUnit;
    } else if (o.sigma < 0.0) {
        const auto start = std::chrono::steady_clock::now();
        estimate = frameNoiseSigma(views, current, job.threads) / type.levelsPerUnit;
        estimateSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // A sequence is not measured by trials: its strength and windows come from a table, one for a
    // frame with neighbours and another for a frame by itself.
    const Choice choice =
        chooseSettings(settings, channels, estimate, type.unitsPer8BitLevel,
                       count > 1 ? ChoiceFor::searchedFrame : ChoiceFor::loneFrame);
    job.sigma = choice.sigma * type.levelsPerUnit;
    job.templateSize = choice.windows.templateSize;
    job.searchSize = choice.windows.searchSize;
    // Float rows are converted into dst as they become final, before the host hears of them.
    int converted = 0;
    // Does nothing for integer frames, which are filtered straight into dst. For float frames it
    // converts the rows that became final since the last call and takes alpha from the untouched
    // float frame.
    const auto convert = [&](int rows) {
        if (floats && rows > converted)
            floatRows(filtered.get(), width, channels, converted, rows,
                      static_cast<const unsigned char*>(frames[current]), srcStride, dst, dstStride,
                      true);
        converted = std::max(converted, rows);
    };
    // Calls o.progress without testing it, so it is passed on only when there is a callback.
    const auto rowsDone = [&](int rows) {
        convert(rows);
        return o.progress(o.progress_user, rows, height) == 0;
    };
    int bands = 0;
    // Float frames are filtered into the packed levels, integer frames into the caller's buffer
    // with its own stride.
    if (!denoiseFrames(views, current,
                       floats ? reinterpret_cast<unsigned char*>(filtered.get()) : dst,
                       floats ? static_cast<std::ptrdiff_t>(width) * channels * 2 : dstStride, job,
                       &bands, o.progress ? std::function<bool(int)>(rowsDone) : nullptr))
        return NLMEANS_ERROR_CANCELLED;
    // Picks up the float rows not converted yet. Without a progress callback that is the entire
    // frame, because rowsDone was not passed.
    convert(height);
    if (o.progress)
        o.progress(o.progress_user, height, height);
    reportChoice(job, choice.sigma, o.sigma < 0.0 ? estimate : 0.0, estimateSeconds, bands, 0.0,
                 result);
    return NLMEANS_OK;
}

// The region of a tile and the part of the image its source holds: the region grown by
// `halo` on every side, clipped at the image's edges.
nlmeans_status tileRegion(const nlmeans_tile& t, int halo, ImageRegion* region, int* sourceWidth,
                          int* sourceHeight) {
    if (t.image_width < 1 || t.image_height < 1)
        return NLMEANS_ERROR_SIZE;
    if (t.image_width > kLargestSide || t.image_height > kLargestSide)
        return NLMEANS_ERROR_TOO_LARGE;
    // Compared by subtraction because x + width could overflow an int. A tile wider than its image
    // makes the difference negative, and as x is at least 0 the test then refuses it.
    if (t.width < 1 || t.height < 1 || t.x < 0 || t.y < 0 || t.x > t.image_width - t.width ||
        t.y > t.image_height - t.height)
        return NLMEANS_ERROR_TILE;
    region->imageWidth = t.image_width;
    region->imageHeight = t.image_height;
    region->x = t.x;
    region->y = t.y;
    region->width = t.width;
    region->height = t.height;
    // Example: in an image 1000 wide, a tile at x = 5 of width 100 with a halo of 16 has its
    // source start at 0 and span min(895, 16) + 100 + 5 = 121 pixels. At x = 900 there is no room
    // on the right: the source starts at 884 and spans 0 + 100 + 16 = 116.
    region->sourceX = std::max(0, t.x - halo);
    region->sourceY = std::max(0, t.y - halo);
    *sourceWidth = std::min(t.image_width - t.x - t.width, halo) + t.width + t.x - region->sourceX;
    *sourceHeight =
        std::min(t.image_height - t.y - t.height, halo) + t.height + t.y - region->sourceY;
    return NLMEANS_OK;
}

// The measured choice's crops of a width x height image, or why there are none: their stack
// (one under another, as nlmeans_measured_choice takes them) must be an image this library
// takes, which also bounds what listing them allocates.
nlmeans_status choiceCropsOf(int width, int height, std::vector<CropRect>* crops) {
    if (width < 1 || height < 1)
        return NLMEANS_ERROR_SIZE;
    if (width > kLargestSide || height > kLargestSide)
        return NLMEANS_ERROR_TOO_LARGE;
    const CropGrid grid = sampleGrid(width, height);
    // Widened so that the products below are formed in 64 bits. A grid of side 64, 4 across and 3
    // down, would stack to 64 * 12 = 768 rows of 64 pixels.
    const auto side = static_cast<std::uint64_t>(grid.side);
    const std::uint64_t rows =
        side * static_cast<std::uint64_t>(grid.across) * static_cast<std::uint64_t>(grid.down);
    if (rows > static_cast<std::uint64_t>(kLargestSide) ||
        rows * side > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
        return NLMEANS_ERROR_TOO_LARGE;
    *crops = sampleRects(width, height);
    return NLMEANS_OK;
}

// The table's choice for an estimate, into the caller's variables, its arguments checked.
nlmeans_status tableChoice(AutomaticChoice (*choose)(double, int, int), double estimate,
                           int channels, int jpegQuality, int* templateSize, int* searchSize,
                           double* sigmaFactor) {
    // All three outputs are required, and they are written only after every check has passed, so a
    // failed call leaves them as they were.
    if (!templateSize || !searchSize || !sigmaFactor)
        return NLMEANS_ERROR_NULL_POINTER;
    if (channels < 1 || channels > 4)
        return NLMEANS_ERROR_CHANNELS;
    if (std::isnan(estimate))
        return NLMEANS_ERROR_SIGMA;
    if (jpegQuality < 0 || jpegQuality > 100)
        return NLMEANS_ERROR_JPEG_QUALITY;
    // Alpha is taken out of the channel count first: the table knows only grey and colour.
    const AutomaticChoice c = choose(estimate, filteredChannels(channels), jpegQuality);
    *templateSize = c.windows.templateSize;
    *searchSize = c.windows.searchSize;
    *sigmaFactor = c.sigmaFactor;
    return NLMEANS_OK;
}

// A tile's automatic sigma needs the whole image's estimate.
nlmeans_status checkTileEstimate(const nlmeans_options& o, double estimate) {
    // With a given sigma the estimate is not needed and may hold anything. Otherwise it has to
    // come from the caller: a tile estimating for itself would differ in strength from its
    // neighbours, and the seams would show.
    return o.sigma >= 0.0 || (std::isfinite(estimate) && estimate >= 0.0) ? NLMEANS_OK
                                                                          : NLMEANS_ERROR_TILE;
}

// The halo of checked settings (their sample type known).
nlmeans_status tileHaloOf(const nlmeans_settings& settings, int channels, double estimate,
                          int* halo) {
    const SampleType type = checkedType(settings.sample_type);
    // The halo follows from the windows, and automatic windows follow from the estimate. A caller
    // must therefore use the same settings, channels and estimate for the halo and for the tile,
    // or the source it supplies will not have the size that denoiseTile expects.
    const Choice choice = chooseSettings(settings, channels, estimate, type.unitsPer8BitLevel);
    *halo = tileHalo(choice.windows.templateSize, choice.windows.searchSize);
    return NLMEANS_OK;
}

nlmeans_status denoiseTile(const unsigned char* src, std::ptrdiff_t srcStride, unsigned char* dst,
                           std::ptrdiff_t dstStride, int channels, const nlmeans_tile& t,
                           const nlmeans_settings& settings, nlmeans_result* result) {
    const nlmeans_options& o = settings.options;
    // All settings are checked before the tile's geometry, because the halo, and with it the size
    // of the source, depends on them.
    nlmeans_status s = checkSettings(settings);
    if (s == NLMEANS_OK && t.sample_type != settings.sample_type)
        s = NLMEANS_ERROR_SAMPLE_TYPE;
    if (s == NLMEANS_OK)
        s = checkTileEstimate(o, t.noise_estimate);
    if (s == NLMEANS_OK && (channels < 1 || channels > 4))
        s = NLMEANS_ERROR_CHANNELS;
    if (s == NLMEANS_OK && (t.shared_cpus < 0 || t.shared_cpus > NLMEANS_MAX_THREADS))
        s = NLMEANS_ERROR_THREADS;
    if (s != NLMEANS_OK)
        return s;
    int halo = 0;
    tileHaloOf(settings, channels, t.noise_estimate, &halo);
    ImageRegion region;
    int sourceWidth = 0, sourceHeight = 0;
    if ((s = tileRegion(t, halo, &region, &sourceWidth, &sourceHeight)) != NLMEANS_OK)
        return s;
    const SampleType type = checkedType(settings.sample_type);
    Extent from, to;
    // The source is the region grown by the halo, while the destination is the region alone, so
    // the two are checked with different sizes.
    s = checkImage(src, srcStride, sourceWidth, sourceHeight, channels, &from, type.bytes);
    if (s == NLMEANS_OK)
        s = checkImage(dst, dstStride, t.width, t.height, channels, &to, type.bytes);
    if (s != NLMEANS_OK)
        return s;
    // There is no in-place case for a tile: its source also holds pixels that neighbouring tiles
    // need unfiltered.
    if (overlaps(from, to))
        return NLMEANS_ERROR_OVERLAP;
    if (o.progress && o.progress(o.progress_user, 0, t.height) != 0)
        return NLMEANS_ERROR_CANCELLED;
    FilterJob job = jobFor(settings, region);
    job.sharedCpus = t.shared_cpus;
    const ImageView source{src, srcStride, sourceWidth, sourceHeight, channels, type.bytes};
    // The tile's own estimate is passed on instead of the -1 of a whole image, so an automatic
    // sigma leads to the table's choice and not to trials.
    if (settings.sample_type == NLMEANS_SAMPLE_FLOAT32)
        return filterFloats(source, dst, dstStride, settings, job, t.noise_estimate, type, result);
    return filterChecked(source, dst, dstStride, settings, job, t.noise_estimate, 0.0, result,
                         type);
}

nlmeans_status tileStatistics(const unsigned char* src, std::ptrdiff_t srcStride, int channels,
                              const nlmeans_tile& t, int threads, void* out, std::size_t* size) {
    // What does not depend on the samples is checked first, so that a query for the size can be
    // answered without a source.
    if (channels < 1 || channels > 4)
        return NLMEANS_ERROR_CHANNELS;
    if (threads < 0 || threads > NLMEANS_MAX_THREADS)
        return NLMEANS_ERROR_THREADS;
    SampleType type;
    if (!sampleTypeOf(t.sample_type, &type))
        return NLMEANS_ERROR_SAMPLE_TYPE;
    ImageRegion region;
    int sourceWidth = 0, sourceHeight = 0;
    // The halo is the fixed one of the noise estimate here and not the one that depends on the
    // filter's windows, so the source differs in size from that of denoiseTile.
    nlmeans_status s = tileRegion(t, kNoiseHalo, &region, &sourceWidth, &sourceHeight);
    if (s != NLMEANS_OK)
        return s;
    const std::uint64_t largest = largestEncodedSize(region, filteredChannels(channels));
    // Statistics this process could not address (a 32-bit one, a region of billions of blocks).
    if (largest > std::numeric_limits<std::size_t>::max())
        return NLMEANS_ERROR_OUT_OF_MEMORY;
    // Called without a buffer, it answers with the size to allocate. This is an upper bound found
    // from the region alone; src has not been looked at and may be null.
    if (!out) {
        *size = static_cast<std::size_t>(largest);
        return NLMEANS_OK;
    }
    // The buffer must hold the upper bound, even though the encoded statistics may turn out
    // smaller.
    if (*size < largest)
        return NLMEANS_ERROR_STATISTICS;
    Extent extent;
    if ((s = checkImage(src, srcStride, sourceWidth, sourceHeight, channels, &extent,
                        type.bytes)) != NLMEANS_OK)
        return s;
    // Float samples as the levels the filter and the whole image's estimate read.
    std::unique_ptr<std::uint16_t[]> levels;
    ImageView source{src, srcStride, sourceWidth, sourceHeight, channels, type.bytes};
    if (t.sample_type == NLMEANS_SAMPLE_FLOAT32) {
        levels = levelsOf(src, srcStride, sourceWidth, sourceHeight, channels);
        source = levelsView(levels.get(), sourceWidth, sourceHeight, channels);
    }
    BlockSums sums = blockSums(source, region, threadsFor(threads));
    // The caller's type is recorded, not the 16-bit one of the converted levels.
    // nlmeans_noise_from_statistics reads it back to know which units the result must have.
    sums.sampleType = t.sample_type;
    // Has to come before the encoding: both the bytes written and the size handed back are those
    // of the reduced sums.
    keepSmallest(sums);
    encodeBlockSums(sums, static_cast<std::uint8_t*>(out));
    *size = encodedSize(sums);
    return NLMEANS_OK;
}

nlmeans_status decoded(const void* bytes, std::size_t size, BlockSums* sums) {
    if (!bytes)
        return NLMEANS_ERROR_NULL_POINTER;
    // Bytes that cannot be decoded are reported as bad statistics, while a missing buffer is a
    // null pointer error.
    return decodeBlockSums(static_cast<const std::uint8_t*>(bytes), size, sums)
               ? NLMEANS_OK
               : NLMEANS_ERROR_STATISTICS;
}

nlmeans_status mergeStatistics(const void* a, std::size_t aSize, const void* b, std::size_t bSize,
                               void* out, std::size_t* size) {
    BlockSums first, second;
    nlmeans_status s = decoded(a, aSize, &first);
    if (s == NLMEANS_OK)
        s = decoded(b, bSize, &second);
    if (s != NLMEANS_OK)
        return s;
    // `second` is merged into `first`, and the combined sums are then tested for blocks counted
    // twice, as happens when tiles overlap or when the same tile is merged again.
    if (!mergeBlockSums(first, second) || !coversAtMostOnce(first))
        return NLMEANS_ERROR_STATISTICS;
    // The exact size is known only after merging, so a query without a buffer does the same work
    // as the real call, up to the encoding.
    const std::size_t needed = encodedSize(first);
    if (!out) {
        *size = needed;
        return NLMEANS_OK;
    }
    // A buffer that is too small is left untouched, and so is *size; the size needed is found by
    // calling with no output buffer.
    if (*size < needed)
        return NLMEANS_ERROR_STATISTICS;
    encodeBlockSums(first, static_cast<std::uint8_t*>(out));
    *size = needed;
    return NLMEANS_OK;
}

// Wraps the body of an exported function, since an exception must not cross into a C caller. A
// cancel inside the trials arrives as TasksCancelled and gets its own status; it must be caught
// before the general handler, which would report it as an internal error.
template <class F> nlmeans_status guarded(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return NLMEANS_ERROR_OUT_OF_MEMORY;
    } catch (const TasksCancelled&) {
        return NLMEANS_ERROR_CANCELLED;
    } catch (...) {
        return NLMEANS_ERROR_INTERNAL;
    }
}

const nlmeans_tile kDefaultTile = NLMEANS_TILE_INIT;

} // namespace
} // namespace nlmeans

extern "C" {

NLMEANS_IMAGE_API NLMEANS_REALIGN void NLMEANS_IMAGE_CALL
nlmeans_options_init(nlmeans_options* options) {
    const nlmeans_options defaults = NLMEANS_OPTIONS_INIT;
    // A null pointer is ignored, because this function has no status to return it in.
    if (options)
        *options = defaults;
}

NLMEANS_IMAGE_API NLMEANS_REALIGN nlmeans_status NLMEANS_IMAGE_CALL nlmeans_denoise(
    const unsigned char* src, ptrdiff_t src_stride, unsigned char* dst, ptrdiff_t dst_stride,
    int width, int height, int channels, const nlmeans_options* options, nlmeans_report* report) {
    return nlmeans::guarded([&] {
        // Starts from the default settings and replaces only what this older entry can express, so
        // the samples are of the default type and fields added since then keep their defaults.
        nlmeans_settings settings = nlmeans::kDefaultSettings;
        if (options)
            settings.options = *options;
        settings.rounding = NLMEANS_ROUNDING_TRUNCATE; // 1.0's bytes
        // 1.0's report cannot tell a colour mode, so that its settings given back reproduce.
        settings.colour_mode = NLMEANS_COLOUR_JOINT;
        nlmeans_result full = NLMEANS_RESULT_INIT;
        const nlmeans_status s = nlmeans::denoise(src, src_stride, dst, dst_stride, width, height,
                                                  channels, settings, &full);
        // The older report is a part of the full result. It is copied only on success, so a failed
        // call leaves the caller's report as it was.
        if (s == NLMEANS_OK && report)
            *report = full.report;
        return s;
    });
}

NLMEANS_IMAGE_API NLMEANS_REALIGN nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_settings_defaults(nlmeans_settings* settings, size_t size) {
    if (!settings)
        return NLMEANS_ERROR_NULL_POINTER;
    if (size < nlmeans::kFirstVersionedSize<nlmeans_settings> ||
        size > nlmeans::kLargestVersionedSize)
        return NLMEANS_ERROR_STRUCT_SIZE;
    // The size is that of the struct the caller was compiled with, which may be shorter or longer
    // than the library's. Only the part both know receives defaults.
    const std::size_t known = std::min(size, sizeof(nlmeans_settings));
    std::memcpy(static_cast<void*>(settings), &nlmeans::kDefaultSettings, known);
    // Fields this library does not know are zeroed, which is what readVersioned demands of them
    // when the struct comes back. With a caller's struct of 200 bytes and 160 known here, the last
    // 40 become 0.
    std::memset(reinterpret_cast<unsigned char*>(settings) + known, 0, size - known);
    // The defaults carried the library's own size; the caller's has to be put back, as it tells
    // later calls how far the struct reaches.
    settings->size = size;
    return NLMEANS_OK;
}

NLMEANS_IMAGE_API NLMEANS_REALIGN nlmeans_status NLMEANS_IMAGE_CALL nlmeans_denoise_ex(
    const void* src, ptrdiff_t src_stride, void* dst, ptrdiff_t dst_stride, int width, int height,
    int channels, const nlmeans_settings* settings, nlmeans_result* result) {
    return nlmeans::guarded([&] {
        // Null settings mean the defaults and a null result means that none is wanted;
        // withVersioned handles both, so the filter sees complete structs.
        return nlmeans::withVersioned(
            settings, result, [&](const nlmeans_settings& known, nlmeans_result* full) {
                return nlmeans::denoise(static_cast<const unsigned char*>(src), src_stride,
                                        static_cast<unsigned char*>(dst), dst_stride, width, height,
                                        channels, known, full);
            });
    });
}

NLMEANS_IMAGE_API NLMEANS_REALIGN nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_denoise_frame(const void* const* frames, int count, int current, ptrdiff_t src_stride,
                      void* dst, ptrdiff_t dst_stride, int width, int height, int channels,
                      const nlmeans_settings* settings, nlmeans_result* result) {
    return nlmeans::guarded([&] {
        // Takes settings and result by the same route as nlmeans_denoise_ex, so a caller can use
        // one pair of structs for stills and sequences.
        return nlmeans::withVersioned(
            settings, result, [&](const nlmeans_settings& known, nlmeans_result* full) {
                return nlmeans::denoiseSequenceFrame(frames, count, current, src_stride,
                                                     static_cast<unsigned char*>(dst), dst_stride,
                                                     width, height, channels, known, full);
            });
    });
}

NLMEANS_IMAGE_API NLMEANS_REALIGN nlmeans_status NLMEANS_IMAGE_CALL nlmeans_tile_halo(
    const nlmeans_settings* settings, int channels, double noise_estimate, int* halo) {
    return nlmeans::guarded([&] {
        nlmeans_settings known;
        // Every later step depends on `known`, so each runs only while the status is OK. The same
        // checks are made again by denoiseTile, which does not rely on the caller having asked for
        // the halo.
        nlmeans_status s = nlmeans::readVersioned(settings, nlmeans::kDefaultSettings, &known);
        if (s == NLMEANS_OK && !halo)
            s = NLMEANS_ERROR_NULL_POINTER;
        if (s == NLMEANS_OK)
            s = nlmeans::checkSettings(known);
        if (s == NLMEANS_OK)
            s = nlmeans::checkTileEstimate(known.options, noise_estimate);
        if (s == NLMEANS_OK && (channels < 1 || channels > 4))
            s = NLMEANS_ERROR_CHANNELS;
        return s == NLMEANS_OK ? nlmeans::tileHaloOf(known, channels, noise_estimate, halo) : s;
    });
}

NLMEANS_IMAGE_API NLMEANS_REALIGN nlmeans_status NLMEANS_IMAGE_CALL nlmeans_denoise_tile(
    const void* src, ptrdiff_t src_stride, void* dst, ptrdiff_t dst_stride, int channels,
    const nlmeans_tile* tile, const nlmeans_settings* settings, nlmeans_result* result) {
    return nlmeans::guarded([&] {
        // Unlike the settings, a tile has no useful default: without it the place in the image is
        // unknown.
        if (!tile)
            return NLMEANS_ERROR_NULL_POINTER;
        nlmeans_tile knownTile;
        // The tile is versioned apart from the settings, so the two structs may come from callers'
        // headers of different ages.
        const nlmeans_status s = nlmeans::readVersioned(tile, nlmeans::kDefaultTile, &knownTile);
        if (s != NLMEANS_OK)
            return s;
        return nlmeans::withVersioned(
            settings, result, [&](const nlmeans_settings& known, nlmeans_result* full) {
                return nlmeans::denoiseTile(static_cast<const unsigned char*>(src), src_stride,
                                            static_cast<unsigned char*>(dst), dst_stride, channels,
                                            knownTile, known, full);
            });
    });
}

NLMEANS_IMAGE_API NLMEANS_REALIGN int NLMEANS_IMAGE_CALL nlmeans_noise_halo(void) {
    // Depends on no settings, so a caller can cut the tiles for the statistics before any strength
    // or window is known.
    return nlmeans::kNoiseHalo;
}

NLMEANS_IMAGE_API NLMEANS_REALIGN nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_noise_statistics(const void* src, ptrdiff_t src_stride, int channels,
                         const nlmeans_tile* tile, int threads, void* statistics, size_t* size) {
    return nlmeans::guarded([&] {
        // src and statistics are not tested here: both may be null in a query for the size, which
        // tileStatistics answers before it looks at the source.
        if (!tile || !size)
            return NLMEANS_ERROR_NULL_POINTER;
        nlmeans_tile known;
        const nlmeans_status s = nlmeans::readVersioned(tile, nlmeans::kDefaultTile, &known);
        return s == NLMEANS_OK
                   ? nlmeans::tileStatistics(static_cast<const unsigned char*>(src), src_stride,
                                             channels, known, threads, statistics, size)
                   : s;
    });
}

NLMEANS_IMAGE_API NLMEANS_REALIGN nlmeans_status NLMEANS_IMAGE_CALL nlmeans_noise_merge(
    const void* a, size_t a_size, const void* b, size_t b_size, void* merged, size_t* size) {
    return nlmeans::guarded([&] {
        // *size is read as the capacity of `merged` and written as the size used or needed, so it
        // is required even for a query.
        if (!size)
            return NLMEANS_ERROR_NULL_POINTER;
        return nlmeans::mergeStatistics(a, a_size, b, b_size, merged, size);
    });
}

NLMEANS_IMAGE_API NLMEANS_REALIGN nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_noise_from_statistics(const void* statistics, size_t size, double* sigma) {
    return nlmeans::guarded([&] {
        nlmeans::BlockSums sums;
        nlmeans_status s = nlmeans::decoded(statistics, size, &sums);
        if (s == NLMEANS_OK && !sigma)
            s = NLMEANS_ERROR_NULL_POINTER;
        // A noise value is given only once the merged statistics reach over the whole image; those
        // of some tiles alone are refused.
        if (s == NLMEANS_OK && !nlmeans::coversImage(sums))
            s = NLMEANS_ERROR_STATISTICS;
        nlmeans::SampleType type;
        // The type was read from the caller's bytes, so it can be one that does not exist. That
        // makes the statistics malformed and is not reported as a wrong argument.
        if (s == NLMEANS_OK && !nlmeans::sampleTypeOf(sums.sampleType, &type))
            s = NLMEANS_ERROR_STATISTICS;
        // The sums are moved from, as they are not needed again. The division returns float images
        // to their own units; for integer images it is by 1.
        if (s == NLMEANS_OK)
            *sigma = nlmeans::estimateFrom(std::move(sums)) / type.levelsPerUnit;
        return s;
    });
}

NLMEANS_IMAGE_API NLMEANS_REALIGN nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_estimate_noise(const unsigned char* src, ptrdiff_t stride, int width, int height,
                       int channels, int threads, double* sigma) {
    // The 8-bit case of the general entry, which brings its own exception guard.
    return nlmeans_estimate_noise_ex(src, stride, width, height, channels, NLMEANS_SAMPLE_UINT8,
                                     threads, sigma);
}

NLMEANS_IMAGE_API NLMEANS_REALIGN nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_estimate_noise_ex(const void* src, ptrdiff_t stride, int width, int height, int channels,
                          int sample_type, int threads, double* sigma) {
    return nlmeans::guarded([&] {
        nlmeans::SampleType type;
        if (!nlmeans::sampleTypeOf(sample_type, &type))
            return NLMEANS_ERROR_SAMPLE_TYPE;
        const auto* data = static_cast<const unsigned char*>(src);
        nlmeans::Extent extent;
        nlmeans_status s =
            nlmeans::checkImage(data, stride, width, height, channels, &extent, type.bytes);
        if (s != NLMEANS_OK)
            return s;
        if (!sigma)
            return NLMEANS_ERROR_NULL_POINTER;
        if (threads < 0 || threads > NLMEANS_MAX_THREADS)
            return NLMEANS_ERROR_THREADS;
        const int workers = nlmeans::threadsFor(threads);
        // Integer samples are read in place. Float samples first need a 16-bit copy, which costs
        // two bytes per sample while the estimate runs.
        if (sample_type != NLMEANS_SAMPLE_FLOAT32) {
            *sigma = nlmeans::estimateNoiseSigma(
                nlmeans::ImageView{data, stride, width, height, channels, type.bytes}, workers);
            return NLMEANS_OK;
        }
        const auto levels = nlmeans::levelsOf(data, stride, width, height, channels);
        *sigma = nlmeans::estimateNoiseSigma(
                     nlmeans::levelsView(levels.get(), width, height, channels), workers) /
                 type.levelsPerUnit;
        return NLMEANS_OK;
    });
}

NLMEANS_IMAGE_API NLMEANS_REALIGN nlmeans_status NLMEANS_IMAGE_CALL nlmeans_estimate_noise_frame(
    const void* const* frames, int count, int current, ptrdiff_t stride, int width, int height,
    int channels, int sample_type, int threads, double* sigma) {
    return nlmeans::guarded([&] {
        nlmeans::SampleType type;
        if (!nlmeans::sampleTypeOf(sample_type, &type))
            return NLMEANS_ERROR_SAMPLE_TYPE;
        // The checks mirror those of denoiseSequenceFrame, so a frame list accepted here is also
        // accepted there, apart from the overlap with a destination.
        if (!frames)
            return NLMEANS_ERROR_NULL_POINTER;
        if (count < 1 || count > NLMEANS_MAX_FRAMES || current < 0 || current >= count)
            return NLMEANS_ERROR_FRAMES;
        std::vector<nlmeans::ImageView> views;
        for (int i = 0; i < count; ++i) {
            const auto* data = static_cast<const unsigned char*>(frames[i]);
            if (!data)
                return NLMEANS_ERROR_FRAMES;
            nlmeans::Extent extent;
            const nlmeans_status s =
                nlmeans::checkImage(data, stride, width, height, channels, &extent, type.bytes);
            if (s != NLMEANS_OK)
                return s;
            views.push_back(nlmeans::ImageView{data, stride, width, height, channels, type.bytes});
        }
        if (!sigma)
            return NLMEANS_ERROR_NULL_POINTER;
        if (threads < 0 || threads > NLMEANS_MAX_THREADS)
            return NLMEANS_ERROR_THREADS;
        const int workers = nlmeans::threadsFor(threads);
        // Float frames as the levels the filter reads.
        std::vector<std::unique_ptr<std::uint16_t[]>> levels;
        // All frames are converted, although frameNoiseSigma reads only the current one and those
        // next to it. The vector keeps the arrays alive until the estimate is done.
        if (sample_type == NLMEANS_SAMPLE_FLOAT32)
            for (nlmeans::ImageView& v : views) {
                levels.push_back(nlmeans::levelsOf(v.data, v.stride, width, height, channels));
                v = nlmeans::levelsView(levels.back().get(), width, height, channels);
            }
        *sigma = nlmeans::frameNoiseSigma(views, current, workers) / type.levelsPerUnit;
        return NLMEANS_OK;
    });
}

NLMEANS_IMAGE_API NLMEANS_REALIGN nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_default_windows(double sigma, int channels, int* template_size, int* search_size) {
    if (!template_size || !search_size)
        return NLMEANS_ERROR_NULL_POINTER;
    if (channels < 1 || channels > 4)
        return NLMEANS_ERROR_CHANNELS;
    if (std::isnan(sigma))
        return NLMEANS_ERROR_SIGMA;
    // sigma is read as 8-bit levels and alpha is left out of the channel count. A caller with
    // 16-bit samples has to divide by 257 first.
    const nlmeans::WindowSizes w =
        nlmeans::defaultWindows(sigma, nlmeans::filteredChannels(channels));
    *template_size = w.templateSize;
    *search_size = w.searchSize;
    return NLMEANS_OK;
}

NLMEANS_IMAGE_API NLMEANS_REALIGN nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_choice_crops(int width, int height, int capacity, int* rects, int* count) {
    return nlmeans::guarded([&] {
        // A capacity of 0 with no array asks only for the count; a positive capacity needs
        // somewhere to write.
        if (!count || (capacity > 0 && !rects))
            return NLMEANS_ERROR_NULL_POINTER;
        std::vector<nlmeans::CropRect> crops;
        const nlmeans_status s = nlmeans::choiceCropsOf(width, height, &crops);
        if (s != NLMEANS_OK)
            return s;
        // Writes no more crops than fit, while *count below still receives the full number, so a
        // caller can tell that its array was too short.
        for (int i = 0; i < capacity && i < static_cast<int>(crops.size()); ++i) {
            const nlmeans::CropRect& r = crops[static_cast<std::size_t>(i)];
            // Each crop takes four ints in the order x, y, width, height: crop 2 fills rects[8] to
            // rects[11].
            const int at[4] = {r.x, r.y, r.width, r.height};
            std::memcpy(rects + 4 * static_cast<std::size_t>(i), at, sizeof(at));
        }
        *count = static_cast<int>(crops.size());
        return NLMEANS_OK;
    });
}

NLMEANS_IMAGE_API NLMEANS_REALIGN nlmeans_status NLMEANS_IMAGE_CALL nlmeans_measured_choice(
    const void* crops, ptrdiff_t crops_stride, int channels, int width, int height,
    double noise_estimate, const nlmeans_settings* settings, nlmeans_result* result) {
    return nlmeans::guarded([&] {
        nlmeans_settings known;
        nlmeans_status s = nlmeans::readVersioned(settings, nlmeans::kDefaultSettings, &known);
        // The result is required here, unlike in the filtering calls, because it is all that this
        // function produces.
        if (s == NLMEANS_OK && !result)
            s = NLMEANS_ERROR_NULL_POINTER;
        if (s == NLMEANS_OK)
            s = nlmeans::checkResult(result);
        if (s == NLMEANS_OK)
            s = nlmeans::checkSettings(known);
        nlmeans::SampleType type;
        if (s == NLMEANS_OK && !nlmeans::sampleTypeOf(known.sample_type, &type))
            s = NLMEANS_ERROR_SAMPLE_TYPE;
        // The estimate has to be that of the whole image. It cannot be made from the crops, which
        // are only samples of it.
        if (s == NLMEANS_OK && !(std::isfinite(noise_estimate) && noise_estimate >= 0.0))
            s = NLMEANS_ERROR_TILE;
        std::vector<nlmeans::CropRect> at;
        if (s == NLMEANS_OK)
            s = nlmeans::choiceCropsOf(width, height, &at);
        // The last stop before `type` and `at` are used: both are filled only if every step above
        // succeeded.
        if (s != NLMEANS_OK)
            return s;
        const int side = at.front().width;
        // Fits in an int, as choiceCropsOf has already refused a stack taller than the largest
        // side.
        const int rows = side * static_cast<int>(at.size());
        nlmeans::Extent extent;
        const auto* data = static_cast<const unsigned char*>(crops);
        if ((s = nlmeans::checkImage(data, crops_stride, side, rows, channels, &extent,
                                     type.bytes)) != NLMEANS_OK)
            return s;
        // The crops as they lie in `crops`: stacked, in the order of nlmeans_choice_crops.
        std::vector<nlmeans::CropRect> stacked;
        // Crop 3 of side 64 lies at y = 192 of the stack, whatever its place in the image. `at`
        // gives the side and the count, `stacked` the places to read from.
        for (std::size_t i = 0; i < at.size(); ++i)
            stacked.push_back(nlmeans::CropRect{0, static_cast<int>(i) * side, side, side});
        // Float crops as the levels the whole call filters.
        std::unique_ptr<std::uint16_t[]> levels;
        nlmeans::ImageView view{data, crops_stride, side, rows, channels, type.bytes};
        // After the conversion the view points at the levels, so `levels` has to live until the
        // choice has been made.
        if (known.sample_type == NLMEANS_SAMPLE_FLOAT32) {
            levels = nlmeans::levelsOf(data, crops_stride, side, rows, channels);
            view = nlmeans::levelsView(levels.get(), side, rows, channels);
        }
        const nlmeans_options& o = known.options;
        const std::optional<nlmeans::JpegCoding> jpeg = nlmeans::jpegCodingOf(known);
        // Reports progress against the height of the image and not of the stack, to match what the
        // host sees in the other calls.
        const std::function<bool()> keepGoing = [&o, height] {
            return o.progress(o.progress_user, 0, height) == 0;
        };
        std::optional<nlmeans::CancelScope> cancellable;
        // As in measuredChoice, keepGoing may be used only when there is a callback, and it must
        // outlive the scope that holds it.
        if (o.progress)
            cancellable.emplace(keepGoing);
        const nlmeans::CalibratedChoice c = nlmeans::calibratedChoice(
            view, stacked, noise_estimate, jpeg ? &*jpeg : nullptr,
            nlmeans::WindowSizes{o.template_size, o.search_size},
            known.rounding == NLMEANS_ROUNDING_NEAREST, nlmeans::threadsFor(o.threads),
            nlmeans::tryLumaChromaFor(known),
            nlmeans::SampleScale{type.levelsPerUnit, type.unitsPer8BitLevel});
        nlmeans_result full = NLMEANS_RESULT_INIT;
        // Only the fields that a choice has are set; the others keep the initial values of the
        // result. The sigma and windows can be given back as fixed settings, so that tiles are
        // filtered with the choice made for the whole image.
        full.report.sigma = c.sigma;
        full.report.estimate = noise_estimate;
        full.report.template_size = c.windows.templateSize;
        full.report.search_size = c.windows.searchSize;
        full.noise = c.noise;
        full.candidates = c.candidates;
        full.sample_pixels = c.samplePixels;
        full.signal_dependent = c.signalDependent ? 1 : 0;
        full.colour_mode = c.lumaChroma ? NLMEANS_COLOUR_LUMA_CHROMA : NLMEANS_COLOUR_JOINT;
        full.chroma_sigma = c.chromaSigma;
        nlmeans::writeResult(full, result);
        return NLMEANS_OK;
    });
}

// The lambda is needed because automaticChoice takes a further argument with a default, and a
// function pointer cannot carry defaults.
NLMEANS_IMAGE_API NLMEANS_REALIGN nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_automatic_choice(double estimate, int channels, int jpeg_quality, int* template_size,
                         int* search_size, double* sigma_factor) {
    // The table of 8-bit images (the one the manual page lists).
    return nlmeans::tableChoice(
        [](double e, int c, int q) { return nlmeans::automaticChoice(e, c, q); }, estimate,
        channels, jpeg_quality, template_size, search_size, sigma_factor);
}

NLMEANS_IMAGE_API NLMEANS_REALIGN nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_temporal_choice(double estimate, int channels, int jpeg_quality, int* template_size,
                        int* search_size, double* sigma_factor) {
    // temporalChoice has exactly the three parameters that tableChoice calls with, so it is passed
    // directly.
    return nlmeans::tableChoice(nlmeans::temporalChoice, estimate, channels, jpeg_quality,
                                template_size, search_size, sigma_factor);
}

NLMEANS_IMAGE_API NLMEANS_REALIGN nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_check_windows(int template_size, int search_size) {
    // The same check that the filtering entries make of their options, so a pair of sizes accepted
    // here is not refused later for its windows.
    return nlmeans::checkWindows(template_size, search_size);
}

// Two macros are needed: the outer one expands its argument before the inner one turns it into
// text. With # applied directly, the message would show the name NLMEANS_MAX_THREADS instead of
// its number.
#define NLMEANS_TEXT(x) NLMEANS_TEXT_OF(x)
#define NLMEANS_TEXT_OF(x) #x

// Takes an int and not the enum, so that any value can be asked about; an unknown one gets a
// message too. The strings are literals, so the caller gets no null pointer and must not free
// them.
NLMEANS_IMAGE_API NLMEANS_REALIGN const char* NLMEANS_IMAGE_CALL
nlmeans_status_message(int status) {
    switch (status) {
    case NLMEANS_OK:
        return "success";
    case NLMEANS_ERROR_NULL_POINTER:
        return "a required pointer is NULL";
    case NLMEANS_ERROR_SIZE:
        return "width and height must be at least 1";
    case NLMEANS_ERROR_CHANNELS:
        return "channels must be 1 (grey), 2 (grey + alpha), 3 (RGB) or 4 (RGBA)";
    case NLMEANS_ERROR_STRIDE:
        return "a row stride is shorter than a row (width * channels samples, in bytes; either "
               "sign)";
    case NLMEANS_ERROR_TOO_LARGE:
        return "the image is too large to address";
    case NLMEANS_ERROR_OVERLAP:
        return "the destination overlaps the source without being the source itself";
    case NLMEANS_ERROR_SIGMA:
        return "sigma must be a finite number (negative: estimate it)";
    case NLMEANS_ERROR_TEMPLATE_SIZE:
        return "template size must be 0 (automatic) or odd, 1 ... " NLMEANS_TEXT(
            NLMEANS_MAX_TEMPLATE_SIZE);
    case NLMEANS_ERROR_SEARCH_SIZE:
        return "search size must be 0 (automatic) or odd, 3 ... " NLMEANS_TEXT(
            NLMEANS_MAX_SEARCH_SIZE);
    case NLMEANS_ERROR_WINDOW_ORDER:
        return "template size must not exceed search size";
    case NLMEANS_ERROR_THREADS:
        return "threads must be 0 (every CPU) ... " NLMEANS_TEXT(NLMEANS_MAX_THREADS);
    case NLMEANS_ERROR_JPEG_QUALITY:
        return "jpeg_quality must be 0 (not a JPEG) ... 100";
    case NLMEANS_ERROR_FRAMES:
        return "frames must be count (1 ... 101) frames, none NULL, with current one of them";
    case NLMEANS_ERROR_CHOICE:
        return "choice must be NLMEANS_CHOICE_MEASURED or NLMEANS_CHOICE_FROM_ESTIMATE";
    case NLMEANS_ERROR_JPEG_TABLES:
        return "jpeg_tables must hold 1 ... 4 tables of steps 1 ... 65535, 1 or 3 components "
               "naming one of them each, and sampling factors 1 ... 4";
    case NLMEANS_ERROR_SAMPLE_TYPE:
        return "sample_type must be NLMEANS_SAMPLE_UINT8, _UINT16 or _FLOAT32, with buffers and "
               "strides of whole samples; a tile's sample_type must be its settings'";
    case NLMEANS_ERROR_COLOUR_MODE:
        return "colour_mode must be an nlmeans_colour_mode and chroma_sigma finite and >= 0";
    case NLMEANS_ERROR_STRUCT_SIZE:
        return "a settings, result or tile struct has a size this library cannot take";
    case NLMEANS_ERROR_STATISTICS:
        return "noise statistics that are malformed, of different images, count a block twice "
               "or miss one, or a buffer too small for them";
    case NLMEANS_ERROR_TILE:
        return "a tile must lie inside its image, and an automatic sigma needs the whole "
               "image's noise estimate";
    case NLMEANS_ERROR_ROUNDING:
        return "rounding must be NLMEANS_ROUNDING_NEAREST or NLMEANS_ROUNDING_TRUNCATE";
    case NLMEANS_ERROR_OUT_OF_MEMORY:
        return "out of memory";
    case NLMEANS_ERROR_CANCELLED:
        return "cancelled";
    case NLMEANS_ERROR_INTERNAL:
        return "internal error";
    default:
        return "unknown status code";
    }
}

NLMEANS_IMAGE_API NLMEANS_REALIGN const char* NLMEANS_IMAGE_CALL nlmeans_version(void) {
    return NLMEANS_IMAGE_VERSION_STRING;
}

NLMEANS_IMAGE_API NLMEANS_REALIGN int NLMEANS_IMAGE_CALL nlmeans_cpu_count(void) {
    try {
        return nlmeans::usableCpuCount();
    } catch (...) {
        // There is no status to report a failure in, and a caller will use the number as a thread
        // count, so the smallest one that works is returned.
        return 1;
    }
}

} // extern "C"
