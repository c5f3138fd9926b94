// output_file.h - the command's outputs: a file replaced only once complete, or standard output.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "image_file.h"

namespace nlm {

// Encodes by the extension of `path` (or `standardOutputFormat` for "-", refused on a
// terminal) and replaces `path` safely (safe_output.h). JPEG has no alpha, so an alpha
// channel is dropped there; the return value says whether that happened. Throws io::Error
// for the encoder's failures and FileError for the output's.
bool writeImage(const std::string& path, const io::Image& image, const io::WriteOptions& options,
                io::ImageFormat standardOutputFormat = io::ImageFormat::png);

// The same for an image that is still being made: produce(writer) hands every row of the
// image to the writer, top to bottom, possibly while later rows are computed. header() is
// called once the first row is ready (the metadata may come late), before the file gets its
// first byte.
bool writeImageRows(const std::string& path, int channels,
                    const std::function<io::ImageHeader()>& header, const io::WriteOptions& options,
                    io::ImageFormat standardOutputFormat,
                    const std::function<void(io::RowWriter&)>& produce);

// Any content to `path` through `write` (see writeFileSafely), or to standard output for "-"
// (refused on a terminal): the byte streams that are no image, such as y4m video. `seeks`: the
// writer needs a seekable file; standard output then gets the content once it is complete,
// through an unnamed temporary file.
void writeOutput(const std::string& path, const std::function<bool(std::FILE*)>& write,
                 bool seeks = false);

// Image bytes would garble a terminal and never reach a file.
bool standardOutputIsTerminal();

} // namespace nlm
