// calibration.h - the automatic filter strength and windows, chosen by the error they are
// estimated to leave on sample crops of the image itself.
#ifndef NLMEANS_IMAGE_CALIBRATION_H
#define NLMEANS_IMAGE_CALIBRATION_H

#include <cstdint>
#include <vector>

#include "image_view.h"
#include "jpeg_noise_model.h"
#include "window_defaults.h"

namespace nlmeans {

struct Setting {
    double sigma;
    WindowSizes windows;
    bool lumaChroma = false; // the luma/chroma mode, with chroma_sigma chromaSigma
    double chromaSigma = 0.0;
};

// Over the samples of the crops, for noisy samples y and the filter f: the sum of
// (y - f(y))^2 and the sum of b (f(y + b) - f(y)) for the fixed +-1 vector b. For white noise
// of standard deviation s, (residual + 2 s^2 divergence) / samples - s^2 estimates the mean
// squared error of f(y) against the clean image (Stein's unbiased risk estimate).
// The sums are in the samples' units (8-bit or 16-bit levels).
struct RiskSums {
    long long residual = 0;
    long long divergence = 0;
    long long samples = 0;
    long long levelDivergence = 0; // sum of y b (f(y + b) - f(y))
    long long error = 0;           // sum of (x - f(y))^2, when the clean image x is known (studies)
};

// The noise variance by level, a + b x level, read from the crops (photon noise grows with
// the signal); signalDependent when it grows by at least 80% from the darkest to the
// brightest levels the crops show enough flat blocks of.
struct NoiseLevels {
    double a = 0.0, b = 0.0;
    double meanLevel = 0.0; // of the crops' samples
    bool signalDependent = false;
};

struct CropRect {
    int x, y, width, height;
};

// The pixels the masked loss scores: one in 4 x 4 at each place, kept from the filter by
// replacing it, before filtering, with the rounded mean of its four neighbours or with its left
// neighbour's value.
struct MaskedPixels {
    int x, y; // offsets in every 4 x 4 cell
    bool copyLeft;
};

// The masks the choice uses. The neighbours' mean is itself a smoothing of the pixel's noise, so
// it leaves weak filtering of the masked crop look better than it is; the neighbour's own value
// keeps the noise whole but differs from the pixel, and leaves strong filtering look better.
// `mixed` scores both kinds at once; `weak` only the neighbours' mean.
extern const std::vector<MaskedPixels> kMixedMask, kWeakMask;

// The grid of those crops: across x down squares of one side.
struct CropGrid {
    int side, across, down;
};
CropGrid sampleGrid(int width, int height);

// The crops the measured choice reads from an image of width x height: squares of one side at
// fixed positions (a grid spread over the picture), the same for every run.
std::vector<CropRect> sampleRects(int width, int height);

// Crops of an image at fixed positions (a grid spread over the picture covering about a
// 160th of a large one, at least 64 K pixels or the whole of a small one), with their moved copies.
class RiskSample {
  public:
    // `clean`, for studies only: the same image without noise, to measure the true error.
    // nearest: the rounding of the filter's results (FilterJob::nearest).
    RiskSample(const ImageView& image, bool nearest, const ImageView* clean = nullptr); // bad_alloc
    // The crops at `rects` of `image` (which may hold just them, for an image no one holds whole).
    RiskSample(const ImageView& image, const std::vector<CropRect>& rects, bool nearest,
               const ImageView* clean = nullptr);
    ~RiskSample();
    RiskSample(const RiskSample&) = delete;
    RiskSample& operator=(const RiskSample&) = delete;

    // The sums of each setting, each crop's two filterings a task on `threads` threads; the
    // settings' sigmas are filtered at levelsPerUnit times their value.
    std::vector<RiskSums> sums(const std::vector<Setting>& settings, int threads,
                               double levelsPerUnit = 1.0) const;
    // For each setting, the sum over the crops of (f(m) - y)^2 at the masked pixels only, where
    // m is the crop with the pixels of `mask` replaced as it says and y the noisy crop. f(m)
    // there does not see the pixel's own noise, so for noise independent from pixel to pixel
    // the sum is, in expectation, the error of f(m) against the clean image plus the noise
    // variance per scored sample: no noise level is needed (Batson and Royer, 2019). One
    // filtering of each crop per setting, a task on `threads` threads.
    std::vector<long long> maskedLoss(const std::vector<Setting>& settings,
                                      const std::vector<MaskedPixels>& mask, int threads,
                                      double levelsPerUnit = 1.0) const;
    long long pixels() const { return pixels_; }
    // In the samples' units (8-bit or 16-bit levels).
    NoiseLevels noiseLevels() const;

    struct Crop; // one crop's samples, packed, moved and the moves

  private:
    bool nearest_;
    std::vector<Crop> crops_;
    long long pixels_ = 0;
};

// How the image's units relate to the samples the filter sees (a float image is filtered as
// 16-bit levels) and to the 8-bit levels the table and the printed settings speak in.
struct SampleScale {
    double levelsPerUnit = 1.0;     // filter samples per unit of the image (65535 for floats)
    double unitsPer8BitLevel = 1.0; // 257 for 16-bit, 1 / 255 for floats
};

struct CalibratedChoice {
    // In the image's units, a whole hundredth of an 8-bit level (for 16-bit, 2.57 levels), so
    // that the value the command prints in 8-bit levels gives the same bytes again.
    double sigma;
    WindowSizes windows;
    double noise;         // the noise the risk assumed (mean over the crops' levels), image units
    int candidates;       // settings tried
    int samplePixels;     // pixels of the crops they were tried on
    bool signalDependent; // the risk weighed the samples by a noise that grows with the signal
    bool lumaChroma;      // the luma/chroma mode was chosen, with chroma_sigma chromaSigma
    double chromaSigma;   // rounded to 0.01 as sigma; 0 in the joint mode
};

// Stein's unbiased risk estimate of each candidate on a few crops at fixed positions, the
// divergence from one extra filtering of a crop whose samples are moved by +-1 with a fixed
// seed (Monte-Carlo SURE). `estimate` is the noise estimate the risk assumes; `jpeg`, for an
// image decoded from a JPEG file, how the file was coded (nullptr for any other source);
// `fixed` holds the window sizes the caller gave (0: free); tryLumaChroma lets a colour image
// from a lossless source take the luma/chroma mode when its risk is lower. The sums are
// integers, so the choice is the same for any thread count. `image` holds the samples the
// filter sees (8 or 16 bits); `estimate` and the choice are in the image's units, as `scale`
// says. Throws std::bad_alloc.
CalibratedChoice calibratedChoice(const ImageView& image, double estimate, const JpegCoding* jpeg,
                                  WindowSizes fixed, bool nearest, int threads,
                                  bool tryLumaChroma = false, const SampleScale& scale = {});
// The same from the crops sampleRects gives for the whole image, read at `rects` of `image`.
CalibratedChoice calibratedChoice(const ImageView& image, const std::vector<CropRect>& rects,
                                  double estimate, const JpegCoding* jpeg, WindowSizes fixed,
                                  bool nearest, int threads, bool tryLumaChroma = false,
                                  const SampleScale& scale = {});

} // namespace nlmeans

#endif
