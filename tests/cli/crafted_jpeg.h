// crafted_jpeg.h - JPEG files that claim more than they hold, made byte by byte (no
// encoder writes such files), for the command's tests and the fuzzers' seeds.
#pragma once

#include <cstdint>
#include <vector>

namespace clitest {

// A JPEG whose frame header claims width x height with `components` full-resolution
// components and whose one scan has no entropy-coded data at all: SOI, a quantisation
// table, the frame (marker `sof`: 0xC0 baseline, 0xC2 progressive, 0xC9 arithmetic,
// 0xCA progressive arithmetic), one-code Huffman tables where they are needed, SOS, EOI.
std::vector<std::uint8_t> emptyScanJpeg(int sof, int width, int height, int components);

} // namespace clitest
