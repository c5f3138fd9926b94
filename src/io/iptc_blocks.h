// iptc_blocks.h - IPTC-IIM records in the wrappers JPEG and PNG files carry them in: a
// Photoshop image resource (8BIM 0x0404) in JPEG's APP13 (and in a TIFF's Photoshop tag), and
// ImageMagick's and exiftool's hex-coded "Raw profile type iptc" text chunk in PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nlm::io {

// "Photoshop 3.0\0", the start of an APP13 segment of image resources.
extern const std::vector<std::uint8_t> kPhotoshopTag;

// The IPTC resource of an APP13 segment's resources (after kPhotoshopTag); empty when there
// is none or the resources are damaged. Other resources (thumbnails, print settings) are not
// kept.
std::vector<std::uint8_t> iptcFromPhotoshop(const std::uint8_t* resources, std::size_t size);

// An APP13 segment's payload holding `iptc` as its one resource.
std::vector<std::uint8_t> photoshopFromIptc(const std::vector<std::uint8_t>& iptc);

// The records of a raw profile text ("\niptc\n   LENGTH\nHEX...", or "8bim"): its bytes, or the
// IPTC resource inside when they are Photoshop resources; empty when it is damaged.
std::vector<std::uint8_t> iptcFromRawProfile(const std::string& text);

// The length of the IPTC-IIM records at the start of `iptc` (each a 0x1C marker, record and
// dataset numbers and a length, standard or extended, then its data), so that the padding a
// TIFF file adds after them (it holds the records as whole 4-byte LONGs) is left out; the
// whole size when they do not parse as records.
std::size_t iptcRecordsLength(const std::vector<std::uint8_t>& iptc);

// The raw profile text for `iptc`, hex in lines of 72 digits.
std::string rawProfileFromIptc(const std::vector<std::uint8_t>& iptc);

} // namespace nlm::io
