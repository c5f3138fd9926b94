// exif_block.h - the Exif block as JPEG's APP1 (after "Exif\0\0") and PNG's eXIf hold it: a
// small TIFF structure whose first directory (IFD0) holds the orientation and the camera's
// names and points to the Exif and GPS directories (and IFD1, a thumbnail's). A TIFF file has no
// such block: its own main directory plays IFD0's part and points to the same two directories.
// These functions take a block or a TIFF file's directories apart into entries and put them back
// together, so that TIFF inputs and outputs carry what JPEG and PNG carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nlm::io {

constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kExifIfdTag = 34665;
constexpr std::uint16_t kGpsIfdTag = 34853;
constexpr std::uint16_t kInteropIfdTag = 40965; // in the Exif directory

// The main-directory (IFD0) tags that travel between an Exif block and a TIFF file's main
// directory, both ways: Orientation; the text a camera or editor writes (ImageDescription,
// Make, Model, Software, DateTime, Artist, HostComputer, Copyright); the resolution (XResolution,
// YResolution, ResolutionUnit); the white point and primaries; the ratings (Rating,
// RatingPercent) and Windows' title, comment, author, keywords and subject (XPTitle ...
// XPSubject). Tags that describe a file's own layout (sizes, strips, compression, a
// thumbnail's offset) are not among them.
bool isKeptMainTag(std::uint16_t tag);

// One directory entry; `value` holds count elements of the type, little-endian.
struct ExifEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> value;
};

// IFD0's entries other than the two pointers, the Exif directory's entries (without its
// pointer), the interoperability directory's (its InteroperabilityIndex, R98 or R03, tells a
// viewer that a camera's file is sRGB or Adobe RGB when no profile says so), the GPS
// directory's. The thumbnail's directory (IFD1) is not read.
struct ExifTags {
    std::vector<ExifEntry> main;
    std::vector<ExifEntry> exif;
    std::vector<ExifEntry> interop; // empty without an Exif directory
    std::vector<ExifEntry> gps;
    bool empty() const { return main.empty() && exif.empty() && interop.empty() && gps.empty(); }
};

// How a TIFF structure lays out its directories: its byte order, and whether it is a BigTIFF
// (64-bit entry counts and values: 20-byte entries holding up to 8 bytes of value).
struct IfdLayout {
    bool bigEndian = false;
    bool bigTiff = false;
};

// The entries of the directory at `offset` in the TIFF structure data[0, size) laid out as
// `layout` says, values turned little-endian; entries of unknown types (BigTIFF's 64-bit ones
// among them), pointers to further directories and, with `keep`, the tags it refuses are left
// out (their values not read). nullopt, with the reason in `why`, for a directory that does not
// lie in the data, holds more than 4096 entries or more than 1 MiB of the values read.
std::optional<std::vector<ExifEntry>> readIfd(const std::uint8_t* data, std::size_t size,
                                              IfdLayout layout, std::uint64_t offset,
                                              std::string& why,
                                              bool (*keep)(std::uint16_t tag) = nullptr);

// The offset the LONG or IFD entry `tag` (in a BigTIFF also LONG8 or IFD8) of the directory at
// `offset` (one readIfd accepted) points to; nullopt without one.
std::optional<std::uint64_t> directoryPointer(const std::uint8_t* data, std::size_t size,
                                              IfdLayout layout, std::uint64_t offset,
                                              std::uint16_t tag);

// A block taken apart; nullopt, with the reason in `why`, when it is not a sound one.
std::optional<ExifTags> parseExifBlock(const std::vector<std::uint8_t>& block, std::string& why);

// The tags as a little-endian block (empty for no tags).
std::vector<std::uint8_t> exifBlock(const ExifTags& tags);

// A little-endian directory of `entries` (sorted by tag) placed at file offset `at` (even),
// its values following it, with no next directory.
std::vector<std::uint8_t> ifdBytes(std::vector<ExifEntry> entries, std::uint32_t at);

// The Exif directory of `tags` placed at `at` (even), followed by its interoperability
// directory (if any), which it points to.
std::vector<std::uint8_t> exifIfdBytes(const ExifTags& tags, std::uint32_t at);

// The first element of a SHORT or LONG entry, if it is one.
std::optional<std::uint32_t> unsignedValue(const ExifEntry& entry);

} // namespace nlm::io
