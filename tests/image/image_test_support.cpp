// image_test_support.cpp - expected results for the image interface's tests.
#include "image_test_support.h"

#include <cstring>
#include <random>

#include "image/image_view.h"
#include "nlmeans.h"
#include "reference_luma_chroma.h"

namespace imagetest {

using nlmeans_reference::Image;

// Every row, the last included, owns stride bytes, so the buffer is stride * height long. With
// width 5, 3 channels and padding 7, a row has 15 pixel bytes and starts 22 bytes after the one
// before. The padding must not be negative, or rows would overlap and the last copy would run past
// the buffer.
StridedImage stridedImage(std::uint32_t seed, int width, int height, int channels, int padding) {
    // randomImage takes the height before the width, the reverse of this function's own order.
    const Image plain = nlmeans_reference::randomImage(seed, height, width, channels);
    StridedImage s;
    s.width = width;
    s.height = height;
    s.channels = channels;
    s.stride = static_cast<std::ptrdiff_t>(width) * channels + padding;
    // Filling the whole buffer first and then copying only pixel bytes leaves 0xA5 in the padding,
    // so samePadding can later show whether a filter wrote between the rows.
    s.bytes.assign(static_cast<std::size_t>(s.stride) * height, 0xA5);
    for (int y = 0; y < height; ++y)
        std::memcpy(&s.bytes[static_cast<std::size_t>(y * s.stride)],
                    &plain.bytes[static_cast<std::size_t>(y) * width * channels],
                    static_cast<std::size_t>(width) * channels);
    return s;
}

// The shape comes from a alone, while each image is indexed with its own stride. The padding after
// the last row is compared too; with no padding the inner loop never runs and the result is true.
bool samePadding(const StridedImage& a, const StridedImage& b) {
    const std::size_t row = static_cast<std::size_t>(a.width) * a.channels;
    for (int y = 0; y < a.height; ++y)
        for (std::size_t i = row; i < static_cast<std::size_t>(a.stride); ++i)
            if (a.bytes[static_cast<std::size_t>(y * a.stride) + i] !=
                b.bytes[static_cast<std::size_t>(y * b.stride) + i])
                return false;
    return true;
}

Image packed(const StridedImage& s) {
    Image out;
    out.width = s.width;
    out.height = s.height;
    out.channels = s.channels;
    // Bytes of real pixels in a row: the distance between rows in the output, whereas the source
    // advances by its stride.
    const std::size_t row = static_cast<std::size_t>(s.width) * s.channels;
    out.bytes.resize(row * s.height);
    for (int y = 0; y < s.height; ++y)
        std::memcpy(&out.bytes[row * y], &s.bytes[static_cast<std::size_t>(y * s.stride)], row);
    return out;
}

Image filteredPlane(const Image& image) {
    const int c = nlmeans::filteredChannels(image.channels);
    Image out;
    out.width = image.width;
    out.height = image.height;
    out.channels = c;
    out.bytes.resize(static_cast<std::size_t>(image.width) * image.height * c);
    // Source and target advance by different pixel sizes: with 4 channels in and 3 out, pixel 2 is
    // read from byte 8 and written to byte 6.
    for (std::size_t i = 0, n = static_cast<std::size_t>(image.width) * image.height; i < n; ++i)
        std::memcpy(&out.bytes[i * c], &image.bytes[i * image.channels],
                    static_cast<std::size_t>(c));
    return out;
}

namespace {

int mirror(int i, int n) {
    // A single row or column has nothing to reflect: without this exit, index 1 would turn into -1
    // and back to 1 forever.
    if (n == 1)
        return 0;
    // One reflection may land beyond the opposite edge when the border is larger than the image,
    // so it repeats until the index is inside. For n = 3, index -5 becomes 5, then 4 - 5 = -1,
    // then 1.
    while (i < 0 || i >= n)
        i = i < 0 ? -i : 2 * (n - 1) - i;
    return i;
}

// Puts the filtered plane back into an image of the original's channels, alpha from it.
Image withAlphaOf(const Image& original, const Image& plane) {
    // Starting from a copy keeps any channel that the plane lacks; the loop overwrites only the
    // first plane.channels bytes of each pixel.
    Image out = original;
    for (std::size_t i = 0, n = static_cast<std::size_t>(original.width) * original.height; i < n;
         ++i)
        std::memcpy(&out.bytes[i * original.channels], &plane.bytes[i * plane.channels],
                    static_cast<std::size_t>(plane.channels));
    return out;
}

} // namespace

Image reflect101Bordered(const Image& plane, int tws, int sws) {
    // The four sides are taken separately, as they need not be equal. Subtracting left and top
    // below turns bordered coordinates into plane coordinates, which are negative in the left and
    // top borders.
    const nlmeans_reference::Border b = nlmeans_reference::aligningBorder(tws, sws);
    Image out;
    out.width = plane.width + b.left + b.right;
    out.height = plane.height + b.top + b.bottom;
    out.channels = plane.channels;
    out.bytes.resize(static_cast<std::size_t>(out.width) * out.height * out.channels);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            std::memcpy(&out.bytes[(static_cast<std::size_t>(y) * out.width + x) * out.channels],
                        &plane.bytes[(static_cast<std::size_t>(mirror(y - b.top, plane.height)) *
                                          plane.width +
                                      mirror(x - b.left, plane.width)) *
                                     plane.channels],
                        static_cast<std::size_t>(plane.channels));
    return out;
}

Image referenceResult(const Image& image, int tws, int sws, double sigma, bool nearest) {
    const Image plane = filteredPlane(image);
    const Image bordered = reflect101Bordered(plane, tws, sws);
    nlmeans_reference::Job job;
    job.tws = tws;
    job.sws = sws;
    job.sigma = sigma;
    job.channels = plane.channels;
    job.hSrc = plane.height;
    job.wsrc = plane.width;
    // The job holds a pointer into bordered, which therefore has to stay alive and unresized until
    // filterRows returns.
    job.bordered = bordered.data();
    job.channelBroder = plane.channels;
    job.HBroder = bordered.height;
    job.WBorder = bordered.width;
    job.nearest = nearest;
    // The copy gives the output its shape and size; rows 0 up to plane.height are then filtered in
    // a single call.
    Image filtered = plane;
    nlmeans_reference::filterRows(job, 0, plane.height, filtered.data());
    return withAlphaOf(image, filtered);
}

// Luma is filtered alone as a one-channel image, while chroma comes from a second run over the
// whole converted image with its own strength. Both runs start from the unfiltered ycc, so neither
// depends on the other's result.
Image lumaChromaResult(const Image& image, int tws, int sws, double sigma, double chromaSigma,
                       bool nearest) {
    namespace ref = nlmeans_reference;
    const Image ycc = ref::lumaChroma(image);
    const Image y =
        referenceResult(ref::channel(ycc, 0), tws, sws, ref::kLumaStrength * sigma, nearest);
    const Image chroma =
        referenceResult(ycc, tws, sws, ref::kChromaStrength * chromaSigma, nearest);
    // The last argument is the inverse of nearest, so a caller's true arrives as false here.
    return ref::withLumaChroma(image, y, chroma, !nearest);
}

// All bands share one bordered input and one output buffer, each call being told its index and the
// total. With bands at 0 no call is made and the image comes back unfiltered.
Image bandEntryResult(const Image& image, int tws, int sws, double sigma, int bands) {
    const Image plane = filteredPlane(image);
    Image bordered = reflect101Bordered(plane, tws, sws);
    Image filtered = plane;
    for (int band = 0; band < bands; ++band)
        applyFastNLMeansAlgorithmOnImage(band, bands, filtered.data(), bordered.data(), tws, sws,
                                         sigma, plane.channels, plane.height, plane.width,
                                         plane.channels, bordered.height, bordered.width);
    return withAlphaOf(image, filtered);
}

// Same steps as referenceResult, but the border is built here from the full image, reading just
// the first c channels. Note that nearest defaults to true here and to false in the 8-bit version.
nlmeans_reference::Image16 referenceResult16(const nlmeans_reference::Image16& image, int tws,
                                             int sws, double sigma, bool nearest) {
    using nlmeans_reference::Image16;
    const int c = nlmeans::filteredChannels(image.channels);
    const nlmeans_reference::Border b = nlmeans_reference::aligningBorder(tws, sws);
    Image16 bordered;
    bordered.width = image.width + b.left + b.right;
    bordered.height = image.height + b.top + b.bottom;
    bordered.channels = c;
    // Samples are appended, so the loop order of row, column, channel is what sets the interleaved
    // layout.
    for (int y = 0; y < bordered.height; ++y)
        for (int x = 0; x < bordered.width; ++x)
            for (int ch = 0; ch < c; ++ch)
                bordered.samples.push_back(
                    image.at(mirror(y - b.top, image.height), mirror(x - b.left, image.width), ch));
    std::vector<std::uint16_t> filtered(static_cast<std::size_t>(image.width) * image.height * c);
    nlmeans_reference::filterRows16(bordered, image.width, tws, sws,
                                    nlmeans_reference::weightTable16(sigma, c, tws), nearest, 0,
                                    image.height, filtered.data());
    Image16 out = image;
    // With 4 channels and c = 3, channel 1 of pixel 2 moves from filtered[7] to samples[9];
    // samples[11], its alpha, keeps the value copied from the image.
    for (std::size_t i = 0, n = static_cast<std::size_t>(image.width) * image.height; i < n; ++i)
        for (int ch = 0; ch < c; ++ch)
            out.samples[i * image.channels + ch] = filtered[i * c + ch];
    return out;
}

nlmeans_reference::Image16 lumaChromaResult16(const nlmeans_reference::Image16& image, int tws,
                                              int sws, double sigma, double chromaSigma,
                                              bool nearest) {
    namespace ref = nlmeans_reference;
    const ref::Image16 ycc = ref::lumaChroma16(image);
    const ref::Image16 y =
        referenceResult16(ref::channel16(ycc, 0), tws, sws, ref::kLumaStrength * sigma, nearest);
    const ref::Image16 chroma =
        referenceResult16(ycc, tws, sws, ref::kChromaStrength * chromaSigma, nearest);
    // As in the 8-bit version, the original image goes in alongside both filtered results, and
    // nearest is inverted.
    return ref::withLumaChroma16(image, y, chroma, !nearest);
}

} // namespace imagetest
