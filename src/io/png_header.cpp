// png_header.cpp - IHDR and the metadata chunks through libpng, which validates the profile.
#include "png_header.h"

#include <cstdio>
#include <string>

#include "error.h"
#include "iptc_blocks.h"

namespace nlm::io {

void keepPngError(png_structp png, png_const_charp msg) {
    auto* text = static_cast<PngErrorText*>(png_get_error_ptr(png));
    std::snprintf(text->message, sizeof text->message, "%s", msg);
    png_longjmp(png, 1);
}

void ignorePngWarning(png_structp, png_const_charp) {}

namespace {
void flushNothing(png_structp) {}
} // namespace

PngWriteStructs::PngWriteStructs(PngErrorText* text, void* io, png_rw_ptr write,
                                 const std::string& name) {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, text, keepPngError, ignorePngWarning);
    if (png)
        info = png_create_info_struct(png);
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        throw Error(ErrorCode::outOfMemory, name, "out of memory while encoding PNG");
    }
    png_set_write_fn(png, io, write, flushNothing);
}

PngWriteStructs::~PngWriteStructs() {
    png_destroy_write_struct(&png, &info);
}

void setPngHeader(png_structp png, png_infop info, const ImageHeader& header) {
    static const int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(png, info, static_cast<png_uint_32>(header.width),
                 static_cast<png_uint_32>(header.height), header.bitDepth,
                 types[header.channels - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The profile is the input's. libpng reads a known-incorrect sRGB profile (old files
    // carry it) but refuses to write one, and refuses every profile it cannot validate (a
    // JPEG's may be anything): write the first unchanged, and let a profile that libpng will
    // not write cost the profile, not the picture (its complaint becomes a warning).
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    png_set_benign_errors(png, 1);
    if (!header.icc.empty())
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, header.icc.data(),
                     static_cast<png_uint_32>(header.icc.size()));
    if (!header.exif.empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(header.exif.size()),
                       const_cast<png_bytep>(header.exif.data()));
    // libpng copies the texts, which it measures up to their first NUL (XMP, UTF-8 text,
    // has none; the IPTC records go as hex).
    const std::string xmp(header.xmp.begin(), header.xmp.end());
    std::string iptc = header.iptc.empty() ? "" : rawProfileFromIptc(header.iptc);
    png_text text[2] = {};
    int count = 0;
    if (!xmp.empty()) {
        png_text& t = text[count++];
        t.compression = PNG_ITXT_COMPRESSION_NONE;
        t.key = const_cast<png_charp>(kXmpKeyword);
        t.text = const_cast<png_charp>(xmp.c_str());
        t.lang = const_cast<png_charp>("");
        t.lang_key = const_cast<png_charp>("");
    }
    if (!iptc.empty()) {
        png_text& t = text[count++];
        t.compression = PNG_TEXT_COMPRESSION_zTXt;
        t.key = const_cast<png_charp>(kIptcKeyword);
        t.text = iptc.data();
    }
    if (count)
        png_set_text(png, info, text, count);
}

} // namespace nlm::io
