// bordered_rows.h - the rows of the aligning border a band reads, reflected at the edges.
#ifndef NLMEANS_IMAGE_BORDERED_ROWS_H
#define NLMEANS_IMAGE_BORDERED_ROWS_H

#include <cstdint>
#include <vector>

#include "image_view.h"

namespace nlmeans {

// Index of the source pixel that position i (any integer) mirrors, for n pixels: the edge
// pixel is the mirror and is not repeated (... c b | a b c ... x y z | y x ...).
int reflectIndex(long long i, int n);

// The pixels around a region that the windows tws x sws read, on every side: enough for the
// mirror at the image's edges too (see tileHalo in the .cpp).
int tileHalo(int templateSize, int searchSize);

// The bordered image of one job: `channels` filtered channels of the source, with the
// aligning border of the job's windows around the region it filters, mirrored at the whole
// image's edges. `source` holds the part of the image that `region` places; it must include
// the region grown by tileHalo on every side (clipped at the image's edges). Bands copy just
// the rows they read.
class BorderedSource {
  public:
    BorderedSource(const ImageView& source, const ImageRegion& region, int channels,
                   int templateSize, int searchSize);

    int width() const { return width_; } // pixels per bordered row
    int reach() const { return reach_; } // rows a band reads past its own
    std::ptrdiff_t rowBytes() const {
        return static_cast<std::ptrdiff_t>(width_) * channels_ * source_.sampleBytes;
    }

    // Bordered rows first ... first + rows - 1 into out (rows x rowBytes()).
    void copyRows(int first, int rows, std::uint8_t* out) const;

  private:
    ImageView source_;
    ImageRegion region_;
    int channels_, top_, reach_, width_;
    std::vector<int> column_; // bordered column -> source buffer column
};

} // namespace nlmeans

#endif
