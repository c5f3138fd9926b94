// y4m_fuzzer.cpp - stream bytes through the y4m reader, the command's plane filter and the
// writer. Every failure must be an io::Error; a frame must hold exactly the bytes its header
// promised; the frames written back must read back unchanged; memory stays within the limit
// whatever the header claims. Small streams (8 to 16 bits) also go through the temporal filter
// (each plane of each frame searched with its neighbours, the window shrunk at the ends,
// windows and strength picked by the stream's last byte), which must equal the plain temporal
// reference.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "denoise.h"
#include "error.h"
#include "nlmeans_image.h"
#include "reference_temporal.h"
#include "y4m_reader.h"
#include "y4m_writer.h"

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "y4m_fuzzer: %s\n", what);
    std::abort();
}

constexpr std::uint64_t kMaxPixels = 1u << 20;
constexpr std::size_t kMaxFilteredPixels = 4096; // larger frames are read and written only
constexpr int kMaxFrames = 8;
// The reference visits every candidate of every frame from scratch: keep its cost small.
constexpr std::size_t kMaxTemporalPixels = 1024;

struct Stream {
    nlm::io::Y4mHeader header;
    std::vector<nlm::io::Y4mFrame> frames;
};

// Reads up to kMaxFrames frames; false if the stream is refused before its header is read.
bool readStream(std::FILE* file, Stream& s) {
    nlm::io::ReadLimits limits;
    limits.maxPixels = kMaxPixels;
    try {
        nlm::io::Y4mReader reader(file, "input", limits);
        s.header = reader.header();
        nlm::io::Y4mFrame frame;
        while (static_cast<int>(s.frames.size()) < kMaxFrames && reader.readFrame(frame)) {
            if (frame.samples.size() != s.header.frameBytes())
                fault("a frame does not hold the bytes its header promised");
            s.frames.push_back(frame);
        }
    } catch (const nlm::io::Error&) {
        return !s.header.planes.empty();
    }
    return true;
}

bool bigEndianHost() {
    const std::uint16_t one = 1;
    std::uint8_t first;
    std::memcpy(&first, &one, 1);
    return first == 0;
}

// Plane p of a frame as the reference's grey image (two-byte samples in the machine's order,
// as the reader leaves them on a little-endian machine).
nlmeans_reference::Image planeImage(const nlm::io::Y4mPlane& p, const nlm::io::Y4mFrame& f) {
    nlmeans_reference::Image img{p.height, p.width, 1, {}};
    const auto* first = f.samples.data() + p.offset;
    img.bytes.assign(first, first + p.bytes());
    return img;
}

nlmeans_reference::Image16 planeImage16(const nlm::io::Y4mPlane& p, const nlm::io::Y4mFrame& f) {
    nlmeans_reference::Image16 img{p.height, p.width, 1, {}};
    img.samples.resize(static_cast<std::size_t>(p.width) * p.height);
    std::memcpy(img.samples.data(), f.samples.data() + p.offset, p.bytes());
    return img;
}

// The reference's bytes of plane p of frame `current` of `frames`.
std::vector<std::uint8_t> referencePlane(const nlm::io::Y4mHeader& h, const nlm::io::Y4mPlane& p,
                                         const std::vector<const nlm::io::Y4mFrame*>& frames,
                                         int current, const nlm::FilterSettings& s) {
    if (h.bitDepth == 8) {
        std::vector<nlmeans_reference::Image> planes;
        for (const nlm::io::Y4mFrame* f : frames)
            planes.push_back(planeImage(p, *f));
        return nlmeans_reference::temporalResult(planes, current, s.templateSize, s.searchSize,
                                                 s.sigma, !s.truncate)
            .bytes;
    }
    std::vector<nlmeans_reference::Image16> planes;
    for (const nlm::io::Y4mFrame* f : frames)
        planes.push_back(planeImage16(p, *f));
    const nlmeans_reference::Image16 r = nlmeans_reference::temporalResult16(
        planes, current, s.templateSize, s.searchSize, s.sigma, !s.truncate);
    std::vector<std::uint8_t> bytes(p.bytes());
    std::memcpy(bytes.data(), r.samples.data(), bytes.size());
    return bytes;
}

// Every plane of every frame through the command's temporal call, against the reference.
void checkTemporal(const Stream& s, std::uint8_t pick) {
    const nlm::io::Y4mHeader& h = s.header;
    const int radius = 1 + (pick & 1);
    nlm::FilterSettings settings;
    settings.templateSize = pick & 2 ? 3 : 1;
    settings.searchSize = pick & 4 ? 5 : 3;
    settings.truncate = (pick & 8) != 0;
    settings.threads = 1 + (pick >> 7);
    // In the stream's levels: 4 ... 25 8-bit levels.
    settings.sigma = (4.0 + 3.0 * ((pick >> 4) & 7)) * ((1 << h.bitDepth) - 1) / 255.0;
    settings.sampleType = h.bitDepth > 8 ? NLMEANS_SAMPLE_UINT16 : NLMEANS_SAMPLE_UINT8;
    const int count = static_cast<int>(s.frames.size());
    for (const nlm::io::Y4mPlane& p : h.planes)
        for (int t = 0; t < count; ++t) {
            const int from = t > radius ? t - radius : 0;
            const int to = t + radius < count ? t + radius : count - 1;
            std::vector<const std::uint8_t*> window;
            std::vector<const nlm::io::Y4mFrame*> frames;
            for (int f = from; f <= to; ++f) {
                window.push_back(s.frames[f].samples.data() + p.offset);
                frames.push_back(&s.frames[f]);
            }
            std::vector<std::uint8_t> out(p.bytes());
            nlm::denoiseFramePixels(window, t - from, out.data(),
                                    static_cast<std::ptrdiff_t>(p.stride()), p.width, p.height, 1,
                                    settings, nullptr);
            if (out != referencePlane(h, p, frames, t - from, settings))
                fault("the temporal filter differs from the reference");
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!in)
        return 0;
    Stream s;
    const bool read = readStream(in, s);
    std::fclose(in);
    if (!read)
        return 0;
    const nlm::io::Y4mHeader& h = s.header;
    if (h.width < 1 || h.height < 1 ||
        static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height) > kMaxPixels)
        fault("a header beyond the pixel limit was accepted");

    if (!bigEndianHost() && !s.frames.empty() &&
        static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.height) <=
            kMaxTemporalPixels) {
        try {
            checkTemporal(s, data[size - 1]);
        } catch (const std::exception&) {
            fault("the temporal filter refused frames that were read");
        }
    }

    std::FILE* out = std::tmpfile();
    if (!out)
        return 0;
    // Small frames go through the command's plane filter first; all are written.
    std::vector<nlm::io::Y4mFrame> written = s.frames;
    try {
        nlm::io::Y4mWriter writer(out, h, "output");
        for (nlm::io::Y4mFrame& frame : written) {
            if (static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.height) <=
                kMaxFilteredPixels) {
                const std::vector<std::uint8_t> source = frame.samples;
                nlm::FilterSettings settings;
                settings.sigma = 10.0;
                settings.threads = 1;
                settings.sampleType = h.bitDepth > 8 ? NLMEANS_SAMPLE_UINT16 : NLMEANS_SAMPLE_UINT8;
                for (const nlm::io::Y4mPlane& p : h.planes)
                    nlm::denoisePixels(source.data() + p.offset, frame.samples.data() + p.offset,
                                       static_cast<std::ptrdiff_t>(p.stride()), p.width, p.height,
                                       1, settings, {});
            }
            writer.writeFrame(frame.parameters, frame.samples.data());
        }
    } catch (const nlm::io::Error&) {
        fault("frames that were read could not be written");
    }
    std::rewind(out);
    Stream back;
    if (!readStream(out, back) || back.header.parameters != h.parameters ||
        back.frames.size() != s.frames.size())
        fault("the stream written did not read back");
    for (std::size_t i = 0; i < s.frames.size(); ++i)
        if (back.frames[i].samples != written[i].samples ||
            back.frames[i].parameters != written[i].parameters)
            fault("a frame changed on its way through the writer");
    std::fclose(out);
    return 0;
}
