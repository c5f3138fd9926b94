// jpeg_codec.cpp - JPEG from memory with libjpeg, errors and warnings as a longjmp. As in the PNG
// codec, the functions that call setjmp change only objects of their caller's frame, and the
// caller's guards release libjpeg's state on every path.
#include "jpeg_codec.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <limits>
#include <new>

#include "error.h"
#include "iptc_blocks.h"
#include "jpeg_errors.h"

namespace nlm::io {
namespace {

struct DecompressGuard {
    jpeg_decompress_struct cinfo;
    bool created = false;
    ReadLimits limits;
    ~DecompressGuard() {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

enum class ReadStatus {
    ok,
    libjpegError,
    cmyk,
    tooLarge,
    overPixelLimit,
    tooFewBytes,
    overSizeBudget,
    emptyScan
};

// The quality on libjpeg's scale that the file's luminance table was made with: libjpeg
// scales the example table of the JPEG standard by 5000 / quality below 50 and by
// 200 - 2 x quality above, so the ratio of the sums gives the quality back (to about one
// step: the entries are rounded, and clamped to 1 near quality 100). 0 if there is no table.
int lumaQuality(const jpeg_decompress_struct& cinfo) {
    static const int example[DCTSIZE2] = {
        16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    // The table luma (the first component) is coded with, which need not be the first slot.
    const int slot = cinfo.num_components > 0 ? cinfo.comp_info[0].quant_tbl_no : 0;
    const JQUANT_TBL* table =
        slot >= 0 && slot < NUM_QUANT_TBLS ? cinfo.quant_tbl_ptrs[slot] : nullptr;
    if (!table)
        return 0;
    double sum = 0.0, exampleSum = 0.0;
    for (int k = 0; k < DCTSIZE2; ++k) {
        sum += table->quantval[k];
        exampleSum += example[k];
    }
    const double scale = 100.0 * sum / exampleSum;
    const double quality = scale <= 100.0 ? (200.0 - scale) / 2.0 : 5000.0 / scale;
    return std::clamp(static_cast<int>(quality + 0.5), 1, 100);
}

// The luma sampling factors of a YCbCr file whose chroma is sampled once per block; {0, 0}
// for grey files and any other layout.
ChromaSampling chromaSampling(const jpeg_decompress_struct& c) {
    if (c.num_components != 3 || c.jpeg_color_space != JCS_YCbCr)
        return {};
    for (int i = 1; i < 3; ++i)
        if (c.comp_info[i].h_samp_factor != 1 || c.comp_info[i].v_samp_factor != 1)
            return {};
    return {c.comp_info[0].h_samp_factor, c.comp_info[0].v_samp_factor};
}

// The tables of a grey or YCbCr file, when every component's is there and has no step of 0.
JpegTables tablesOf(const jpeg_decompress_struct& c) {
    JpegTables t;
    const bool known = (c.num_components == 1 && c.jpeg_color_space == JCS_GRAYSCALE) ||
                       (c.num_components == 3 && c.jpeg_color_space == JCS_YCbCr);
    if (!known)
        return t;
    for (int i = 0; i < c.num_components; ++i) {
        const int n = c.comp_info[i].quant_tbl_no;
        const JQUANT_TBL* table = n >= 0 && n < NUM_QUANT_TBLS ? c.quant_tbl_ptrs[n] : nullptr;
        if (!table || n >= static_cast<int>(t.steps.size()))
            return JpegTables{};
        for (int k = 0; k < DCTSIZE2; ++k) {
            if (table->quantval[k] == 0)
                return JpegTables{};
            t.steps[static_cast<std::size_t>(n)][static_cast<std::size_t>(k)] = table->quantval[k];
        }
        t.tableOf[static_cast<std::size_t>(i)] = n;
        t.hSampling[static_cast<std::size_t>(i)] = c.comp_info[i].h_samp_factor;
        t.vSampling[static_cast<std::size_t>(i)] = c.comp_info[i].v_samp_factor;
        t.tableCount = std::max(t.tableCount, n + 1);
    }
    t.components = c.num_components;
    return t;
}

template <std::size_t N>
bool tagged(const jpeg_saved_marker_ptr m, int marker, const unsigned char (&tag)[N]) {
    return m->marker == marker && m->data_length > N && std::equal(tag, tag + N, m->data);
}

void readMetadata(DecompressGuard& g, Image& image) {
    // Photoshop splits long resources over several APP13 segments: they join in order.
    std::vector<std::uint8_t> resources;
    for (jpeg_saved_marker_ptr m = g.cinfo.marker_list; m; m = m->next) {
        if (image.exif.empty() && tagged(m, kExifMarker, kExifTag))
            image.exif.assign(m->data + sizeof kExifTag, m->data + m->data_length);
        else if (image.xmp.empty() && tagged(m, kExifMarker, kXmpTag))
            image.xmp.assign(m->data + sizeof kXmpTag, m->data + m->data_length);
        else if (tagged(m, kIccMarker, kMpfTag))
            image.imagesAfterAnnounced = true;
        else if (m->marker == kPhotoshopMarker && m->data_length > kPhotoshopTag.size() &&
                 std::equal(kPhotoshopTag.begin(), kPhotoshopTag.end(), m->data))
            resources.insert(resources.end(), m->data + kPhotoshopTag.size(),
                             m->data + m->data_length);
    }
    image.iptc = iptcFromPhotoshop(resources.data(), resources.size());
    JOCTET* icc = nullptr;
    unsigned int iccSize = 0;
    // A damaged profile costs the profile, not the picture: its warnings are not fatal.
    auto* const emit = g.cinfo.err->emit_message;
    g.cinfo.err->emit_message = [](j_common_ptr, int) {};
    const bool haveIcc = jpeg_read_icc_profile(&g.cinfo, &icc, &iccSize);
    g.cinfo.err->emit_message = emit;
    if (haveIcc) {
        image.icc.assign(icc, icc + iccSize);
        std::free(icc);
    }
}

// Blocks of 8x8 samples over all components, as the decoder lays them out.
std::uint64_t blockCount(const jpeg_decompress_struct& c) {
    int maxH = 1, maxV = 1;
    for (int i = 0; i < c.num_components; ++i) {
        maxH = std::max(maxH, c.comp_info[i].h_samp_factor);
        maxV = std::max(maxV, c.comp_info[i].v_samp_factor);
    }
    std::uint64_t blocks = 0;
    for (int i = 0; i < c.num_components; ++i) {
        const std::uint64_t w =
            (std::uint64_t{c.image_width} * c.comp_info[i].h_samp_factor + maxH - 1) / maxH;
        const std::uint64_t h =
            (std::uint64_t{c.image_height} * c.comp_info[i].v_samp_factor + maxV - 1) / maxV;
        blocks += ((w + 7) / 8) * ((h + 7) / 8);
    }
    return blocks;
}

// The most blocks `fileBytes` bytes can code. A Huffman-coded block costs at least one bit
// (its DC code; a progressive file's too, in its DC scan), so 8 blocks a byte. Arithmetic
// coding has no such floor: a decision can cost 1/32768 of a bit, and the encoder drops the
// trailing zero bytes of a scan because the decoder reads zeros past its end, so a flat image
// of any size takes the same few bytes. Only a budget bounds those files: 64 blocks a byte
// (an eighth of a bit a block, far below any photograph or scan) beyond the first 2^18
// blocks (16 megapixels of grey, which any file may claim).
std::uint64_t blocksCodable(const jpeg_decompress_struct& c, std::uint64_t fileBytes) {
    if (c.arith_code)
        return std::max<std::uint64_t>(std::uint64_t{1} << 18, fileBytes * 64);
    return fileBytes * 8;
}

// Whether some scan has no entropy-coded byte at all. The arithmetic decoder reads zeros
// past the end of a scan's data without a warning, so such a scan decodes as a whole image,
// yet no encoder writes one for more than a block a component: the interval of the first
// decisions leaves a bit set in the code register. Walks the segments as libjpeg does and
// stops (false) where the file stops making sense; libjpeg reports that itself.
bool hasEmptyScan(const std::vector<std::uint8_t>& b) {
    std::size_t i = 2; // after SOI
    while (i + 1 < b.size() && b[i] == 0xFF) {
        const int marker = b[i + 1];
        if (marker == 0xD9) // EOI
            return false;
        if (marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += marker == 0xFF ? 1 : 2; // fill byte, or a marker without a length
            continue;
        }
        if (i + 3 >= b.size())
            return false;
        i += 2 + (std::size_t{b[i + 2]} << 8 | b[i + 3]);
        if (marker != 0xDA) // SOS
            continue;
        std::size_t coded = 0;
        for (;;) {
            if (i + 1 >= b.size())
                return false; // no end: libjpeg's warning
            if (b[i] != 0xFF) {
                ++coded;
                ++i;
            } else if (b[i + 1] == 0x00) { // a stuffed 0xFF
                ++coded;
                i += 2;
            } else if (b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7) { // RSTn
                i += 2;
            } else if (b[i + 1] == 0xFF) { // fill before a marker
                ++i;
            } else {
                break;
            }
        }
        if (coded == 0)
            return true;
    }
    return false;
}

ReadStatus readJpeg(DecompressGuard& g, ErrorManager& err, const std::vector<std::uint8_t>& bytes,
                    Image& image) {
    if (setjmp(err.jump))
        return ReadStatus::libjpegError;
    jpeg_create_decompress(&g.cinfo);
    g.created = true;
    jpeg_mem_src(&g.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&g.cinfo, kExifMarker, 0xFFFF);
    jpeg_save_markers(&g.cinfo, kIccMarker, 0xFFFF);
    jpeg_save_markers(&g.cinfo, kPhotoshopMarker, 0xFFFF);
    jpeg_read_header(&g.cinfo, TRUE);
    readMetadata(g, image);
    image.jpegQuality = lumaQuality(g.cinfo);
    image.jpegSampling = chromaSampling(g.cinfo);
    image.jpegProgressive = g.cinfo.progressive_mode;
    image.jpegTables = tablesOf(g.cinfo);
    if (g.cinfo.jpeg_color_space == JCS_CMYK || g.cinfo.jpeg_color_space == JCS_YCCK)
        return ReadStatus::cmyk;
    const std::uint64_t blocks = blockCount(g.cinfo);
    if (!g.cinfo.arith_code && blocks > blocksCodable(g.cinfo, bytes.size()))
        return ReadStatus::tooFewBytes;
    if (static_cast<std::uint64_t>(g.cinfo.image_width) * g.cinfo.image_height > g.limits.maxPixels)
        return ReadStatus::overPixelLimit;
    if (g.cinfo.arith_code && g.limits.boundArithmeticJpegBySize &&
        blocks > blocksCodable(g.cinfo, bytes.size()))
        return ReadStatus::overSizeBudget;
    if (g.cinfo.arith_code && blocks > static_cast<std::uint64_t>(g.cinfo.num_components) &&
        hasEmptyScan(bytes))
        return ReadStatus::emptyScan;
    // libjpeg's own memory: the coefficient buffers of a multi-scan file (64 coefficients of
    // 2 bytes a block) and its working buffers; anything beyond fails instead of growing.
    g.cinfo.mem->max_memory_to_use = static_cast<long>(
        std::min<std::uint64_t>(blocks * 128 + (std::uint64_t{64} << 20), LONG_MAX));
    const bool grey = g.cinfo.jpeg_color_space == JCS_GRAYSCALE;
    g.cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&g.cinfo);
    image.width = static_cast<int>(g.cinfo.output_width);
    image.height = static_cast<int>(g.cinfo.output_height);
    image.channels = g.cinfo.output_components;
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.channels;
    // The buffer grows with the rows decoded, so a file that ends early (a warning, hence an
    // error) costs no more than the rows before its end.
    std::size_t rowsHeld = 0;
    while (g.cinfo.output_scanline < g.cinfo.output_height) {
        if (g.cinfo.output_scanline == rowsHeld) {
            rowsHeld = std::min<std::size_t>(g.cinfo.output_height,
                                             std::max<std::size_t>(64, rowsHeld * 2));
            try {
                image.pixels.resize(rowsHeld * rowBytes);
            } catch (const std::bad_alloc&) {
                return ReadStatus::tooLarge;
            }
        }
        JSAMPROW row = image.pixels.data() + g.cinfo.output_scanline * rowBytes;
        jpeg_read_scanlines(&g.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&g.cinfo);
    // The memory source stops reading at EOI: what it still holds follows the image.
    image.bytesAfterImage = g.cinfo.src->bytes_in_buffer;
    return ReadStatus::ok;
}

} // namespace

bool looksLikeJpeg(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

Image decodeJpeg(const std::vector<std::uint8_t>& bytes, const std::string& name,
                 const ReadLimits& limits) {
    DecompressGuard g;
    g.limits = limits;
    ErrorManager err;
    installErrors(reinterpret_cast<j_common_ptr>(&g.cinfo), err);
    Image image;
    switch (readJpeg(g, err, bytes, image)) {
    case ReadStatus::ok:
        return image;
    case ReadStatus::cmyk:
        throw Error(ErrorCode::unsupported, name,
                    "CMYK JPEG is not supported (convert to RGB first)");
    case ReadStatus::tooLarge:
        throw Error(ErrorCode::outOfMemory, name, "image too large to denoise in memory");
    case ReadStatus::overPixelLimit:
        refusePixels(name, g.cinfo.image_width, g.cinfo.image_height, limits);
    case ReadStatus::tooFewBytes:
        throw Error(ErrorCode::corrupt, name,
                    "corrupt or truncated JPEG (its " + std::to_string(bytes.size()) +
                        " bytes cannot hold the " + std::to_string(g.cinfo.image_width) + "x" +
                        std::to_string(g.cinfo.image_height) + " image its header claims)");
    case ReadStatus::overSizeBudget:
        refuseSizeBudget(name, bytes.size(), g.cinfo.image_width, g.cinfo.image_height);
    case ReadStatus::emptyScan:
        throw Error(ErrorCode::corrupt, name,
                    "corrupt or truncated JPEG (a scan ends before the image is complete)");
    case ReadStatus::libjpegError:
        break;
    }
    if (err.pub.msg_code == JERR_BAD_PRECISION)
        throw Error(ErrorCode::unsupported, name,
                    std::to_string(g.cinfo.data_precision) +
                        "-bit JPEG is not supported (the filter works on 8-bit "
                        "samples; convert to 8 bits first)");
    throw Error(ErrorCode::corrupt, name,
                std::string("corrupt or truncated JPEG (") + err.message + ")");
}

} // namespace nlm::io
