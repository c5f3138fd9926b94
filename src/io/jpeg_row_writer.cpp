// jpeg_row_writer.cpp - JPEG written row by row with libjpeg's scanline interface. As in the
// codecs, the functions that call setjmp change only members and their arguments, so a
// longjmp out of libjpeg skips no destructor.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "error.h"
#include "iptc_blocks.h"
#include "jpeg_errors.h"
#include "jpeg_row_writer.h"

namespace nlm::io {
namespace {

// Codes an image to an open stdio stream as its rows arrive. The constructor sets the parameters
// and writes the metadata, writeRows takes the rows from the top in one or more calls, and finish
// completes the file; destruction without finish only releases libjpeg's state. libjpeg's
// next_scanline is the shared row count that both methods check. start, writeRow and
// finishCompress each set their own jump target, because one set in a function that has returned
// is no longer valid; they report a failure as false, and fail turns it into an Error.
class JpegRowWriter final : public RowWriter {
  public:
    JpegRowWriter(std::FILE* file, const ImageHeader& header, const JpegSettings& settings,
                  const std::string& name)
        : name_(name), channels_(header.channels), keep_(colourChannels(header.channels)) {
        if (header.width < 1 || header.height < 1 || header.channels < 1 || header.channels > 4)
            throw Error(ErrorCode::cannotEncode, name, "cannot encode JPEG (no pixels)");
        // Must precede start: jpeg_create_compress can already fail, and reports that through the
        // handlers installed here.
        installErrors(reinterpret_cast<j_common_ptr>(&cinfo_), err_);
        if (keep_ != channels_)
            row_.resize(static_cast<std::size_t>(header.width) * keep_);
        // fail passes errno on for a write error, so a value left by an earlier, unrelated call
        // must not remain.
        errno = 0;
        if (!start(file, header, settings))
            fail();
    }

    void writeRows(const std::uint8_t* rows, std::ptrdiff_t stride, int count) override {
        for (int i = 0; i < count; ++i) {
            // libjpeg would only warn about a surplus row, so the count is checked here and the
            // error says what went wrong.
            if (cinfo_.next_scanline >= cinfo_.image_height)
                throw Error(ErrorCode::cannotEncode, name_,
                            "cannot encode JPEG (more rows than the image has)");
            // The offset is signed, so a negative stride walks through rows stored bottom up.
            const std::uint8_t* row = rows + static_cast<std::ptrdiff_t>(i) * stride;
            if (!row_.empty()) { // alpha dropped
                // With 4 channels of which 3 are kept, pixel 2 moves from offset 8 to offset 6.
                for (std::size_t x = 0; x < cinfo_.image_width; ++x)
                    std::copy_n(row + x * channels_, keep_, &row_[x * keep_]);
                row = row_.data();
            }
            errno = 0;
            // libjpeg's row type is not const, though the compressor only reads the samples.
            if (!writeRow(const_cast<JSAMPROW>(row)))
                fail();
        }
    }

    void finish() override {
        if (cinfo_.next_scanline != cinfo_.image_height)
            throw Error(ErrorCode::cannotEncode, name_,
                        "cannot encode JPEG (fewer rows than the image has)");
        errno = 0;
        // The last buffered bytes are written and flushed here, so a full disk may show up only
        // now.
        if (!finishCompress())
            fail();
    }

  private:
    bool start(std::FILE* file, const ImageHeader& header, const JpegSettings& settings) {
        if (setjmp(err_.jump))
            return false;
        jpeg_create_compress(&cinfo_);
        compress_.created = true;
        // The stream stays the caller's: nothing in this class closes it.
        jpeg_stdio_dest(&cinfo_, file);
        cinfo_.image_width = static_cast<JDIMENSION>(header.width);
        cinfo_.image_height = static_cast<JDIMENSION>(header.height);
        cinfo_.input_components = keep_;
        cinfo_.in_color_space = keep_ == 1 ? JCS_GRAYSCALE : JCS_RGB;
        // The defaults depend on the input colour space set above, and they overwrite the tables
        // and sampling factors, so the settings below have to come after.
        jpeg_set_defaults(&cinfo_);
        // TRUE clamps the table entries to 255, the limit for baseline files.
        jpeg_set_quality(&cinfo_, settings.quality, TRUE);
        if (keep_ == 3) {
            // The caller's sampling wins if known. Otherwise quality 95 keeps full chroma, and 85
            // stores one chroma sample for each 2x2 pixels.
            const ChromaSampling sampling = settings.sampling.known() ? settings.sampling
                                            : settings.quality >= 90  ? ChromaSampling{1, 1}
                                                                      : ChromaSampling{2, 2};
            cinfo_.comp_info[0].h_samp_factor = sampling.h;
            cinfo_.comp_info[0].v_samp_factor = sampling.v;
            for (int c = 1; c < 3; ++c)
                cinfo_.comp_info[c].h_samp_factor = cinfo_.comp_info[c].v_samp_factor = 1;
        }
        if (settings.progressive)
            jpeg_simple_progression(&cinfo_);
        // Markers may be written only between this call and the first row, so all the metadata
        // goes out here.
        jpeg_start_compress(&cinfo_, TRUE);
        // A segment holds at most 65533 bytes: a larger Exif block or XMP packet (the extended
        // XMP of a second segment is not read either) cannot be stored.
        writeTagged(kExifMarker, kExifTag, sizeof kExifTag, header.exif);
        // This call splits a profile over several segments, so the one-segment limit of
        // writeTagged does not apply.
        if (!header.icc.empty())
            jpeg_write_icc_profile(&cinfo_, header.icc.data(),
                                   static_cast<unsigned int>(header.icc.size()));
        writeTagged(kExifMarker, kXmpTag, sizeof kXmpTag, header.xmp);
        if (!header.iptc.empty())
            writeTagged(kPhotoshopMarker, nullptr, 0, photoshopFromIptc(header.iptc));
        return true;
    }

    // A marker segment of `tag` then `body`, when there is a body and it fits in one.
    void writeTagged(int marker, const unsigned char* tag, std::size_t tagSize,
                     const std::vector<std::uint8_t>& body) {
        // With the 6-byte Exif tag, a body of up to 65527 bytes fits. A larger one is left out
        // without an error.
        if (body.empty() || body.size() + tagSize > kMaxMarkerBytes)
            return;
        marker_.assign(tag, tag + tagSize);
        marker_.insert(marker_.end(), body.begin(), body.end());
        jpeg_write_marker(&cinfo_, marker, marker_.data(),
                          static_cast<unsigned int>(marker_.size()));
    }

    bool writeRow(JSAMPROW row) {
        if (setjmp(err_.jump))
            return false;
        jpeg_write_scanlines(&cinfo_, &row, 1);
        return true;
    }

    bool finishCompress() {
        if (setjmp(err_.jump))
            return false;
        jpeg_finish_compress(&cinfo_);
        return true;
    }

    [[noreturn]] void fail() {
        // Only a failed write has a meaningful errno; other failures carry the text that
        // onJpegError formatted.
        if (err_.pub.msg_code == JERR_FILE_WRITE)
            throwWriteError(name_, errno);
        throw Error(ErrorCode::cannotEncode, name_,
                    std::string("cannot encode JPEG (") + err_.message + ")");
    }

    std::string name_;
    int channels_;
    int keep_;
    // Declared before compress_ and so destroyed after it: cinfo_.err points here while
    // jpeg_destroy_compress runs.
    ErrorManager err_{};
    // A member, so that a constructor that throws still releases libjpeg's state.
    struct Compress {
        jpeg_compress_struct cinfo{};
        bool created = false;
        ~Compress() {
            if (created)
                jpeg_destroy_compress(&cinfo);
        }
    } compress_;
    // This reference and cinfo_.err point into the object itself, so a writer must stay at the
    // address where it was built.
    jpeg_compress_struct& cinfo_ = compress_.cinfo;
    // A member, so that its buffer has an owner when libjpeg jumps out of jpeg_write_marker; it is
    // also reused between segments.
    std::vector<JOCTET> marker_;
    // Empty unless channels are dropped, which is how writeRows tells whether it must repack.
    std::vector<std::uint8_t> row_;
};

} // namespace

std::unique_ptr<RowWriter> openJpegWriter(std::FILE* file, const ImageHeader& header,
                                          const JpegSettings& settings, const std::string& name) {
    return std::make_unique<JpegRowWriter>(file, header, settings, name);
}

} // namespace nlm::io
