// image_api_fuzzer.cpp - nlmeans_denoise with shapes, strides and options from the input,
// over buffers allocated at exactly the size they declare: a refused call must leave both
// buffers as they were, an accepted one must give the six-function interface's bytes. The
// input's last bytes may ask for nlmeans_denoise_ex with a colour mode and chroma strength
// instead; the luma/chroma mode must then give the plain reference's bytes. A channel byte of
// 192 or more asks for 16-bit samples (nlmeans_denoise_ex, sigma in 16-bit levels), whose
// result must be the 16-bit reference's; their strides and offsets may split a sample. Bytes
// after those may give JPEG tables (any counts, indices, steps and sampling), which must be
// refused or change only the automatic choice.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image_test_support.h"
#include "nlmeans_image.h"

namespace {

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
};

int cancelAt(void* user, int, int) {
    int* calls = static_cast<int*>(user);
    return --*calls == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const int width = 1 + in.byte() % 40, height = 1 + in.byte() % 40;
    const std::uint8_t channelByte = in.byte();
    const int channels = channelByte % 6; // 0 and 5 are refused
    const bool wide = channelByte >= 192;
    const int bytes = wide ? 2 : 1;
    const int srcPad = in.byte() % 8 - 2, dstPad = in.byte() % 8 - 2; // negative: too short
    const int mode = in.byte() % 3;       // 0 apart, 1 in place, 2 overlapping
    const std::uint8_t order = in.byte(); // bit 0: source bottom-up, bit 1: destination
    const bool srcUp = order & 1, dstUp = (order & 2) != 0;
    nlmeans_options o;
    nlmeans_options_init(&o);
    const std::uint8_t s = in.byte();
    o.sigma = s == 255 ? std::nan("") : s == 254 ? INFINITY : s >= 200 ? -1.0 : s / 4.0;
    if (wide && o.sigma > 0.0)
        o.sigma *= 257.0;
    o.template_size = in.byte() % 12;
    o.search_size = in.byte() % 24;
    o.threads = in.byte() % 5;
    int calls = in.byte() % 8; // cancel at this progress call (0: never)
    if (calls) {
        o.progress = cancelAt;
        o.progress_user = &calls;
    }
    const int c = channels < 1 ? 1 : channels > 4 ? 4 : channels;
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(width) * c * bytes;
    // Row steps in memory: short ones (even zero or negative, for rows of 1 or 2 bytes) are
    // refused, or taken as a bottom-up image when their size is still a row's. A bottom-up
    // image starts at its last row and steps back; an overlapping destination steps forwards,
    // inside the buffer it shares.
    const std::ptrdiff_t srcStep = row + srcPad, dstStep = row + dstPad;
    const std::ptrdiff_t srcStride = srcUp ? -srcStep : srcStep;
    const std::ptrdiff_t dstStride = dstUp && mode == 0 ? -dstStep : dstStep;
    // The bytes from the lowest row to the end of the highest, whatever the stride's sign.
    const auto spanOf = [&](std::ptrdiff_t stride) {
        const std::ptrdiff_t step = stride < 0 ? -stride : stride;
        return static_cast<std::size_t>((height - 1) * step + row);
    };
    const auto firstRow = [&](std::uint8_t* buffer, std::ptrdiff_t stride) {
        return stride < 0 ? buffer - (height - 1) * stride : buffer;
    };
    // Exactly sized buffers, so that a read or write one byte past them is reported.
    const std::size_t srcSpan = spanOf(srcStride), dstSpan = spanOf(dstStride);
    std::uint8_t* src =
        static_cast<std::uint8_t*>(std::malloc(srcSpan + (mode == 2 ? dstSpan : 0)));
    for (std::size_t i = 0; i < srcSpan; ++i)
        src[i] = in.byte() ^ static_cast<std::uint8_t>(i * 29u);
    std::uint8_t* own = mode == 0 ? static_cast<std::uint8_t*>(std::malloc(dstSpan)) : nullptr;
    std::uint8_t* first = firstRow(src, srcStride);
    std::uint8_t* dst = mode == 0 ? firstRow(own, dstStride) : mode == 1 ? first : src + 1;
    const std::ptrdiff_t usedDstStride = mode == 1 ? srcStride : dstStride;
    if (own)
        std::memset(own, 0x5A, dstSpan);
    const std::vector<std::uint8_t> before(src, src + srcSpan);
    const std::vector<std::uint8_t> dstBefore =
        own ? std::vector<std::uint8_t>(own, own + dstSpan) : std::vector<std::uint8_t>();

    // After the pixels: 0 (or nothing left) for nlmeans_denoise, else nlmeans_denoise_ex,
    // truncating as nlmeans_denoise does, with colour_mode n - 1 (3 is unknown).
    const int colour = in.byte() % 5;
    const std::uint8_t cs = in.byte();
    nlmeans_settings settings = NLMEANS_SETTINGS_INIT;
    settings.options = o;
    settings.rounding = NLMEANS_ROUNDING_TRUNCATE;
    settings.colour_mode = colour == 0 ? NLMEANS_COLOUR_AUTO : colour - 1;
    settings.chroma_sigma = cs == 255 ? std::nan("") : cs == 254 ? -1.0 : cs / 4.0;
    settings.sample_type = wide ? NLMEANS_SAMPLE_UINT16 : NLMEANS_SAMPLE_UINT8;
    // Then 0 (or nothing left) for no JPEG tables; else tables of every kind, of a file of
    // quality 90 or (from 128) of a quality to read from them.
    const std::uint8_t jpeg = in.byte();
    nlmeans_jpeg_tables tables{};
    if (jpeg) {
        tables.table_count = jpeg % 6; // 0 and 5 are refused
        tables.components = in.byte() % 5;
        for (int i = 0; i < 3; ++i) {
            tables.table_of[i] = in.byte() % 6 - 1;
            tables.h_sampling[i] = in.byte() % 6;
            tables.v_sampling[i] = in.byte() % 6;
        }
        for (auto& table : tables.steps)
            for (unsigned short& step : table) {
                const std::uint8_t b = in.byte();
                step = b == 255 ? 65535 : b;
            }
        settings.jpeg_tables = &tables;
        settings.options.jpeg_quality = jpeg >= 128 ? 0 : 90;
    }
    nlmeans_result result = NLMEANS_RESULT_INIT;
    const nlmeans_status status =
        colour == 0 && !wide && !jpeg
            ? nlmeans_denoise(first, srcStride, dst, usedDstStride, width, height, channels, &o,
                              &result.report)
            : nlmeans_denoise_ex(first, srcStride, dst, usedDstStride, width, height, channels,
                                 &settings, &result);
    if (nlmeans_status_message(status) == nullptr)
        std::abort();
    const bool refused = status != NLMEANS_OK && status != NLMEANS_ERROR_CANCELLED;
    if (refused) {
        if (std::memcmp(src, before.data(), srcSpan) != 0)
            std::abort(); // a refused call wrote into the source
        if (own && std::memcmp(own, dstBefore.data(), dstSpan) != 0)
            std::abort(); // ... or into the destination
    }
    if (status == NLMEANS_OK && wide) {
        // The 16-bit reference's samples with the reflected border.
        nlmeans_reference::Image16 original;
        original.width = width;
        original.height = height;
        original.channels = c;
        original.samples.resize(static_cast<std::size_t>(height) * width * c);
        for (int y = 0; y < height; ++y)
            std::memcpy(&original.samples[static_cast<std::size_t>(y) * width * c],
                        before.data() + (first - src) + y * srcStride,
                        static_cast<std::size_t>(row));
        const nlmeans_report& report = result.report;
        const nlmeans_reference::Image16 expected =
            result.colour_mode == NLMEANS_COLOUR_LUMA_CHROMA
                ? imagetest::lumaChromaResult16(original, report.template_size, report.search_size,
                                                report.sigma, result.chroma_sigma, false)
                : imagetest::referenceResult16(original, report.template_size, report.search_size,
                                               report.sigma, false);
        for (int y = 0; y < height; ++y)
            if (std::memcmp(dst + y * usedDstStride,
                            &expected.samples[static_cast<std::size_t>(y) * width * c],
                            static_cast<std::size_t>(row)) != 0)
                std::abort();
    } else if (status == NLMEANS_OK) {
        // The bytes of the six-function interface with the aligning border.
        imagetest::StridedImage original;
        original.width = width;
        original.height = height;
        original.channels = c;
        original.bytes.resize(static_cast<std::size_t>(height) * row);
        for (int y = 0; y < height; ++y)
            std::memcpy(&original.bytes[static_cast<std::size_t>(y * row)],
                        before.data() + (first - src) + y * srcStride,
                        static_cast<std::size_t>(row));
        original.stride = row;
        const nlmeans_report& report = result.report;
        const nlmeans_reference::Image expected =
            result.colour_mode == NLMEANS_COLOUR_LUMA_CHROMA
                ? imagetest::lumaChromaResult(imagetest::packed(original), report.template_size,
                                              report.search_size, report.sigma, result.chroma_sigma,
                                              false)
                : imagetest::bandEntryResult(imagetest::packed(original), report.template_size,
                                             report.search_size, report.sigma, 2);
        for (int y = 0; y < height; ++y)
            if (std::memcmp(dst + y * usedDstStride, expected.data() + y * row,
                            static_cast<std::size_t>(row)) != 0)
                std::abort();
    }
    std::free(own);
    std::free(src);
    return 0;
}
