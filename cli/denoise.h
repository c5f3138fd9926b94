// denoise.h - one image through the image library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "image.h"
#include "nlmeans_image.h"

namespace nlm {

struct FilterSettings {
    double sigma = NLMEANS_SIGMA_AUTO;
    int templateSize = 0;      // 0: chosen from sigma
    int searchSize = 0;        // 0: chosen from sigma
    int threads = 0;           // 0: every CPU this process may run on
    int jpegQuality = 0;       // the source's JPEG quality, for the automatic choices; 0: not JPEG
    io::JpegTables jpegTables; // the source's JPEG tables, for the same (none: from the quality)
    bool truncate = false;     // means truncated instead of rounded to nearest
    bool tableChoice = false;  // an automatic sigma from the table (NLMEANS_CHOICE_FROM_ESTIMATE)
    int colourMode = NLMEANS_COLOUR_AUTO;
    double chromaSigma = 0.0; // luma/chroma mode: the chroma planes' strength; 0: sigma's
    int sampleType = NLMEANS_SAMPLE_UINT8; // of the buffers given to denoisePixels
    // For a source still being decoded: how many of its rows are complete (-1: the decoder
    // failed). Empty: complete.
    std::function<int()> sourceRows;
};

// What a run chose.
struct FilterReport {
    double sigma = 0.0;
    double estimate = 0.0; // the noise estimate an automatic sigma was chosen from
    double estimateSeconds = 0.0;
    int templateSize = 0, searchSize = 0, threads = 0, bands = 0;
    int colourMode = NLMEANS_COLOUR_JOINT; // the mode used
    double chromaSigma = 0.0;              // in the luma/chroma mode
    // The measured automatic choice (nlmeans_result): 0 when sigma was given.
    double noise = 0.0, choiceSeconds = 0.0;
    int candidates = 0, samplePixels = 0;
    bool signalDependent = false;
};

// Filters the colour (or grey) channels of `in`; alpha is copied unchanged. rowsDone(n) is
// called from the calling thread whenever the first n rows of the result are final (so they
// can be written while the rest is filtered), last with n = height. Throws std::bad_alloc
// when memory runs out and std::runtime_error, with the library's message, for anything else.
io::Image denoise(const io::Image& in, const FilterSettings& settings,
                  const std::function<void(int rowsDone)>& rowsDone,
                  FilterReport* report = nullptr);

// The same into `out`, an image of in's shape, whose rows 0 ... n - 1 are final when
// rowsDone(n) is called.
void denoiseInto(const io::Image& in, io::Image& out, const FilterSettings& settings,
                 const std::function<void(int rowsDone)>& rowsDone, FilterReport* report = nullptr);

// The same on a buffer of `channels` samples a pixel of settings.sampleType, rows `stride`
// bytes apart, into `out` of the same layout (a video frame's plane: channels 1).
void denoisePixels(const std::uint8_t* in, std::uint8_t* out, std::ptrdiff_t stride, int width,
                   int height, int channels, const FilterSettings& settings,
                   const std::function<void(int rowsDone)>& rowsDone,
                   FilterReport* report = nullptr);

// Frame `current` of `frames` (each width x height, `channels` samples of settings.sampleType
// a pixel, rows `stride` bytes apart) into `out` (the same layout), searching every frame given
// (nlmeans_denoise_frame).
void denoiseFramePixels(const std::vector<const std::uint8_t*>& frames, int current,
                        std::uint8_t* out, std::ptrdiff_t stride, int width, int height,
                        int channels, const FilterSettings& settings,
                        FilterReport* report = nullptr);

// A JPEG file's tables as the image library takes them (nlmeans_settings.jpeg_tables).
nlmeans_jpeg_tables libraryTables(const io::JpegTables& tables);

// The noise estimate the automatic sigma uses.
double estimateNoiseSigma(const io::Image& image, int threads = 0);
// Makes the noise estimate's calibration, which the library makes once per process on first use
// (as long as the estimate of a large image itself), by estimating a small image: called while
// a file is decoded, it spares the estimate after the decode that time.
void calibrateNoiseEstimate();
double estimateNoiseSigma(const std::uint8_t* pixels, std::ptrdiff_t stride, int width, int height,
                          int channels, int threads = 0, int sampleType = NLMEANS_SAMPLE_UINT8);

// The noise estimate of frames[current] from it and its neighbours (a temporal run's).
double estimateFrameNoiseSigma(const std::vector<const std::uint8_t*>& frames, int current,
                               std::ptrdiff_t stride, int width, int height, int channels,
                               int threads, int sampleType);

} // namespace nlm
