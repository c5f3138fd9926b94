// tiff_codec.h - TIFF through libtiff: 8-bit, 16-bit and 32-bit float grey, grey + alpha, RGB and
// RGBA, in strips or tiles, uncompressed or compressed with any scheme libtiff decodes (LZW,
// deflate, PackBits ...); written as deflate-compressed strips. The ICC profile, the XMP packet
// and the Exif block (see exif_block.h: the orientation and camera text of the main directory,
// the Exif and GPS directories) are kept.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "image.h"
#include "read_limits.h"
#include "row_writer.h"

namespace nlm::io {

// "II*\0" or "MM\0*" (classic TIFF; BigTIFF is refused as unsupported when decoded).
bool looksLikeTiff(const std::vector<std::uint8_t>& bytes);

// The first image of the file. Throws an Error naming `name`: unsupported (bit depth, sample
// format, photometric interpretation, planes, more than 4 samples), corrupt or truncated,
// beyond `limits` (checked before the pixels are allocated; libtiff's own allocations are
// bounded as well).
Image decodeTiff(const std::vector<std::uint8_t>& bytes, const std::string& name,
                 const ReadLimits& limits);

// Rows into `file`, which must be seekable (a regular file: TIFF writes its directory last
// and points to it from the header).
std::unique_ptr<RowWriter> openTiffWriter(std::FILE* file, const ImageHeader& header,
                                          const std::string& name);

} // namespace nlm::io
