// noise_statistics.cpp - block sums to bytes and back, every field checked on the way in.
#include "noise_statistics.h"

#include <algorithm>
#include <limits>

namespace nlmeans {
namespace {

constexpr std::uint64_t kMagic = 0x3173696f6e6d6c6eULL; // "nlmnois1", little-endian
constexpr std::size_t kHeaderWords = 8;
constexpr std::size_t kHeaderBytes = kHeaderWords * 8;
// The header's fourth word: the filtered channels, and the sample type times this.
constexpr std::uint64_t kTypeUnit = 256;
// Type codes run from 0 to 2, so decodeBlockSums refuses a code equal to or above this count.
constexpr int kSampleTypes = 3; // uint8, uint16, float32 (as 16-bit levels)

// A block's sum of squared residuals: at most 8 x 8 residuals of |r| <= 16 x the largest sample.
constexpr std::int64_t largestSum(int sampleType) {
    // For type 0, r is 4080 and the bound is 64 * 4080 * 4080 = 1065369600. The wider types reach
    // about 7.04e13, which is why the arithmetic is in 64 bits.
    const std::int64_t r = 16LL * (sampleType == 0 ? 255 : 65535);
    return 64 * r * r;
}

void put(std::uint64_t v, std::uint8_t* out) {
    // Shifting rather than copying memory fixes the byte order whatever the machine's own: 258 is
    // written as 2, 1 and six zeros.
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t get(const std::uint8_t* in) {
    std::uint64_t v = 0;
    // Each byte is widened before its shift, because shifting a promoted int by 32 or more is
    // undefined.
    for (int i = 0; i < 8; ++i)
        v |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return v;
}

} // namespace

std::size_t encodedSize(const BlockSums& sums) {
    return kHeaderBytes + 8 * (sums.unclipped.size() + sums.clipped.size());
}

// Writes exactly encodedSize(sums) bytes and checks nothing, so the caller provides the room. The
// lists must already be trimmed and sorted, or decodeBlockSums will refuse the result.
void encodeBlockSums(const BlockSums& sums, std::uint8_t* out) {
    const std::uint64_t header[kHeaderWords] = {kMagic,
                                                static_cast<std::uint64_t>(sums.imageWidth),
                                                static_cast<std::uint64_t>(sums.imageHeight),
                                                static_cast<std::uint64_t>(sums.channels) +
                                                    kTypeUnit *
                                                        static_cast<std::uint64_t>(sums.sampleType),
                                                sums.unclippedCount,
                                                sums.clippedCount,
                                                sums.unclipped.size(),
                                                sums.clipped.size()};
    for (std::uint64_t word : header) {
        put(word, out);
        out += 8;
    }
    // No separator stands between the two lists; the last two header words tell the reader where
    // one ends and the other begins.
    for (const std::vector<std::int64_t>* v : {&sums.unclipped, &sums.clipped})
        for (std::int64_t s : *v) {
            put(static_cast<std::uint64_t>(s), out);
            out += 8;
        }
}

std::uint64_t largestEncodedSize(const ImageRegion& region, int channels) {
    const std::uint64_t owned = regionBlockCount(region, channels);
    const std::uint64_t keep = valuesKept(region.imageWidth, region.imageHeight, channels);
    // Each kind keeps at most `keep` sums, and both together cannot exceed the blocks owned. With
    // 1000 owned and 300 kept per kind, the bound is 64 + 8 * 600 = 4864 bytes.
    return kHeaderBytes + 8 * std::min(owned, 2 * keep);
}

bool decodeBlockSums(const std::uint8_t* bytes, std::size_t size, BlockSums* sums) {
    // The first test must come first: for a size under 64 the unsigned subtraction would wrap.
    if (size < kHeaderBytes || (size - kHeaderBytes) % 8 != 0)
        return false;
    std::uint64_t h[kHeaderWords];
    for (std::size_t i = 0; i < kHeaderWords; ++i)
        h[i] = get(bytes + 8 * i);
    const std::uint64_t largestSide = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    // A fourth word of 259 splits into 3 channels and type 1. Both stay in 64 bits until checked,
    // so an oversized word cannot be narrowed into a valid one.
    const std::uint64_t channels = h[3] % kTypeUnit, type = h[3] / kTypeUnit;
    if (h[0] != kMagic || h[1] < 1 || h[1] > largestSide || h[2] < 1 || h[2] > largestSide ||
        (channels != 1 && channels != 3) || type >= kSampleTypes)
        return false;
    BlockSums out;
    out.imageWidth = static_cast<int>(h[1]);
    out.imageHeight = static_cast<int>(h[2]);
    out.channels = static_cast<int>(channels);
    out.sampleType = static_cast<int>(type);
    const std::int64_t largest = largestSum(out.sampleType);
    const std::uint64_t keep = valuesKept(out.imageWidth, out.imageHeight, out.channels);
    out.unclippedCount = h[4];
    out.clippedCount = h[5];
    const std::uint64_t kept[2] = {h[6], h[7]};
    const std::uint64_t counted[2] = {h[4], h[5]};
    if (!coversAtMostOnce(out))
        return false;
    // A list must have exactly the length that trimming leaves: with keep at 100, 40 counted
    // blocks need 40 sums and 500 need 100.
    for (int i = 0; i < 2; ++i)
        if (kept[i] != std::min(counted[i], keep))
            return false;
    // Tested before the lists are resized, so a header cannot ask for more memory than the input's
    // own length accounts for.
    if ((size - kHeaderBytes) / 8 != kept[0] + kept[1])
        return false;
    const std::uint8_t* in = bytes + kHeaderBytes;
    std::vector<std::int64_t>* lists[2] = {&out.unclipped, &out.clipped};
    for (int i = 0; i < 2; ++i) {
        lists[i]->resize(static_cast<std::size_t>(kept[i]));
        // Starting from 0 also refuses a negative first sum, which is what a word with its top bit
        // set becomes. Equal neighbours pass.
        std::int64_t previous = 0;
        for (std::int64_t& s : *lists[i]) {
            s = static_cast<std::int64_t>(get(in));
            in += 8;
            if (s < previous || s > largest)
                return false;
            previous = s;
        }
    }
    *sums = std::move(out);
    return true;
}

bool coversAtMostOnce(const BlockSums& sums) {
    const std::uint64_t blocks = blockCount(sums.imageWidth, sums.imageHeight, sums.channels);
    // The first comparison keeps the subtraction from wrapping, and adding the counts instead
    // could itself wrap. Of 10 blocks with 7 unclipped, at most 3 may be clipped.
    return sums.unclippedCount <= blocks && sums.clippedCount <= blocks - sums.unclippedCount;
}

bool coversImage(const BlockSums& sums) {
    // The addition is modulo 2^64, so the answer is meaningful for counts that coversAtMostOnce
    // accepts.
    return sums.unclippedCount + sums.clippedCount ==
           blockCount(sums.imageWidth, sums.imageHeight, sums.channels);
}

} // namespace nlmeans
