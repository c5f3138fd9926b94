// jpeg_row_writer.h - the JPEG row writer.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "row_writer.h"

namespace nlm::io {

constexpr int kDefaultJpegQuality = 95;

// JPEG keeps no alpha: a header with 2 or 4 channels takes rows with alpha and drops it.
// `quality` is libjpeg's, 1 ... 100; `name` labels the errors.
std::unique_ptr<RowWriter> openJpegWriter(std::FILE* file, const ImageHeader& header, int quality,
                                          const std::string& name);

} // namespace nlm::io
