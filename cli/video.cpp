// video.cpp - the y4m path of the command: strengths chosen once per stream, three threads
// (read, filter, write) joined by short queues.
#include "video.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <limits>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "denoise.h"
#include "error.h"
#include "exact_text.h"
#include "file_error.h"
#include "frame_queue.h"
#include "image_file.h"
#include "input_peek.h"
#include "nlmeans_image.h"
#include "output_file.h"
#include "peak_memory.h"
#include "y4m_reader.h"
#include "y4m_writer.h"

namespace nlm {
namespace {

// Frames decoded ahead of the filter and waiting to be written: enough to keep the reader and
// the writer busy while a frame is filtered, few enough that memory stays a few frames.
constexpr std::size_t kFramesAhead = 2;
constexpr std::size_t kFramesBehind = 2;

// The strength and windows of one kind of plane (luma or chroma). The estimate and sigma are
// in 8-bit levels, as --sigma is, whatever the stream's depth; `levels` is the sigma the
// filter takes, in the stream's own levels.
struct PlaneStrength {
    bool automatic = false;
    double estimate = 0.0; // the noise estimate an automatic sigma came from
    double sigma = 0.0;
    double levels = 0.0;
    int templateSize = 0, searchSize = 0;
};

// A stream's sample levels per 8-bit level: 1 for 8-bit streams, 1023 / 255 for 10-bit ones.
double levelScale(const io::Y4mHeader& h) {
    return static_cast<double>((1 << h.bitDepth) - 1) / 255.0;
}

int sampleTypeOf(const io::Y4mHeader& h) {
    return h.bitDepth > 8 ? NLMEANS_SAMPLE_UINT16 : NLMEANS_SAMPLE_UINT8;
}

// y4m's two-byte samples are little-endian; the library takes the machine's order.
bool bigEndianHost() {
    const std::uint16_t one = 1;
    std::uint8_t first;
    std::memcpy(&first, &one, 1);
    return first == 0;
}

void swapSampleBytes(std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i + 1 < count; i += 2)
        std::swap(bytes[i], bytes[i + 1]);
}

// The sigma in 8-bit levels that a stream of `scale` levels per 8-bit level filters at `levels`:
// a double s with s x scale == levels, so that s, printed exactly and given back, filters at
// the same strength. Such an s lies within a few doubles of levels / scale for all but a few
// in a thousand strengths; for those, the nearest (whose scaling differs in the last bit).
double eightBitSigmaOf(double levels, double scale) {
    const double near = levels / scale;
    double up = near, down = near;
    for (int step = 0; step <= 4; ++step) {
        if (up * scale == levels)
            return up;
        if (down * scale == levels)
            return down;
        up = std::nextafter(up, std::numeric_limits<double>::infinity());
        down = std::nextafter(down, -std::numeric_limits<double>::infinity());
    }
    return near;
}

// The library's choice for a grey image, or for a grey frame searched with its neighbours
// (temporal): from the estimate (in the stream's levels) when automatic, from sigma (8-bit
// levels) when given; a window given on the command line replaces the chosen one, as for still
// images. An automatic sigma is the factor times the estimate in the stream's levels, as the
// library forms it for an image of those samples; the sigma printed for it, in 8-bit levels,
// is one whose scaling to the stream's levels (as a given one is scaled) is that strength.
PlaneStrength strengthFor(double sigma, double estimate, double scale, bool temporal,
                          const Options& o) {
    PlaneStrength p;
    int t = 0, s = 0;
    double factor = 0.0;
    const auto choose = temporal ? nlmeans_temporal_choice : nlmeans_automatic_choice;
    if (sigma < 0.0) {
        p.automatic = true;
        p.estimate = estimate / scale;
        choose(p.estimate, 1, 0, &t, &s, &factor);
        p.sigma = eightBitSigmaOf(factor * estimate, scale);
    } else {
        choose(sigma, 1, 0, &t, &s, &factor);
        p.sigma = sigma;
    }
    p.levels = p.sigma * scale;
    p.templateSize = o.templateSize ? o.templateSize : t;
    p.searchSize = o.searchSize ? o.searchSize : s;
    if (!o.templateSize && p.templateSize > p.searchSize)
        p.templateSize = p.searchSize;
    if (!o.searchSize && p.searchSize < p.templateSize)
        p.searchSize = p.templateSize;
    return p;
}

struct StreamStrengths {
    PlaneStrength luma, chroma;
};

// The samples of a 9- to 15-bit plane as 16-bit levels, round(v x 65535 / top) with top the
// stream's largest level (2^bits - 1; larger values, which such a stream should not hold, read
// as top). The estimate leaves out the blocks that touch a clipped sample, 0 or the type's
// largest: read as they are, the samples of a 10-bit picture blown out at 1023 would look like
// perfectly flat blocks and pull the estimate towards 0.
std::vector<std::uint16_t> asSixteenBitLevels(const io::Y4mHeader& h, const std::uint8_t* samples,
                                              const io::Y4mPlane& p) {
    const std::uint32_t top = (1u << h.bitDepth) - 1;
    std::vector<std::uint16_t> out(static_cast<std::size_t>(p.width) * p.height);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::uint16_t v;
        std::memcpy(&v, samples + 2 * i, 2);
        out[i] =
            static_cast<std::uint16_t>((std::min<std::uint32_t>(v, top) * 65535u + top / 2) / top);
    }
    return out;
}

// The estimate of a plane of frames[current], in the stream's levels: from that frame alone, or,
// searched with others, from it and its neighbours as the image library estimates a frame.
// Called on frames already in the machine's byte order. A stream of 9 to 15 bits is estimated
// as the same pictures at 16 bits (see asSixteenBitLevels), so that its automatic strengths
// follow its own top level as a 16-bit stream's follow 65535.
double planeEstimate(const io::Y4mHeader& h, const std::vector<const io::Y4mFrame*>& frames,
                     int current, std::size_t plane, int threads) {
    const io::Y4mPlane& p = h.planes[plane];
    std::vector<const std::uint8_t*> planes;
    for (const io::Y4mFrame* f : frames)
        planes.push_back(f->samples.data() + p.offset);
    if (h.bitDepth > 8 && h.bitDepth < 16) {
        std::vector<std::vector<std::uint16_t>> levels;
        std::vector<const std::uint8_t*> levelPlanes;
        levels.reserve(planes.size());
        for (const std::uint8_t* samples : planes) {
            levels.push_back(asSixteenBitLevels(h, samples, p));
            levelPlanes.push_back(reinterpret_cast<const std::uint8_t*>(levels.back().data()));
        }
        const double sigma16 =
            estimateFrameNoiseSigma(levelPlanes, current, static_cast<std::ptrdiff_t>(p.width) * 2,
                                    p.width, p.height, 1, threads, NLMEANS_SAMPLE_UINT16);
        return sigma16 * levelScale(h) / 65535.0 * 255.0;
    }
    return estimateFrameNoiseSigma(planes, current, static_cast<std::ptrdiff_t>(p.stride()),
                                   p.width, p.height, 1, threads, sampleTypeOf(h));
}

// Luma from --sigma or the luma plane's estimate; chroma from --chroma-sigma ('sigma': luma's)
// or the mean of the two chroma planes' estimates, for frames[current] searched with the
// others (one frame: alone).
StreamStrengths strengthsFrom(const Options& o, const io::Y4mHeader& h,
                              const std::vector<const io::Y4mFrame*>& frames, int current) {
    StreamStrengths s;
    const double scale = levelScale(h);
    const bool autoLuma = o.sigma < 0.0;
    const bool temporal = frames.size() > 1;
    const auto estimate = [&](std::size_t plane) {
        return planeEstimate(h, frames, current, plane, o.threads);
    };
    s.luma = strengthFor(o.sigma, autoLuma ? estimate(0) : 0.0, scale, temporal, o);
    const bool hasChroma = h.planes.size() >= 3;
    if (hasChroma && o.chromaSigmaGiven && o.chromaSigma > 0.0) {
        s.chroma = strengthFor(o.chromaSigma, 0.0, scale, temporal, o);
    } else if (hasChroma && o.chromaSigmaGiven) {
        // Luma's strength, the windows of that sigma given.
        s.chroma = strengthFor(s.luma.sigma, 0.0, scale, temporal, o);
    } else if (hasChroma) {
        s.chroma =
            strengthFor(NLMEANS_SIGMA_AUTO, (estimate(1) + estimate(2)) / 2.0, scale, temporal, o);
    }
    return s;
}

void printStrengths(const std::string& input, long frame, const StreamStrengths& s,
                    bool hasChroma) {
    const auto print = [&](const char* what, const PlaneStrength& p) {
        char estimate[64] = "";
        if (p.automatic)
            std::snprintf(estimate, sizeof estimate, " (estimated noise %.2f)", p.estimate);
        std::fprintf(stderr, "%s: from frame %ld, %s sigma %s%s, template %d, search %d\n",
                     input.c_str(), frame + 1, what, exactText(p.sigma).c_str(), estimate,
                     p.templateSize, p.searchSize);
    };
    print("luma", s.luma);
    if (hasChroma)
        print("chroma", s.chroma);
}

FilterSettings settingsOf(const PlaneStrength& p, const Options& o, const io::Y4mHeader& h) {
    FilterSettings s;
    s.sigma = p.levels;
    s.sampleType = sampleTypeOf(h);
    s.templateSize = p.templateSize;
    s.searchSize = p.searchSize;
    s.threads = o.threads;
    s.truncate = o.truncate;
    return s;
}

// The threads of each plane when a frame's planes are filtered at once: shares of `threads` in
// proportion to the planes' pixels, at least one each, the first plane (luma) taking what the
// rounding leaves. False, with no shares, when there are fewer threads than planes: then the
// planes go one after another, each with every thread.
bool threadShares(const std::vector<std::size_t>& pixels, int threads, int* shares) {
    const int planes = static_cast<int>(pixels.size());
    if (planes < 2 || threads < planes)
        return false;
    std::size_t total = 0;
    for (std::size_t n : pixels)
        total += n;
    int rest = threads;
    for (int i = 1; i < planes; ++i) {
        const double share = static_cast<double>(threads) * static_cast<double>(pixels[i]) /
                             static_cast<double>(total);
        shares[i] = std::max(1, static_cast<int>(share));
        rest -= shares[i];
    }
    shares[0] = std::max(1, rest);
    return true;
}

// Each luma and chroma plane of frames[current] filtered as a grey image of its own, searching
// that plane of every frame given (one frame: the single-image filter); alpha copied. Two-byte
// samples are in the machine's order here (see toHostOrder). With threads enough, the planes
// are filtered at once, each with its share of them: a small chroma plane cut into as many
// bands as the whole machine has threads would spend much of its time starting bands, and
// filtering the planes one after another leaves threads idle at the end of each. The bytes
// are the same whatever the threads.
void denoiseFrame(const io::Y4mHeader& h, const std::vector<const io::Y4mFrame*>& frames,
                  int current, io::Y4mFrame& out, const StreamStrengths& strengths,
                  const Options& o) {
    const io::Y4mFrame& in = *frames[static_cast<std::size_t>(current)];
    out.parameters = in.parameters;
    out.samples.resize(in.samples.size());
    std::vector<std::size_t> filtered, pixels;
    for (std::size_t i = 0; i < h.planes.size(); ++i) {
        const io::Y4mPlane& p = h.planes[i];
        if (h.planeKind(i) == 2) {
            std::memcpy(out.samples.data() + p.offset, in.samples.data() + p.offset, p.bytes());
            continue;
        }
        filtered.push_back(i);
        pixels.push_back(static_cast<std::size_t>(p.width) * p.height);
    }
    const auto filterPlane = [&](std::size_t i, int threads) {
        const io::Y4mPlane& p = h.planes[i];
        const std::uint8_t* src = in.samples.data() + p.offset;
        std::uint8_t* dst = out.samples.data() + p.offset;
        FilterSettings s =
            settingsOf(h.planeKind(i) == 0 ? strengths.luma : strengths.chroma, o, h);
        s.threads = threads;
        const auto stride = static_cast<std::ptrdiff_t>(p.stride());
        if (frames.size() == 1 && o.temporal == 0) {
            denoisePixels(src, dst, stride, p.width, p.height, 1, s, {});
            return;
        }
        std::vector<const std::uint8_t*> planes;
        for (const io::Y4mFrame* f : frames)
            planes.push_back(f->samples.data() + p.offset);
        denoiseFramePixels(planes, current, dst, stride, p.width, p.height, 1, s);
    };
    int shares[4] = {}; // a stream has at most four planes
    if (!threadShares(pixels, o.threads > 0 ? o.threads : nlmeans_cpu_count(), shares)) {
        for (std::size_t i : filtered)
            filterPlane(i, o.threads);
        return;
    }
    // The first plane on this thread, the others on threads of their own; the first error
    // (in plane order) is the frame's.
    std::vector<std::exception_ptr> errors(filtered.size());
    std::vector<std::thread> others;
    try {
        for (std::size_t j = 1; j < filtered.size(); ++j)
            others.emplace_back([&, j] {
                try {
                    filterPlane(filtered[j], shares[j]);
                } catch (...) {
                    errors[j] = std::current_exception();
                }
            });
    } catch (...) {
        errors[0] = std::current_exception(); // a thread that could not start
    }
    if (!errors[0]) {
        try {
            filterPlane(filtered[0], shares[0]);
        } catch (...) {
            errors[0] = std::current_exception();
        }
    }
    for (std::thread& t : others)
        t.join();
    for (const std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
}

// A frame's two-byte samples between the stream's order and the machine's (the same on
// little-endian machines, where this does nothing).
void toHostOrder(const io::Y4mHeader& h, io::Y4mFrame& f) {
    if (h.bitDepth > 8 && bigEndianHost())
        swapSampleBytes(f.samples.data(), f.samples.size());
}

// The input's error with the frames that were kept.
io::Error withFramesKept(const io::Error& e, long frames) {
    std::string reason = e.what();
    reason.erase(0, e.file().size() + 2);
    return io::Error(e.code(), e.file(),
                     reason + (frames == 1 ? std::string(" (the frame before it is written)")
                                           : " (the " + std::to_string(frames) +
                                                 " frames before it are written)"));
}

// Stops and joins a thread on every way out of a scope.
struct Joined {
    std::thread& thread;
    std::function<void()> stop;
    ~Joined() {
        stop();
        if (thread.joinable())
            thread.join();
    }
};

} // namespace

bool isY4mInput(const std::string& input) {
    if (input == "-")
        return ::isatty(STDIN_FILENO) != 1 &&
               io::looksLikeY4m(io::peekInput(input, io::kY4mSignatureSize));
    if (io::hasY4mExtension(input))
        return true;
    try {
        return io::looksLikeY4m(io::peekInput(input, io::kY4mSignatureSize));
    } catch (const io::Error&) {
        return false; // the image reader says what is wrong with it
    }
}

void processY4m(const Options& o, const std::string& input, const std::string& output) {
    if (!o.compare.empty() || !o.sideBySide.empty())
        throw FileError(io::displayName(input, false),
                        std::string(o.compare.empty() ? "--side-by-side" : "--compare") +
                            " works on images, not on y4m streams");
    if (output != "-" && !io::hasY4mExtension(output))
        throw FileError(output, "a y4m INPUT is written as y4m: name OUTPUT *.y4m or '-'");
    io::ReadLimits limits;
    limits.maxPixels = o.maxPixels;
    io::Y4mReader reader(input, limits);
    const io::Y4mHeader& header = reader.header();
    const bool hasChroma = header.planes.size() >= 3;
    if (o.verbose)
        std::fprintf(stderr, "%s: y4m %dx%d C%s, %d-bit%s\n", input.c_str(), header.width,
                     header.height, header.colourSpace.c_str(), header.bitDepth,
                     header.bitDepth > 8 ? " (strengths below in 8-bit levels)" : "");

    FrameQueue<io::Y4mFrame> toFilter(kFramesAhead), toWrite(kFramesBehind);
    std::exception_ptr readError;
    std::thread readThread([&] {
        try {
            for (;;) {
                io::Y4mFrame frame;
                if (!reader.readFrame(frame) || !toFilter.push(std::move(frame)))
                    break;
            }
        } catch (...) {
            readError = std::current_exception();
        }
        toFilter.finish();
    });
    const Joined joinReader{readThread, [&] { toFilter.abandon(); }};

    const auto start = std::chrono::steady_clock::now();
    long frames = 0;
    const std::string outName = io::displayName(output, true);
    writeOutput(output, [&](std::FILE* file) {
        io::Y4mWriter writer(file, header, outName);
        std::exception_ptr writeError;
        std::thread writeThread([&] {
            try {
                while (std::optional<io::Y4mFrame> frame = toWrite.pop())
                    writer.writeFrame(frame->parameters, frame->samples.data());
            } catch (...) {
                writeError = std::current_exception();
                toWrite.abandon();
                toFilter.abandon();
            }
        });
        const Joined joinWriter{writeThread, [&] { toWrite.finish(); }};
        StreamStrengths strengths;
        // Frames first ... first + window.size() - 1 of the stream: those the frame filtered
        // next searches, and those that came before it is filtered.
        std::deque<io::Y4mFrame> window;
        long first = 0, received = 0;
        bool stopped = false;
        // Filters frame `frames` (all of its temporal window is in `window`) and hands it on.
        const auto filterNext = [&] {
            const long from = std::max(first, frames - o.temporal);
            const long to = std::min(received - 1, frames + o.temporal);
            std::vector<const io::Y4mFrame*> neighbours;
            for (long t = from; t <= to; ++t)
                neighbours.push_back(&window[static_cast<std::size_t>(t - first)]);
            if (frames == 0 || (o.reestimate > 0 && frames % o.reestimate == 0)) {
                // The estimate and the temporal choice when this frame is searched with others,
                // as the image library makes them for a frame and its neighbours.
                strengths = strengthsFrom(o, header, neighbours, static_cast<int>(frames - from));
                if (o.verbose && (frames == 0 || o.sigma < 0.0 || !o.chromaSigmaGiven))
                    printStrengths(input, frames, strengths, hasChroma);
            }
            io::Y4mFrame out;
            denoiseFrame(header, neighbours, static_cast<int>(frames - from), out, strengths, o);
            toHostOrder(header, out);
            if (!toWrite.push(std::move(out)))
                stopped = true;
            ++frames;
            while (first < frames - o.temporal) {
                window.pop_front();
                ++first;
            }
        };
        try {
            while (!stopped) {
                std::optional<io::Y4mFrame> frame = toFilter.pop();
                if (!frame)
                    break;
                toHostOrder(header, *frame);
                window.push_back(std::move(*frame));
                ++received;
                if (received > frames + o.temporal)
                    filterNext();
            }
            while (!stopped && frames < received)
                filterNext();
        } catch (...) {
            toWrite.abandon();
            throw;
        }
        toWrite.finish();
        writeThread.join();
        if (writeError)
            std::rethrow_exception(writeError);
        return true;
    });
    readThread.join();
    if (o.verbose) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "%s: %ld frame%s in %.2f s (%.1f frames/s); peak memory %.0f MiB\n",
                     input.c_str(), frames, frames == 1 ? "" : "s", seconds,
                     seconds > 0.0 ? frames / seconds : 0.0, peakMemoryMiB());
    }
    if (readError) {
        try {
            std::rethrow_exception(readError);
        } catch (const io::Error& e) {
            throw withFramesKept(e, frames);
        }
    }
}

} // namespace nlm
