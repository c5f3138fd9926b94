// jpeg_row_writer.h - the JPEG row writer.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "row_writer.h"

namespace nlm::io {

constexpr int kDefaultJpegQuality = 95;

// How a JPEG is written: libjpeg's quality, 1 ... 100; the chroma sampling of a colour image
// ({0, 0}: 4:4:4 from quality 90, where 2x2 subsampling would blur the colour edges the filter
// has kept, else 4:2:0); progressive or baseline.
struct JpegSettings {
    int quality = kDefaultJpegQuality;
    ChromaSampling sampling;
    bool progressive = false;
};

// JPEG keeps no alpha: a header with 2 or 4 channels takes rows with alpha and drops it.
// `name` labels the errors.
std::unique_ptr<RowWriter> openJpegWriter(std::FILE* file, const ImageHeader& header,
                                          const JpegSettings& settings, const std::string& name);

} // namespace nlm::io
