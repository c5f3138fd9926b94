// crafted_jpeg.h - JPEG files the command's own writer never makes, for the command's tests
// and the fuzzers' seeds: kinds only libjpeg writes (progressive, arithmetic-coded, with
// restarts), and files that claim more than they hold, made byte by byte.
#pragma once

#include <cstdint>
#include <vector>

#include "image.h"

namespace clitest {

struct JpegKind {
    bool progressive = false, arithmetic = false, subsampled = false;
    int restartRows = 0;
};

// `image` (grey or RGB) straight from libjpeg at quality 80.
std::vector<std::uint8_t> rawJpeg(const nlm::io::Image& image, const JpegKind& kind);

// A JPEG whose frame header claims width x height with `components` full-resolution
// components and whose one scan has no entropy-coded data at all: SOI, a quantisation
// table, the frame (marker `sof`: 0xC0 baseline, 0xC2 progressive, 0xC9 arithmetic,
// 0xCA progressive arithmetic), one-code Huffman tables where they are needed, SOS, EOI.
std::vector<std::uint8_t> emptyScanJpeg(int sof, int width, int height, int components);

// `jpeg` with its frame header claiming width x height, its scans unchanged.
std::vector<std::uint8_t> claimingSize(std::vector<std::uint8_t> jpeg, int width, int height);

} // namespace clitest
