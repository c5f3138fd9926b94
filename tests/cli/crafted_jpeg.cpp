// crafted_jpeg.cpp - libjpeg's own kinds, and the markers of a JPEG header written or
// rewritten one segment at a time.
#include "crafted_jpeg.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace clitest {
namespace {

void put16(std::vector<std::uint8_t>& b, int v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

void segment(std::vector<std::uint8_t>& b, int marker, const std::vector<std::uint8_t>& body) {
    b.push_back(0xFF);
    b.push_back(static_cast<std::uint8_t>(marker));
    put16(b, static_cast<int>(body.size()) + 2);
    b.insert(b.end(), body.begin(), body.end());
}

} // namespace

std::vector<std::uint8_t> rawJpeg(const nlm::io::Image& image, const JpegKind& kind) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = image.width;
    c.image_height = image.height;
    c.input_components = image.channels;
    c.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 80, TRUE);
    if (image.channels == 3 && !kind.subsampled)
        for (int i = 0; i < 3; ++i)
            c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    if (kind.progressive)
        jpeg_simple_progression(&c);
    c.arith_code = kind.arithmetic ? TRUE : FALSE;
    c.restart_in_rows = kind.restartRows;
    jpeg_start_compress(&c, TRUE);
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.channels;
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + c.next_scanline * rowBytes);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

std::vector<std::uint8_t> emptyScanJpeg(int sof, int width, int height, int components) {
    std::vector<std::uint8_t> b = {0xFF, 0xD8};
    std::vector<std::uint8_t> dqt(65, 1);
    dqt[0] = 0;
    segment(b, 0xDB, dqt);
    std::vector<std::uint8_t> frame = {8};
    put16(frame, height);
    put16(frame, width);
    frame.push_back(static_cast<std::uint8_t>(components));
    for (int c = 0; c < components; ++c)
        frame.insert(frame.end(), {static_cast<std::uint8_t>(c + 1), 0x11, 0});
    segment(b, sof, frame);
    const bool progressive = sof == 0xC2 || sof == 0xCA;
    if (sof == 0xC0 || sof == 0xC2) {
        std::vector<std::uint8_t> dht;
        for (std::uint8_t tableClass : {0x00, 0x10}) {
            dht.push_back(tableClass);
            dht.push_back(1); // one code of length 1 ...
            dht.insert(dht.end(), 15, 0);
            dht.push_back(0); // ... for symbol 0
        }
        segment(b, 0xC4, dht);
    }
    std::vector<std::uint8_t> scan = {static_cast<std::uint8_t>(components)};
    for (int c = 0; c < components; ++c)
        scan.insert(scan.end(), {static_cast<std::uint8_t>(c + 1), 0});
    scan.insert(scan.end(), {0, static_cast<std::uint8_t>(progressive ? 0 : 63), 0});
    segment(b, 0xDA, scan);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

std::vector<std::uint8_t> claimingSize(std::vector<std::uint8_t> jpeg, int width, int height) {
    for (std::size_t i = 2; i + 8 < jpeg.size() && jpeg[i] == 0xFF;) {
        const int marker = jpeg[i + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) { // a frame header: length, precision, height, width
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height & 0xFF);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width & 0xFF);
            return jpeg;
        }
        i += 2 + (std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
    }
    throw std::runtime_error("no frame header");
}

} // namespace clitest
