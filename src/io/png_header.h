// png_header.h - the PNG chunks before the image data, set the same way by every PNG writer.
#pragma once

#include <png.h>

#include <string>

#include "row_writer.h"

namespace nlm::io {

// The message of the libpng error that ended a call. A png struct whose error functions are
// keepPngError and ignorePngWarning takes a PngErrorText* as its error pointer.
struct PngErrorText {
    char message[256] = "";
};

// Keeps libpng's message and jumps back to the caller's setjmp.
void keepPngError(png_structp png, png_const_charp msg);

// Complaints about ancillary chunks (colour profiles, text) do not make the pixels wrong.
void ignorePngWarning(png_structp png, png_const_charp msg);

// A write struct and its info, freed together, whose errors go to `text` (keepPngError) and
// whose bytes go to write(io) (no flushing: the caller's file is flushed when it is closed).
// Throws an outOfMemory Error naming `name` when libpng cannot make them.
struct PngWriteStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngWriteStructs(PngErrorText* text, void* io, png_rw_ptr write, const std::string& name);
    ~PngWriteStructs();
    PngWriteStructs(const PngWriteStructs&) = delete;
    PngWriteStructs& operator=(const PngWriteStructs&) = delete;
};

// The text chunks that carry XMP (iTXt, under Adobe's keyword) and IPTC
// (zTXt, hex-coded, as ImageMagick and exiftool write and read it).
constexpr const char* kXmpKeyword = "XML:com.adobe.xmp";
constexpr const char* kIptcKeyword = "Raw profile type iptc";
// Photoshop resources, as ImageMagick writes a JPEG's APP13 into PNG: read for their IPTC.
constexpr const char* kPhotoshopKeyword = "Raw profile type 8bim";

// IHDR (8 bits, no interlace), the ICC profile (iCCP), the Exif block (eXIf), XMP and IPTC.
// Call inside the caller's setjmp; `header` must outlive png_write_info.
void setPngHeader(png_structp png, png_infop info, const ImageHeader& header);

} // namespace nlm::io
