// y4m_fuzzer.cpp - stream bytes through the y4m reader, the command's plane filter and the
// writer. Every failure must be an io::Error; a frame must hold exactly the bytes its header
// promised; the frames written back must read back unchanged; memory stays within the limit
// whatever the header claims.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "denoise.h"
#include "error.h"
#include "nlmeans_image.h"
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
