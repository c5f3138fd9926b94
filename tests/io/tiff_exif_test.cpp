// tiff_exif_test.cpp - the Exif block across formats: TIFF files with an orientation, camera text
// and an Exif directory (made by libtiff) keep them in TIFF and JPEG outputs, a JPEG's Exif block
// (big-endian, as many cameras write it) reaches a TIFF output that libtiff reads back, the pixel
// size tags say what the output is, and damaged directories are dropped with the reason while the
// picture is still read; and the IPTC records, which TIFF files keep in tags of their own.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exif_block.h"
#include "image_file.h"
#include "iptc_blocks.h"
#include "temp_path.h"
#include "tiff_codec.h"

namespace {

using nlm::io::Image;

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;)
            bytes.push_back(static_cast<std::uint8_t>(c));
        std::fclose(f);
    }
    return bytes;
}

Image pattern(int w, int h, int channels) {
    Image img(w, h, channels);
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    return img;
}

// The main directory's layout and the pixels of pattern(20, 12, 3), one strip, then the file
// closed: what the tags set before it describe.
void writePattern(TIFF* tif) {
    const Image img = pattern(20, 12, 3);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 20u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 12u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 12u);
    for (int y = 0; y < 12; ++y)
        TIFFWriteScanline(tif, const_cast<std::uint8_t*>(&img.pixels[y * img.rowBytes()]), y, 0);
    TIFFClose(tif);
}

// A 20 x 12 RGB TIFF as a camera's raw converter writes it: orientation 6 (rotate 90 degrees
// to view), Make and Model in the main directory, an Exif directory with the exposure, the
// aperture, the ISO, the original date and a pixel size that the file's image does not have.
std::vector<std::uint8_t> cameraTiff(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    EXPECT_TRUE(TIFFCreateEXIFDirectory(tif) == 0);
    TIFFSetField(tif, EXIFTAG_EXPOSURETIME, 1.0 / 250);
    TIFFSetField(tif, EXIFTAG_FNUMBER, 2.8);
    const std::uint16_t iso[] = {400};
    TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, 1, iso);
    TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, "2026:12:31 23:59:58");
    TIFFSetField(tif, EXIFTAG_PIXELXDIMENSION, 6000u);
    std::uint64_t exifAt = 0;
    EXPECT_TRUE(TIFFWriteCustomDirectory(tif, &exifAt));
    TIFFFreeDirectory(tif); // TIFFCreateDirectory does not free the Exif one
    TIFFCreateDirectory(tif);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, 6);
    TIFFSetField(tif, TIFFTAG_MAKE, "Maker");
    TIFFSetField(tif, TIFFTAG_MODEL, "Model 7");
    TIFFSetField(tif, TIFFTAG_EXIFIFD, exifAt);
    writePattern(tif);
    return fileBytes(path);
}

// What libtiff itself reads from a TIFF file's main and Exif directories.
struct TiffTags {
    int width = 0;
    std::uint16_t orientation = 0;
    std::string make, model, dateTimeOriginal;
    float exposure = 0, fNumber = 0; // libtiff hands Exif rationals out as floats
    std::uint16_t iso = 0;
    std::uint32_t pixelX = 0;
    bool hasExif = false;
};

TiffTags libtiffTags(const std::string& path) {
    TiffTags t;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return t;
    }
    std::uint32_t w = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    t.width = static_cast<int>(w);
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &t.orientation);
    const char* text = nullptr;
    if (TIFFGetField(tif, TIFFTAG_MAKE, &text))
        t.make = text;
    if (TIFFGetField(tif, TIFFTAG_MODEL, &text))
        t.model = text;
    std::uint64_t exifAt = 0;
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifAt) && TIFFReadEXIFDirectory(tif, exifAt)) {
        t.hasExif = true;
        TIFFGetField(tif, EXIFTAG_EXPOSURETIME, &t.exposure);
        TIFFGetField(tif, EXIFTAG_FNUMBER, &t.fNumber);
        std::uint16_t n = 0;
        std::uint16_t* iso = nullptr;
        if (TIFFGetField(tif, EXIFTAG_ISOSPEEDRATINGS, &n, &iso) && n == 1)
            t.iso = iso[0];
        if (TIFFGetField(tif, EXIFTAG_DATETIMEORIGINAL, &text))
            t.dateTimeOriginal = text;
        TIFFGetField(tif, EXIFTAG_PIXELXDIMENSION, &t.pixelX);
    }
    TIFFClose(tif);
    return t;
}

const nlm::io::ExifEntry* find(const std::vector<nlm::io::ExifEntry>& entries, std::uint16_t tag) {
    for (const auto& e : entries)
        if (e.tag == tag)
            return &e;
    return nullptr;
}

// The checks every output of cameraTiff makes, on what libtiff reads back from a TIFF.
void expectCameraTags(const TiffTags& t, int width) {
    EXPECT_EQ(t.width, width);
    EXPECT_EQ(t.orientation, 6);
    EXPECT_EQ(t.make, "Maker");
    EXPECT_EQ(t.model, "Model 7");
    ASSERT_TRUE(t.hasExif);
    EXPECT_NEAR(t.exposure, 1.0 / 250, 1e-9);
    EXPECT_NEAR(t.fNumber, 2.8, 1e-6);
    EXPECT_EQ(t.iso, 400);
    EXPECT_EQ(t.dateTimeOriginal, "2026:12:31 23:59:58");
    EXPECT_EQ(t.pixelX, static_cast<std::uint32_t>(width));
}

TEST(TiffExif, TiffToTiffKeepsOrientationCameraTextAndExifDirectory) {
    const std::string in = tempPath("camera.tif");
    const std::vector<std::uint8_t> bytes = cameraTiff(in);
    std::remove(in.c_str());
    const Image img = nlm::io::decodeTiff(bytes, "camera.tif", {});
    EXPECT_TRUE(img.exifDropped.empty()) << img.exifDropped;
    ASSERT_FALSE(img.exif.empty());
    const std::string out = tempPath("out.tif");
    nlm::io::writeImageFile(out, img, {});
    expectCameraTags(libtiffTags(out), 20);
    const Image back = nlm::io::readImage(out);
    std::remove(out.c_str());
    EXPECT_EQ(back.pixels, img.pixels);
    // Read again, the block has the same entries: nothing is lost or added on a second pass.
    std::string why;
    const auto first = nlm::io::parseExifBlock(img.exif, why);
    const auto second = nlm::io::parseExifBlock(back.exif, why);
    ASSERT_TRUE(first && second) << why;
    EXPECT_EQ(second->main.size(), first->main.size());
    EXPECT_EQ(second->exif.size(), first->exif.size());
}

TEST(TiffExif, TiffToJpegAndPngCarryTheBlockAndBackToTiff) {
    const std::string in = tempPath("camera.tif");
    const std::vector<std::uint8_t> bytes = cameraTiff(in);
    std::remove(in.c_str());
    const Image img = nlm::io::decodeTiff(bytes, "camera.tif", {});
    for (const char* ext : {".jpg", ".png"}) {
        SCOPED_TRACE(ext);
        const std::string mid = tempPath(std::string("mid") + ext);
        nlm::io::writeImageFile(mid, img, {});
        const Image viaOther = nlm::io::readImage(mid);
        std::remove(mid.c_str());
        ASSERT_EQ(viaOther.exif, img.exif);
        std::string why;
        const auto tags = nlm::io::parseExifBlock(viaOther.exif, why);
        ASSERT_TRUE(tags) << why;
        const auto* orientation = find(tags->main, nlm::io::kOrientationTag);
        ASSERT_NE(orientation, nullptr);
        EXPECT_EQ(nlm::io::unsignedValue(*orientation), 6u);
        // And on into a TIFF again, wider: the pixel size follows the image.
        Image wider = pattern(31, 12, 3);
        nlm::io::copyMetadata(viaOther, wider);
        const std::string out = tempPath("out.tif");
        nlm::io::writeImageFile(out, wider, {});
        expectCameraTags(libtiffTags(out), 31);
        std::remove(out.c_str());
    }
}

// An Exif block as a camera's JPEG holds it, big-endian: IFD0 with the orientation, Make and
// the Exif pointer; the Exif directory with ExposureTime 1/250, FNumber 28/10, ISO 400, the
// original date and a pixel width.
std::vector<std::uint8_t> bigEndianBlock() {
    std::vector<std::uint8_t> b = {'M', 'M', 0, 42, 0, 0, 0, 8};
    auto u16 = [&](unsigned v) {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v >> 16);
        u16(v & 0xffff);
    };
    auto entry = [&](unsigned tag, unsigned type, std::uint32_t count) {
        u16(tag);
        u16(type);
        u32(count);
    };
    // IFD0 at 8: 3 entries (8 + 2 + 36 + 4 = 50), "Maker\0" at 50, the Exif IFD at 56.
    u16(3);
    entry(271, 2, 6), u32(50);
    entry(274, 3, 1), u16(6), u16(0);
    entry(34665, 4, 1), u32(56);
    u32(0);
    b.insert(b.end(), {'M', 'a', 'k', 'e', 'r', 0});
    // Exif IFD at 56: 5 entries (56 + 2 + 60 + 4 = 122); rationals at 122 and 130, the date
    // at 138.
    u16(5);
    entry(33434, 5, 1), u32(122);
    entry(33437, 5, 1), u32(130);
    entry(34855, 3, 1), u16(400), u16(0);
    entry(36867, 2, 20), u32(138);
    entry(40962, 4, 1), u32(6000);
    u32(0);
    u32(1), u32(250), u32(28), u32(10);
    const char date[] = "2026:12:31 23:59:58";
    b.insert(b.end(), date, date + sizeof date);
    return b;
}

TEST(TiffExif, JpegExifBlockReachesTiffOutput) {
    Image img = pattern(20, 12, 3);
    img.exif = bigEndianBlock();
    const std::string jpg = tempPath("camera.jpg");
    nlm::io::writeImageFile(jpg, img, {});
    const Image fromJpeg = nlm::io::readImage(jpg);
    std::remove(jpg.c_str());
    ASSERT_EQ(fromJpeg.exif, img.exif);
    const std::string out = tempPath("out.tif");
    nlm::io::writeImageFile(out, fromJpeg, {});
    TiffTags t = libtiffTags(out);
    t.model = "Model 7"; // the block has no Model
    expectCameraTags(t, 20);
    std::remove(out.c_str());
}

nlm::io::ExifEntry entryOf(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                           std::vector<std::uint8_t> value) {
    return nlm::io::ExifEntry{tag, type, count, std::move(value)};
}

nlm::io::ExifEntry textOf(std::uint16_t tag, const std::string& text) {
    std::vector<std::uint8_t> v(text.begin(), text.end());
    v.push_back(0);
    return entryOf(tag, 2, static_cast<std::uint32_t>(v.size()), v);
}

// An editor's Exif block: IFD0 with the tags a photographer sets or a viewer reads (software,
// artist, resolution 300 dpi, a 4-star rating, Windows keywords "sea;dusk" in UCS-2, the white
// point) and two that describe the JPEG it came from (YCbCrPositioning, and a thumbnail's
// offset); the Exif directory with an Adobe RGB interoperability directory (R03); then a
// thumbnail directory (IFD1) after IFD0.
std::vector<std::uint8_t> editorBlock() {
    nlm::io::ExifTags tags;
    const std::vector<std::uint8_t> dpi = {44, 1, 0, 0, 1, 0, 0, 0}; // 300 / 1
    std::vector<std::uint8_t> keywords;
    for (char c : std::string("sea;dusk"))
        keywords.insert(keywords.end(), {static_cast<std::uint8_t>(c), 0});
    keywords.insert(keywords.end(), {0, 0});
    std::vector<std::uint8_t> white; // 0.3127, 0.329 as n / 10000
    for (std::uint32_t v : {3127u, 10000u, 3290u, 10000u})
        for (int k = 0; k < 4; ++k)
            white.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    tags.main = {textOf(305, "Editor 2.1"),
                 textOf(315, "A. Photographer"),
                 entryOf(282, 5, 1, dpi),
                 entryOf(283, 5, 1, dpi),
                 entryOf(296, 3, 1, {2, 0}),
                 entryOf(531, 3, 1, {1, 0}),
                 entryOf(513, 4, 1, {0, 1, 0, 0}),
                 entryOf(318, 5, 2, white),
                 entryOf(18246, 3, 1, {4, 0}),
                 entryOf(40094, 1, static_cast<std::uint32_t>(keywords.size()), keywords)};
    tags.exif = {entryOf(40961, 3, 1, {0xff, 0xff}), // ColorSpace: uncalibrated
                 textOf(36867, "2026:12:31 10:00:00")};
    tags.interop = {textOf(1, "R03"), entryOf(2, 7, 4, {'0', '1', '0', '0'})};
    std::vector<std::uint8_t> block = nlm::io::exifBlock(tags);
    // IFD1 at the end, pointed to from IFD0's next-directory word.
    const std::uint32_t ifd1 = static_cast<std::uint32_t>(block.size());
    const std::size_t next = 8 + 2 + 12 * (block[8] | block[9] << 8);
    for (int k = 0; k < 4; ++k)
        block[next + k] = static_cast<std::uint8_t>(ifd1 >> (8 * k));
    const std::vector<std::uint8_t> thumbnail = nlm::io::ifdBytes(
        {entryOf(259, 3, 1, {6, 0}), entryOf(513, 4, 1, {0, 0, 0, 0}), entryOf(514, 4, 1, {0})},
        ifd1);
    block.insert(block.end(), thumbnail.begin(), thumbnail.end());
    return block;
}

std::vector<std::uint16_t> mainTags(const std::vector<nlm::io::ExifEntry>& entries) {
    std::vector<std::uint16_t> out;
    for (const auto& e : entries)
        out.push_back(e.tag);
    std::sort(out.begin(), out.end());
    return out;
}

// Into a TIFF, the block's main-directory tags that belong to the picture go into the main
// directory (libtiff reads them), those that describe the JPEG and the thumbnail directory do
// not (one directory, no thumbnail offset), and the interoperability directory follows the
// Exif one; read back, the TIFF's block has the same entries, so a JPEG or PNG made from the
// TIFF gets them again.
TEST(TiffExif, EditorTagsAndInteroperabilityReachTiffAndComeBack) {
    Image img = pattern(20, 12, 3);
    img.exif = editorBlock();
    std::string why;
    const auto given = nlm::io::parseExifBlock(img.exif, why);
    ASSERT_TRUE(given) << why;
    ASSERT_EQ(given->interop.size(), 2u);
    const std::string out = tempPath("out.tif");
    nlm::io::writeImageFile(out, img, {});
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(tif), 1);
    const char* text = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_SOFTWARE, &text));
    EXPECT_STREQ(text, "Editor 2.1");
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_ARTIST, &text));
    EXPECT_STREQ(text, "A. Photographer");
    float xres = 0, yres = 0;
    std::uint16_t unit = 0;
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit));
    EXPECT_EQ(xres, 300.0f);
    EXPECT_EQ(yres, 300.0f);
    EXPECT_EQ(unit, 2);
    float* white = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_WHITEPOINT, &white));
    EXPECT_NEAR(white[0], 0.3127, 1e-6);
    EXPECT_NEAR(white[1], 0.329, 1e-6);
    std::uint32_t offset = 0;
    EXPECT_FALSE(TIFFGetField(tif, TIFFTAG_JPEGIFOFFSET, &offset));
    std::uint16_t positioning = 0;
    EXPECT_FALSE(TIFFGetField(tif, TIFFTAG_YCBCRPOSITIONING, &positioning));
    TIFFClose(tif);

    const Image back = nlm::io::readImage(out);
    std::remove(out.c_str());
    const auto read = nlm::io::parseExifBlock(back.exif, why);
    ASSERT_TRUE(read) << why;
    EXPECT_EQ(mainTags(read->main),
              (std::vector<std::uint16_t>{282, 283, 296, 305, 315, 318, 18246, 40094}));
    for (std::uint16_t tag : {std::uint16_t{18246}, std::uint16_t{40094}, std::uint16_t{282}}) {
        const auto* want = find(given->main, tag);
        const auto* got = find(read->main, tag);
        ASSERT_TRUE(want && got) << tag;
        EXPECT_EQ(got->value, want->value) << tag;
        EXPECT_EQ(got->type, want->type) << tag;
    }
    ASSERT_EQ(read->interop.size(), 2u);
    EXPECT_EQ(read->interop[0].value, given->interop[0].value); // "R03"
    EXPECT_EQ(read->exif.size(), given->exif.size());
    // A second pass through TIFF changes nothing.
    const std::string again = tempPath("again.tif");
    nlm::io::writeImageFile(again, back, {});
    EXPECT_EQ(nlm::io::readImage(again).exif, back.exif);
    std::remove(again.c_str());
}

// Sets the type and count of `tag`'s entry in the main directory of a big-endian TIFF.
void retypeBigEndianEntry(std::vector<std::uint8_t>& f, std::uint16_t tag, std::uint16_t type,
                          std::uint32_t count) {
    auto get = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 8 | f[at + i];
        return v;
    };
    ASSERT_EQ(f[0], 'M');
    const std::uint32_t ifd = get(4, 4);
    for (std::uint32_t i = 0, n = get(ifd, 2); i < n; ++i) {
        const std::size_t at = ifd + 2 + 12 * i;
        if (get(at, 2) != tag)
            continue;
        f[at + 2] = static_cast<std::uint8_t>(type >> 8),
               f[at + 3] = static_cast<std::uint8_t>(type);
        for (int k = 0; k < 4; ++k)
            f[at + 4 + k] = static_cast<std::uint8_t>(count >> (8 * (3 - k)));
        return;
    }
    FAIL() << "no tag " << tag;
}

// IPTC records as other programs leave them in a TIFF: in the IPTC tag as bytes, or labelled
// LONGs in a big-endian file (padded; swapped by a reader that takes them as numbers), or only
// in the Photoshop tag's resources. All are read as the records themselves (without the
// padding), and written back to the IPTC tag.
TEST(TiffIptc, IsReadFromEitherTagInEitherByteOrder) {
    // Keyword "sea" (2:25), caption "Dusk, 7 pm" (2:120): 23 bytes, 24 as LONGs.
    std::vector<std::uint8_t> iptc = {0x1C, 2, 25, 0, 3, 's', 'e', 'a', 0x1C, 2, 120, 0, 10};
    for (char c : std::string("Dusk, 7 pm"))
        iptc.push_back(static_cast<std::uint8_t>(c));
    std::vector<std::uint8_t> padded = iptc;
    padded.resize(24, 0);
    std::vector<std::uint8_t> resources = {'8', 'B', 'I', 'M', 4,   0x0C, 0, 0, 0, 0, 0, 2, 7,
                                           7,   '8', 'B', 'I', 'M', 4,    4, 0, 0, 0, 0, 0};
    resources.push_back(static_cast<std::uint8_t>(iptc.size()));
    resources.insert(resources.end(), iptc.begin(), iptc.end());
    resources.push_back(0);
    enum Where { bytes, longs, photoshop };
    struct Case {
        const char* what;
        const char* mode;
        Where where;
    };
    for (const Case& c : {Case{"IPTC tag, little-endian", "wl", bytes},
                          Case{"IPTC tag as LONGs, big-endian", "wb", longs},
                          Case{"Photoshop tag, big-endian", "wb", photoshop}}) {
        SCOPED_TRACE(c.what);
        const std::string path = tempPath("iptc.tif");
        TIFF* tif = TIFFOpen(path.c_str(), c.mode);
        ASSERT_NE(tif, nullptr);
        if (c.where == photoshop)
            TIFFSetField(tif, TIFFTAG_PHOTOSHOP, static_cast<std::uint32_t>(resources.size()),
                         resources.data());
        else // libtiff writes the tag as UNDEFINED bytes
            TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(padded.size()),
                         padded.data());
        writePattern(tif);
        std::vector<std::uint8_t> file = fileBytes(path);
        std::remove(path.c_str());
        if (c.where == longs)
            retypeBigEndianEntry(file, TIFFTAG_RICHTIFFIPTC, 4, 6);
        const Image img = nlm::io::decodeTiff(file, "iptc.tif", {});
        EXPECT_EQ(img.iptc, iptc);
        const std::string out = tempPath("out.tif");
        nlm::io::writeImageFile(out, img, {});
        EXPECT_EQ(nlm::io::readImage(out).iptc, iptc);
        std::remove(out.c_str());
    }
    // Padding is left out only when records come before it.
    EXPECT_EQ(nlm::io::iptcRecordsLength({0x1C, 2, 25, 0, 1, 'x', 0, 0}), 6u);
    EXPECT_EQ(nlm::io::iptcRecordsLength({0x1C, 2, 25, 0, 9, 'x', 0, 0}), 8u); // cut short
    EXPECT_EQ(nlm::io::iptcRecordsLength({0x1C, 2, 25, 0, 1, 'x', 0, 5}), 8u); // not padding
    // An extended length: 0x8002, then two bytes holding 3.
    EXPECT_EQ(nlm::io::iptcRecordsLength({0x1C, 2, 202, 0x80, 2, 0, 3, 1, 2, 3, 0}), 10u);
}

TEST(TiffBig, BigTiffsKeepWhatClassicOnesKeep) {
    // The same camera file written by libtiff as a classic TIFF and as a BigTIFF, in either byte
    // order, with resolution, artist text, an ICC profile, XMP and IPTC besides: the BigTIFF
    // gives the same pixels, Exif block (main directory and Exif directory), profile, XMP and
    // IPTC, through the file reader as well.
    const std::vector<std::uint8_t> icc(300, 7), iptc = {0x1C, 2, 25, 0, 3, 's', 'e', 'a'};
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    const auto write = [&](const std::string& path, const char* mode) {
        TIFF* tif = TIFFOpen(path.c_str(), mode);
        EXPECT_NE(tif, nullptr);
        EXPECT_TRUE(TIFFCreateEXIFDirectory(tif) == 0);
        TIFFSetField(tif, EXIFTAG_EXPOSURETIME, 1.0 / 250);
        TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, "2026:12:31 23:59:58");
        std::uint64_t exifAt = 0;
        EXPECT_TRUE(TIFFWriteCustomDirectory(tif, &exifAt));
        TIFFFreeDirectory(tif);
        TIFFCreateDirectory(tif);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, 6);
        TIFFSetField(tif, TIFFTAG_MAKE, "Maker");
        TIFFSetField(tif, TIFFTAG_ARTIST, "A. Painter");
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
        TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(xmp.size()), xmp.data());
        TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(iptc.size()),
                     iptc.data());
        TIFFSetField(tif, TIFFTAG_EXIFIFD, exifAt);
        writePattern(tif);
    };
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const std::string classicPath = tempPath("classic.tif"), bigPath = tempPath("big.tif");
        write(classicPath, bigEndian ? "wb" : "wl");
        write(bigPath, bigEndian ? "w8b" : "w8l");
        const Image big = nlm::io::readImage(bigPath);
        const std::vector<std::uint8_t> bigBytes = fileBytes(bigPath);
        ASSERT_EQ(bigBytes[bigEndian ? 3 : 2], 43) << "not a BigTIFF";
        const Image classic = nlm::io::decodeTiff(fileBytes(classicPath), "classic.tif", {});
        std::remove(classicPath.c_str());
        std::remove(bigPath.c_str());
        EXPECT_EQ(big.pixels, classic.pixels);
        EXPECT_EQ(big.icc, icc);
        EXPECT_EQ(big.xmp, classic.xmp);
        EXPECT_FALSE(big.xmp.empty());
        EXPECT_EQ(big.iptc, iptc);
        EXPECT_EQ(classic.iptc, iptc);
        EXPECT_TRUE(big.exifDropped.empty()) << big.exifDropped;
        ASSERT_FALSE(classic.exif.empty());
        EXPECT_EQ(big.exif, classic.exif);
        std::string why;
        const auto tags = nlm::io::parseExifBlock(big.exif, why);
        ASSERT_TRUE(tags) << why;
        for (const std::uint16_t tag : {274, 271, 315, 282, 283, 296})
            EXPECT_NE(find(tags->main, tag), nullptr) << "main tag " << tag;
        EXPECT_NE(find(tags->exif, 36867), nullptr) << "DateTimeOriginal";
    }
}

// Patches the 4-byte value of `tag`'s entry in the main directory of a little-endian TIFF.
void patchMainEntry(std::vector<std::uint8_t>& f, std::uint16_t tag, std::uint32_t value) {
    auto get = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= std::uint32_t{f[at + i]} << (8 * i);
        return v;
    };
    ASSERT_EQ(f[0], 'I');
    const std::uint32_t ifd = get(4, 4);
    for (std::uint32_t i = 0, n = get(ifd, 2); i < n; ++i) {
        const std::size_t at = ifd + 2 + 12 * i;
        if (get(at, 2) == tag) {
            for (int k = 0; k < 4; ++k)
                f[at + 8 + k] = static_cast<std::uint8_t>(value >> (8 * k));
            return;
        }
    }
    FAIL() << "no tag " << tag;
}

TEST(TiffExif, DamagedExifDirectoriesAreDroppedWithTheReason) {
    const std::string in = tempPath("camera.tif");
    const std::vector<std::uint8_t> good = cameraTiff(in);
    std::remove(in.c_str());
    const Image sound = nlm::io::decodeTiff(good, "camera.tif", {});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    };
    std::vector<Case> cases;
    {
        std::vector<std::uint8_t> f = good;
        patchMainEntry(f, 34665, 0x7ffffff0u);
        cases.push_back({"pointer past the end", f, "outside the file"});
    }
    {
        // The Exif directory found by libtiff's offset; its entry count made huge, then its
        // first value pointer sent past the end.
        std::vector<std::uint8_t> f = good;
        const std::string path = tempPath("probe.tif");
        if (std::FILE* p = std::fopen(path.c_str(), "wb")) {
            std::fwrite(good.data(), 1, good.size(), p);
            std::fclose(p);
        }
        TIFF* t = TIFFOpen(path.c_str(), "r");
        std::uint64_t at = 0;
        ASSERT_TRUE(t && TIFFGetField(t, TIFFTAG_EXIFIFD, &at));
        TIFFClose(t);
        std::remove(path.c_str());
        const auto exifAt = static_cast<std::uint32_t>(at);
        f[exifAt] = 0xff, f[exifAt + 1] = 0xff;
        cases.push_back({"65535 entries claimed", f, "entries"});
        f = good;
        f[exifAt] = 0xa0, f[exifAt + 1] = 0x0f;
        cases.push_back({"4000 entries in a short file", f, "past the end"});
        f = good;
        // The first entry (ExposureTime, a rational held elsewhere): its value offset.
        for (int k = 0; k < 4; ++k)
            f[exifAt + 2 + 8 + k] = 0xee;
        cases.push_back({"a value outside the file", f, "outside the file"});
    }
    {
        // A BigTIFF's directory pointers are 64-bit: one at the very top of that range must
        // be found outside the file, not wrap around to its start.
        const std::string path = tempPath("big.tif");
        TIFF* tif = TIFFOpen(path.c_str(), "w8");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_EXIFIFD, ~std::uint64_t{0});
        writePattern(tif);
        cases.push_back(
            {"a 64-bit pointer at the top of its range", fileBytes(path), "outside the file"});
        std::remove(path.c_str());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Image img = nlm::io::decodeTiff(c.bytes, "bad.tif", {});
        EXPECT_EQ(img.pixels, sound.pixels);
        EXPECT_TRUE(img.exif.empty());
        EXPECT_NE(img.exifDropped.find(c.reason), std::string::npos) << img.exifDropped;
        EXPECT_NE(img.exifDropped.find("not kept"), std::string::npos) << img.exifDropped;
    }
    // A damaged block from another format is left out of a TIFF output, which is still written.
    Image img = pattern(20, 12, 3);
    img.exif = bigEndianBlock();
    img.exif.resize(60);
    std::string why;
    EXPECT_FALSE(nlm::io::parseExifBlock(img.exif, why));
    EXPECT_FALSE(why.empty());
    const std::string out = tempPath("out.tif");
    nlm::io::writeImageFile(out, img, {});
    const TiffTags t = libtiffTags(out);
    const Image back = nlm::io::readImage(out);
    std::remove(out.c_str());
    EXPECT_FALSE(t.hasExif);
    EXPECT_EQ(t.orientation, 0);
    EXPECT_EQ(back.pixels, img.pixels);
}

} // namespace
