// main.cpp - the nlmeans command: read, estimate, filter, write, compare, for each input.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "background_read.h"
#include "cleanup_signals.h"
#include "denoise.h"
#include "error.h"
#include "exact_text.h"
#include "exif_block.h"
#include "file_error.h"
#include "image_file.h"
#include "nlmeans_image.h"
#include "options.h"
#include "output_file.h"
#include "peak_memory.h"
#include "progress.h"
#include "psnr.h"
#include "side_by_side.h"
#include "video.h"
#include "y4m_stream.h"

namespace nlm {
namespace {

const char* describe(int channels) {
    static const char* const names[] = {"grey", "grey+alpha", "RGB", "RGBA"};
    return names[channels - 1];
}

void printPsnr(const std::string& name, double db) {
    if (std::isinf(db))
        std::printf("PSNR %s: inf dB (identical)\n", name.c_str());
    else
        std::printf("PSNR %s: %.2f dB\n", name.c_str(), db);
}

double comparedPsnr(const io::Image& clean, const std::string& cleanName, const io::Image& other) {
    std::string mismatch;
    const double db = psnr(clean, other, mismatch);
    if (!mismatch.empty())
        throw FileError(cleanName, "cannot compare: it " + mismatch);
    return db;
}

FilterSettings settingsFor(const Options& o, const io::Image& image, const std::string& input) {
    FilterSettings s;
    s.sigma = o.sigma;
    s.templateSize = o.templateSize;
    s.searchSize = o.searchSize;
    s.threads = o.threads;
    s.jpegQuality = image.jpegQuality;
    s.jpegTables = image.jpegTables;
    s.truncate = o.truncate;
    s.tableChoice = o.tableChoice;
    s.colourMode = o.colourMode;
    s.chromaSigma = o.chromaSigma;
    if (o.verbose) {
        const std::string jpeg =
            image.jpegQuality ? ", JPEG quality " + std::to_string(image.jpegQuality) : "";
        std::fprintf(stderr, "%s: %dx%d %s%s\n", input.c_str(), image.width, image.height,
                     describe(image.channels), jpeg.c_str());
    }
    return s;
}

void printChoice(const std::string& input, bool autoSigma, const FilterReport& r) {
    if (autoSigma)
        std::fprintf(stderr, "%s: estimated noise sigma %.2f\n", input.c_str(), r.estimate);
    if (r.candidates)
        std::fprintf(stderr,
                     "%s: measured choice: %d settings tried on %d pixels of sample crops in "
                     "%.2f s, assuming noise %.2f%s\n",
                     input.c_str(), r.candidates, r.samplePixels, r.choiceSeconds, r.noise,
                     r.signalDependent       ? " (its mean: it grows with the signal)"
                     : r.noise != r.estimate ? " (before JPEG compression)"
                                             : "");
    else if (autoSigma && r.noise > 0.0 && r.noise != r.estimate)
        std::fprintf(stderr, "%s: assuming noise %.2f (before JPEG compression)\n", input.c_str(),
                     r.noise);
    const std::string colour = r.colourMode == NLMEANS_COLOUR_LUMA_CHROMA
                                   ? ", luma-chroma with chroma sigma " + exactText(r.chromaSigma)
                                   : "";
    std::fprintf(stderr, "%s: sigma %s%s, template %d, search %d, %d band%s on %d thread%s\n",
                 input.c_str(), exactText(r.sigma).c_str(), colour.c_str(), r.templateSize,
                 r.searchSize, r.bands, r.bands == 1 ? "" : "s", r.threads,
                 r.threads == 1 ? "" : "s");
}

// PNG compression on as many threads as the filter. A JPEG from a JPEG follows the source
// where the options are silent, as ImageMagick does.
io::WriteOptions writeOptionsFor(const Options& o, const io::Image& source) {
    io::WriteOptions w;
    const bool fromJpeg = source.jpegQuality > 0;
    w.jpegQuality = o.quality ? o.quality : fromJpeg ? source.jpegQuality : io::kDefaultJpegQuality;
    w.jpegSampling = o.subsampling.known() ? o.subsampling
                     : fromJpeg            ? source.jpegSampling
                                           : io::ChromaSampling{};
    w.jpegProgressive = o.progressive || source.jpegProgressive;
    w.png.level = o.pngLevel;
    w.png.threads = o.threads ? o.threads : nlmeans_cpu_count();
    return w;
}

io::ReadLimits readLimitsFor(const Options& o) {
    io::ReadLimits limits;
    limits.maxPixels = o.maxPixels;
    limits.boundArithmeticJpegBySize = !o.maxPixelsGiven;
    return limits;
}

// OUTPUT '-' is written in the --format format, PNG unless given.
io::ImageFormat standardOutputFormat(const Options& o) {
    return o.outputFormat == io::ImageFormat::unknown ? io::ImageFormat::png : o.outputFormat;
}

// The library's message, with the option that changes the limit it met.
std::string messageOf(const io::Error& e) {
    switch (e.code()) {
    case io::ErrorCode::overPixelLimit:
        return std::string(e.what()) + " (raise it with --max-pixels)";
    case io::ErrorCode::overFileSizeLimit:
        return std::string(e.what()) + " (raise the limit with --max-pixels)";
    case io::ErrorCode::overSizeBudget:
        return std::string(e.what()) + " (give --max-pixels to accept it)";
    default:
        return e.what();
    }
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A task on a thread of its own, joined when this goes out of scope; nothing if no thread can be
// started (the task's work is then done later, where it is needed).
class AlongsideTask {
  public:
    explicit AlongsideTask(void (*task)()) {
        if (!task)
            return;
        try {
            thread_ = std::thread(task);
        } catch (const std::system_error&) {
        }
    }
    ~AlongsideTask() {
        if (thread_.joinable())
            thread_.join();
    }
    AlongsideTask(const AlongsideTask&) = delete;
    AlongsideTask& operator=(const AlongsideTask&) = delete;

  private:
    std::thread thread_;
};

// One INPUT to one OUTPUT. Throws io::Error or FileError for anything wrong with a file. INPUT is
// decoded on a thread of its own while the filter starts on the rows that are there (once it knows
// sigma: an estimate needs the whole image), and the rows of the result go to OUTPUT's writer
// as soon as the filter has finished them, so the file is written while the filter goes on.
void processOne(const Options& o, const std::string& input, const std::string& output) {
    if (io::hasY4mExtension(output))
        throw FileError(output, "y4m is written only from a y4m INPUT");
    if (o.temporal > 0)
        throw FileError(io::displayName(input, false),
                        "--temporal works on y4m streams, not on images");
    const io::ReadLimits limits = readLimitsFor(o);
    io::BackgroundRead read(input, limits);
    // An automatic sigma estimates the noise once the image is decoded; the estimate's
    // calibration can be made before, while the decoder works.
    AlongsideTask calibration(o.sigma == NLMEANS_SIGMA_AUTO ? calibrateNoiseEstimate : nullptr);
    io::Image clean;
    if (!o.compare.empty()) { // checked before the long part, not after it
        clean = io::readImage(o.compare, limits);
        comparedPsnr(clean, o.compare, read.complete());
    }
    const io::Image& image = read.sized();
    FilterSettings s = settingsFor(o, image, input);
    s.sourceRows = [&read] { return read.rowsReady(); };

    io::Image result(image.width, image.height, image.channels, image.bitDepth);
    FilterReport report;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(result.rowBytes());
    // The output's depth: --depth, else the input's; JPEG holds 8-bit samples.
    const io::ImageFormat format =
        output == "-" ? standardOutputFormat(o) : io::writableFormat(output, output);
    // PNG holds at most 16 bits; a float TIFF input keeps its floats in TIFF.
    const int depth = format == io::ImageFormat::jpeg  ? 8
                      : o.depth                        ? o.depth
                      : format == io::ImageFormat::png ? std::min(image.bitDepth, 16)
                                                       : image.bitDepth;
    // The writer starts once the first rows are ready; a PNG's metadata may follow its pixels.
    const auto header = [&] {
        const io::Image& whole = read.complete();
        io::copyMetadata(whole, result);
        io::ImageHeader h = io::headerOf(result);
        h.bitDepth = depth;
        return h;
    };
    // Rows at the output's depth, when it is not the filter's.
    auto writeAtDepth = [&](io::RowWriter& writer, int first, int count) {
        const std::uint8_t* rows = result.pixels.data() + first * stride;
        if (depth == result.bitDepth)
            return writer.writeRows(rows, stride, count);
        io::Image part(result.width, count, result.channels, result.bitDepth);
        std::copy_n(rows, part.pixels.size(), part.pixels.begin());
        const io::Image converted = io::withBitDepth(part, depth);
        writer.writeRows(converted.pixels.data(), static_cast<std::ptrdiff_t>(converted.rowBytes()),
                         count);
    };
    const Clock::time_point filterStart = Clock::now();
    double filterSeconds = 0.0;
    bool alphaDropped = false;
    {
        ProgressBar bar(std::filesystem::path(input).filename().string(),
                        !o.quiet && stderrIsTerminal());
        alphaDropped = writeImageRows(
            output, image.channels, header, writeOptionsFor(o, image), standardOutputFormat(o),
            [&](io::RowWriter& writer) {
                int written = 0;
                try {
                    denoiseInto(
                        image, result, s,
                        [&](int rows) {
                            bar.update(static_cast<double>(rows) / image.height);
                            if (rows > written) {
                                writeAtDepth(writer, written, rows - written);
                                written = rows;
                            }
                        },
                        &report);
                } catch (...) {
                    read.complete(); // a failed read stops the filter: report the read's error
                    throw;
                }
                filterSeconds = secondsSince(filterStart);
            });
    }
    read.complete();
    const double writeTail = secondsSince(filterStart) - filterSeconds;
    filterSeconds -= report.estimateSeconds;
    if (o.verbose) {
        printChoice(input, o.sigma == NLMEANS_SIGMA_AUTO, report);
        std::fprintf(stderr,
                     "%s: read %.2f s, estimate %.2f s, filter %.2f s (reading and writing "
                     "alongside), write %.2f s after it; peak memory %.0f MiB\n",
                     input.c_str(), read.seconds(), report.estimateSeconds, filterSeconds,
                     writeTail, peakMemoryMiB());
    }
    if (image.bytesAfterImage && !o.quiet)
        std::fprintf(stderr,
                     "nlmeans: warning: %s: %llu bytes after the image's end%s are not read and "
                     "not kept\n",
                     io::displayName(input, false).c_str(),
                     static_cast<unsigned long long>(image.bytesAfterImage),
                     image.imagesAfterAnnounced ? " (the images its MPF index lists)" : "");
    std::string exifWhy;
    if (!image.exifDropped.empty() && !o.quiet)
        std::fprintf(stderr, "nlmeans: warning: %s: %s\n", io::displayName(input, false).c_str(),
                     image.exifDropped.c_str());
    else if (format == io::ImageFormat::tiff && !image.exif.empty() && !o.quiet &&
             !io::parseExifBlock(image.exif, exifWhy))
        std::fprintf(stderr, "nlmeans: warning: %s: Exif block damaged (%s): not kept\n",
                     io::displayName(input, false).c_str(), exifWhy.c_str());
    if (alphaDropped && !o.quiet)
        std::fprintf(stderr, "nlmeans: warning: %s: JPEG has no alpha channel, alpha dropped\n",
                     output.c_str());
    if (!o.sideBySide.empty()) {
        io::Image pair = sideBySide(image, result);
        if (io::writableFormat(o.sideBySide, o.sideBySide) == io::ImageFormat::jpeg)
            pair = io::withBitDepth(pair, 8);
        else if (pair.bitDepth == 32 &&
                 io::writableFormat(o.sideBySide, o.sideBySide) == io::ImageFormat::png)
            pair = io::withBitDepth(pair, 16);
        pair.icc = image.icc;
        writeImage(o.sideBySide, pair, writeOptionsFor(o, io::Image()));
    }
    if (!o.compare.empty()) {
        printPsnr(input, comparedPsnr(clean, o.compare, image));
        printPsnr(output, comparedPsnr(clean, o.compare, io::readImage(output, limits)));
        std::fflush(stdout);
    }
}

// The refusals that need the file system, made before any long work starts. Returns false
// after printing the reason.
bool prepareFiles(const Options& o) {
    for (const std::string& output : o.outputs)
        if (output == "-" && standardOutputIsTerminal()) {
            std::fprintf(stderr, "nlmeans: standard output is a terminal; redirect it to a "
                                 "file or a pipe (OUTPUT '-' writes image data)\n");
            return false;
        }
    if (o.outputDir.empty() || o.overwriteInputs)
        return true;
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
        std::error_code ec;
        if (std::filesystem::equivalent(o.inputs[i], o.outputs[i], ec)) {
            std::fprintf(stderr,
                         "nlmeans: %s: --output-dir would overwrite this INPUT (give "
                         "--overwrite to allow it)\n",
                         o.inputs[i].c_str());
            return false;
        }
    }
    return true;
}

int run(const Options& o) {
    if (!prepareFiles(o))
        return 1;
    if (!o.outputDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(o.outputDir, ec);
        if (!std::filesystem::is_directory(o.outputDir)) {
            std::fprintf(stderr, "nlmeans: %s: cannot create directory: %s\n", o.outputDir.c_str(),
                         ec ? ec.message().c_str() : "not a directory");
            return 1;
        }
    }
    int status = 0;
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
        actOnHeldSignal(); // one that came after the previous OUTPUT was in place
        try {
            if (isY4mInput(o.inputs[i]))
                processY4m(o, o.inputs[i], o.outputs[i]);
            else
                processOne(o, o.inputs[i], o.outputs[i]);
        } catch (const io::Error& e) {
            std::fprintf(stderr, "nlmeans: %s\n", messageOf(e).c_str());
            status = 1;
        } catch (const FileError& e) {
            std::fprintf(stderr, "nlmeans: %s\n", e.what());
            status = 1;
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "nlmeans: %s: out of memory\n", o.inputs[i].c_str());
            status = 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "nlmeans: %s: %s\n", o.inputs[i].c_str(), e.what());
            status = 1;
        }
    }
    return status;
}

} // namespace
} // namespace nlm

int main(int argc, char** argv) {
    nlm::Options options;
    try {
        options = nlm::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const nlm::OptionError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    if (options.help) {
        std::fputs(nlm::usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("nlmeans %s\n", nlmeans_version());
        return 0;
    }
    nlm::takeCleanupSignals(); // before the first thread, which inherits the blocked signals
    return nlm::run(options);
}
