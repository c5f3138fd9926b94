// noise_estimate.h - the standard deviation of Gaussian noise in an image, from the whole
// image or from the block sums of its parts, merged.
#ifndef NLMEANS_IMAGE_NOISE_ESTIMATE_H
#define NLMEANS_IMAGE_NOISE_ESTIMATE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "image_view.h"
#include "source_rows.h"

namespace nlmeans {

// Immerkaer's method per 8x8 block and filtered channel, read from the block channels that
// touch no clipped (0 or 255) sample: the mean of the flattest twentieth (which holds where
// texture leaves few blocks flat) weighed against the flattest tenth's percentile by the
// share of block channels that do not clip, each scaled by what pure noise gives for it
// (docs/definition.md). Images under 3 x 3 pixels give 0. The blocks are summed in
// integers on `threads` threads, so the estimate does not depend on the thread count.
// Throws std::bad_alloc.
// With sourceRows (a source still being filled) each group of blocks waits for its rows;
// returns a negative value if the source failed.
double estimateNoiseSigma(const ImageView& image, int threads,
                          const SourceRows& sourceRows = nullptr);

// The flattest tenth's block variance (mean square of the response over side x side
// residuals, divided by 36) that white noise of unit variance gives, side 1 ... 8.
double percentileOfPureNoise(int block);

// The mean of the flattest blocks' variances that white noise of unit variance gives.
double flatMeanOfPureNoise(int block);

// The pixels around a region that its blocks read, on every side.
constexpr int kNoiseHalo = 8;

// The block sums of a part of an image: of the blocks on the whole image's grid whose first
// residual lies in the region. The estimate reads only the flattest tenth of them (its
// percentile and the mean of the flattest twentieth) and their counts, so the sums of parts
// that cover the image merge exactly: a part keeps, of each kind, the smallest sums that the
// whole image's tenth could hold (valuesKept), counting the rest.
struct BlockSums {
    int imageWidth = 0, imageHeight = 0, channels = 0; // channels: the filtered ones, 1 or 3
    // The image's nlmeans_sample_type (0 ... 2): its samples' range, and the estimate's units.
    int sampleType = 0;
    std::uint64_t unclippedCount = 0, clippedCount = 0; // blocks counted, kept or not
    std::vector<std::int64_t> unclipped, clipped;       // sums of squared residuals
};

// The sums of region's blocks from `source`, which holds the image from (region.sourceX,
// region.sourceY) and covers the region grown by kNoiseHalo, clipped at the image's edges.
// All of them, unsorted. *sourceFailed (if given) tells whether sourceRows failed.
// `alongside`, if given, runs on one of the workers before it takes any blocks.
BlockSums blockSums(const ImageView& source, const ImageRegion& region, int threads,
                    const SourceRows& sourceRows = nullptr, bool* sourceFailed = nullptr,
                    const std::function<void()>& alongside = nullptr);

// The blocks of an image of filtered `channels`, and how many of the smallest sums of each
// kind its percentile can need. In 64 bits: an image that no one process holds (tiles) can
// have more than 2^32 blocks, which a 32-bit size_t would wrap.
std::uint64_t blockCount(int imageWidth, int imageHeight, int channels);
std::uint64_t valuesKept(int imageWidth, int imageHeight, int channels);

// The blocks a region owns, times the filtered channels.
std::uint64_t regionBlockCount(const ImageRegion& region, int channels);

// Keeps the valuesKept smallest sums of each kind, in ascending order.
void keepSmallest(BlockSums& sums);

// Adds the blocks of `other` (kept sums sorted) to `into` (likewise); false if they are of
// different images (or sample types).
bool mergeBlockSums(BlockSums& into, const BlockSums& other);

// The estimate from the sums of every block of the image (counted once each).
double estimateFrom(BlockSums sums);

} // namespace nlmeans

#endif
