// jpeg_errors.h - libjpeg's error_exit and warnings turned into a longjmp, and the markers
// that carry the metadata; shared by the JPEG reader and writer.
#pragma once

#include <csetjmp>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace nlm::io {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] inline void onJpegError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

inline void onJpegMessage(j_common_ptr cinfo, int level) {
    if (level < 0) // a warning: data is missing or damaged
        onJpegError(cinfo);
}

inline ErrorManager* installErrors(j_common_ptr cinfo, ErrorManager& err) {
    cinfo->err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onJpegError;
    err.pub.emit_message = onJpegMessage;
    err.message[0] = '\0';
    return &err;
}

constexpr int kExifMarker = JPEG_APP0 + 1; // also XMP's
constexpr int kIccMarker = JPEG_APP0 + 2;
constexpr int kPhotoshopMarker = JPEG_APP0 + 13; // IPTC
constexpr unsigned char kExifTag[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr unsigned char kMpfTag[4] = {'M', 'P', 'F', 0}; // in APP2, as the ICC profile
constexpr unsigned char kXmpTag[29] = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.',
                                       'a', 'd', 'o', 'b', 'e', '.', 'c', 'o', 'm', '/',
                                       'x', 'a', 'p', '/', '1', '.', '0', '/', 0};
// The largest payload of one marker segment (its length field counts itself).
constexpr std::size_t kMaxMarkerBytes = 65533;

} // namespace nlm::io
