// crafted_jpeg.cpp - the markers of a JPEG header, written one segment at a time.
#include "crafted_jpeg.h"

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

} // namespace clitest
