// noise_statistics.h - block sums as bytes that travel between processes and machines.
#ifndef NLMEANS_IMAGE_NOISE_STATISTICS_H
#define NLMEANS_IMAGE_NOISE_STATISTICS_H

#include <cstddef>
#include <cstdint>

#include "noise_estimate.h"

namespace nlmeans {

// The bytes of sums whose kept values are sorted (keepSmallest): a header of eight
// little-endian 64-bit words, then the kept sums, unclipped first.
std::size_t encodedSize(const BlockSums& sums);
void encodeBlockSums(const BlockSums& sums, std::uint8_t* out);

// The largest encoding of a region's sums (no pixels read), in 64 bits: a region of an image
// with billions of blocks may need more bytes than a 32-bit process can address.
std::uint64_t largestEncodedSize(const ImageRegion& region, int channels);

// Reads what encodeBlockSums wrote; false for anything else (a wrong length, a header that
// does not add up, sums out of order or more than the image has).
bool decodeBlockSums(const std::uint8_t* bytes, std::size_t size, BlockSums* sums);

// False when the sums count more blocks than their image has (parts merged twice).
bool coversAtMostOnce(const BlockSums& sums);

// True when the sums count every block of their image once: what estimateFrom needs.
bool coversImage(const BlockSums& sums);

} // namespace nlmeans

#endif
