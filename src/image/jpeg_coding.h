// jpeg_coding.h - how a JPEG source was coded, from the settings a caller gave: the file's own
// tables (nlmeans_settings.jpeg_tables) or the standard ones of its quality number.
#ifndef NLMEANS_IMAGE_JPEG_CODING_H
#define NLMEANS_IMAGE_JPEG_CODING_H

#include <optional>

#include "jpeg_noise_model.h"
#include "nlmeans_image.h"

namespace nlmeans {

// NLMEANS_OK for no tables or tables as nlmeans_jpeg_tables describes them, else
// NLMEANS_ERROR_JPEG_TABLES.
nlmeans_status checkJpegTables(const nlmeans_jpeg_tables* tables);

// The quality the automatic choices read for these settings: jpeg_quality when given, else
// that of the luminance table of valid jpeg_tables, else 0 (not a JPEG source).
int jpegQualityOf(const nlmeans_settings& settings);

// How the source was coded (its quality as jpegQualityOf gives it); empty for a source that was
// not a JPEG file. The settings' tables must have passed checkJpegTables.
std::optional<JpegCoding> jpegCodingOf(const nlmeans_settings& settings);

} // namespace nlmeans

#endif
