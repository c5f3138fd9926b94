// window_defaults.h - the filter strength and window sizes chosen when the caller leaves them.
#ifndef NLMEANS_IMAGE_WINDOW_DEFAULTS_H
#define NLMEANS_IMAGE_WINDOW_DEFAULTS_H

namespace nlmeans {

struct WindowSizes {
    int templateSize;
    int searchSize;
};

struct AutomaticChoice {
    WindowSizes windows;
    double sigmaFactor; // the filter strength is sigmaFactor x the noise estimate
};

// For an image of `channels` filtered channels (1 grey, 3 colour) whose noise is estimated
// at `estimate` (8-bit levels); `jpegQuality` is the quality a JPEG source's tables were made
// with, 0 for other sources. fineSamples: the samples are finer than 8-bit levels (16-bit,
// float), whose detail may lie below one 8-bit level.
AutomaticChoice automaticChoice(double estimate, int channels, int jpegQuality,
                                bool fineSamples = false);

// The windows for a filter strength the caller gave: those of a source with that much noise
// that is not JPEG.
WindowSizes defaultWindows(double sigma, int channels, bool fineSamples = false);

// For a frame filtered with the frames around it (more than one frame searched): frames of a
// source that is not JPEG take a choice of their own, JPEG ones the single-image one.
AutomaticChoice temporalChoice(double estimate, int channels, int jpegQuality);

// The windows for a strength the caller gave, for a frame filtered with the frames around it.
WindowSizes temporalWindows(double sigma, int channels);

// The windows a job uses: the requested sizes where given (non-zero), `automatic` otherwise,
// an automatic size never crossing a requested one (template <= search).
WindowSizes chosenWindows(WindowSizes automatic, int templateSize, int searchSize);

} // namespace nlmeans

#endif
