// band_case.h - one filtering job as a row of a test table, run through the library and
// compared byte for byte with the reference.
#ifndef NLMEANS_TESTS_BAND_CASE_H
#define NLMEANS_TESTS_BAND_CASE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "kernels/band_job.h"
#include "reference_nlmeans.h"

namespace nlmeans_reference {

// How the bands of a case are filtered.
enum class BandMode {
    Sequential,             // one band-entry call per band, in a shuffled order
    Threaded,               // one band-entry call per band, each on its own thread
    EntryThenWorker,        // one band-entry call, the other bands by direct worker calls
    EntryThenThreadedWorker // as above, the worker calls on their own threads
};

struct BandCase {
    int channels = 3;          // channelsSrc
    int height = 8, width = 8; // source size
    int tws = 3, sws = 7;
    double sigma = 10.0;
    int bands = 1;
    BandMode mode = BandMode::Sequential;
    bool x64Name = false;                // band entry through applyFastNLMeansAlgorithmOnImage_x64
    std::uint32_t seed = 1;              // picture, band order and the first band of a worker case
    int extraRows = 0, extraColumns = 0; // unread bordered padding beyond the needed extent
    bool strideInBytes = false; // declare the bordered source as one-channel, WBorder in bytes
    bool nearest = false; // kernels round the mean to nearest (the band entry cannot be asked to)
};

std::ostream& operator<<(std::ostream& os, const BandCase& c);

// The source picture of a case and its aligned bordered copy.
Image caseSource(const BandCase& c);
Image caseBordered(const BandCase& c, const Image& source);

// Runs the case through the exported band entry (and worker) and compares every
// destination byte, the returned pointers and GetResult with the reference. Failure text
// names the case, its seed and the first differing byte.
::testing::AssertionResult matchesReference(const BandCase& c);

// The same comparison for band kernels called directly, band by band (threaded modes on
// threads), with the reference's weight table: `colour` for 3 channels, `grey` for 1. The
// case's rounding is passed on to the kernels.
::testing::AssertionResult kernelMatchesReference(const BandCase& c, nlmeans::BandKernel colour,
                                                  nlmeans::BandKernel grey);

// `count` random cases drawn from `seed`: every tws 1-9 in turn, sws from max(tws, 2) to
// 25, both channel counts, sigmas from a list that includes negative and large ones, 1-7
// bands, every mode and both entry names. Pictures stay at most `maxSide` a side and
// shrink as the windows grow, to bound the cost.
std::vector<BandCase> randomCases(std::uint32_t seed, int count, int maxSide = 14);

// First differing byte of two equally sized buffers, as "row r column x channel ch: got g,
// expected e (n bytes differ)"; empty when they are equal.
std::string firstDifference(const std::vector<std::uint8_t>& got,
                            const std::vector<std::uint8_t>& expected, int width, int channels);

} // namespace nlmeans_reference

#endif
