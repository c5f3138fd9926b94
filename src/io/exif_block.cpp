// exif_block.cpp - Exif directories read with every offset and size checked against the data,
// and written little-endian.
#include "exif_block.h"

#include <algorithm>
#include <iterator>

namespace nlm::io {
namespace {

constexpr std::uint16_t kSubIfdsTag = 330;
// Also keeps the size arithmetic small: 4096 entries of 20 bytes are 81920 bytes, so the product
// in readIfd cannot overflow.
constexpr std::size_t kMaxEntries = 4096;
// Limits the sum of the values kept from one directory, not each value alone.
constexpr std::uint64_t kMaxValueBytes = std::uint64_t{1} << 20;

// Bytes of one element of TIFF type 1 ... 12 (0 for other types), and the unit its bytes are
// swapped in (a rational is two LONGs).
unsigned typeBytes(std::uint16_t type) {
    // Indexed by the type number itself; the leading 0 makes type 0 count as unknown.
    static const unsigned bytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < sizeof bytes / sizeof bytes[0] ? bytes[type] : 0;
}
unsigned swapUnit(std::uint16_t type) {
    return type == 5 || type == 10 ? 4 : typeBytes(type);
}

// Entries whose value is an offset to another directory. readIfd drops them because the offset
// would be wrong once the data is written elsewhere; the writers below create fresh ones.
bool isPointer(std::uint16_t tag) {
    return tag == kExifIfdTag || tag == kGpsIfdTag || tag == kInteropIfdTag || tag == kSubIfdsTag;
}

// Reads integers in either byte order without any bounds check, so callers must first prove that
// the bytes lie inside the data.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    bool big;
    std::uint32_t get(std::uint64_t at, unsigned n) const {
        return static_cast<std::uint32_t>(get64(at, n));
    }
    std::uint64_t get64(std::uint64_t at, unsigned n) const {
        std::uint64_t v = 0;
        // The bytes 01 02 give 258 when big-endian and 513 when little-endian.
        for (unsigned i = 0; i < n; ++i)
            v |= std::uint64_t{data[at + i]} << (8 * (big ? n - 1 - i : i));
        return v;
    }
};

// The sizes of a directory's parts in either layout.
struct IfdShape {
    // An entry is tag (2), type (2), count and value field: 2 + 2 + 4 + 4 = 12 in classic TIFF, 2
    // + 2 + 8 + 8 = 20 in BigTIFF. The count is as wide as the value field, so valueBytes serves
    // for both.
    unsigned countBytes, entryBytes, valueBytes; // the entry count; an entry; its value field
    explicit IfdShape(const IfdLayout& l)
        : countBytes(l.bigTiff ? 8 : 2), entryBytes(l.bigTiff ? 20 : 12),
          valueBytes(l.bigTiff ? 8 : 4) {}
};

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Type 4 with count 1 is a single LONG, whose four bytes fit in the entry itself.
ExifEntry pointerEntry(std::uint16_t tag, std::uint32_t offset) {
    ExifEntry e{tag, 4, 1, {}};
    put32(e.value, offset);
    return e;
}

// Rounds up to an even number, 7 to 8 while 8 stays, since TIFF places values and directories on
// even offsets.
std::uint32_t even(std::size_t n) {
    return static_cast<std::uint32_t>((n + 1) & ~std::size_t{1});
}

// The directory of `entries` and a pointer entry `tag`, which points to the directory `next`
// placed right after it; the two placed at `at`.
std::vector<std::uint8_t> withFollowing(std::vector<ExifEntry> entries, std::uint16_t tag,
                                        const std::vector<ExifEntry>& next, std::uint32_t at) {
    if (next.empty())
        return ifdBytes(std::move(entries), at);
    // The pointer is a LONG held in its entry, so the directory's size does not depend on it.
    entries.push_back(pointerEntry(tag, 0));
    // The first call only measures. ifdBytes sorts its own copy, so the pointer is still the last
    // entry here and back() can replace it.
    const auto nextAt = at + static_cast<std::uint32_t>(ifdBytes(entries, at).size());
    entries.back() = pointerEntry(tag, nextAt);
    std::vector<std::uint8_t> out = ifdBytes(std::move(entries), at);
    const std::vector<std::uint8_t> following = ifdBytes(next, nextAt);
    out.insert(out.end(), following.begin(), following.end());
    return out;
}

} // namespace

// A list of what to keep rather than what to drop: tags that describe the pixel layout, such as
// the width (256) or strip offsets (273), are not in it.
bool isKeptMainTag(std::uint16_t tag) {
    static const std::uint16_t kept[] = {270,   271,   272,   274,   282,   283,   296,
                                         305,   306,   315,   316,   318,   319,   18246,
                                         18249, 33432, 40091, 40092, 40093, 40094, 40095};
    return std::find(std::begin(kept), std::end(kept), tag) != std::end(kept);
}

// Returns the kept entries with their values turned to little-endian, whatever the source order.
// On failure it returns nothing and sets why; a null keep accepts all tags that are not filtered
// out otherwise.
std::optional<std::vector<ExifEntry>> readIfd(const std::uint8_t* data, std::size_t size,
                                              IfdLayout layout, std::uint64_t offset,
                                              std::string& why, bool (*keep)(std::uint16_t)) {
    const Reader r{data, size, layout.bigEndian};
    const IfdShape shape(layout);
    // A BigTIFF's pointer may be any 64-bit value: compared against what is left, never added to.
    if (offset > size || size - offset < shape.countBytes) {
        why = "its directory lies outside the file";
        return std::nullopt;
    }
    const std::uint64_t n = r.get64(offset, shape.countBytes);
    if (n > kMaxEntries) {
        why = "its directory claims " + std::to_string(n) + " entries";
        return std::nullopt;
    }
    // The subtraction cannot wrap, because the count field was checked above. The link to a next
    // directory after the entries is neither required nor read.
    if (shape.entryBytes * n > size - offset - shape.countBytes) {
        why = "its directory runs past the end of the file";
        return std::nullopt;
    }
    std::vector<ExifEntry> entries;
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t at = offset + shape.countBytes + shape.entryBytes * i;
        // In a BigTIFF the count is 64 bits wide. It is capped at one above the value limit, so it
        // fits the 32-bit field and still fails the size check below, even with one-byte elements.
        const std::uint64_t count = r.get64(at + 4, shape.valueBytes);
        ExifEntry e{static_cast<std::uint16_t>(r.get(at, 2)),
                    static_cast<std::uint16_t>(r.get(at + 2, 2)),
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kMaxValueBytes + 1)),
                    {}};
        const unsigned bytes = typeBytes(e.type);
        // Skipped before its size or offset is looked at, so a damaged entry that would be dropped
        // anyway does not fail the directory.
        if (bytes == 0 || isPointer(e.tag) || e.count == 0 || (keep && !keep(e.tag)))
            continue;
        const std::uint64_t length = std::uint64_t{e.count} * bytes;
        total += length;
        if (total > kMaxValueBytes) {
            why = "its values exceed 1 MiB";
            return std::nullopt;
        }
        // A value that fits the value field lies in it; otherwise the field holds its offset. In
        // classic TIFF two SHORTs (4 bytes) are inline and three (6 bytes) are not.
        const std::uint64_t from = length <= shape.valueBytes
                                       ? at + 4 + shape.valueBytes
                                       : r.get64(at + 4 + shape.valueBytes, shape.valueBytes);
        // Compared by subtraction, since from + length could wrap for a 64-bit offset.
        if (from > size || length > size - from) {
            why = "the value of tag " + std::to_string(e.tag) + " lies outside the file";
            return std::nullopt;
        }
        e.value.assign(data + from, data + from + length);
        const unsigned unit = swapUnit(e.type);
        // ifdBytes and unsignedValue rely on little-endian values. The length is a whole number of
        // units, so the last reversal ends exactly at the end of the value.
        if (layout.bigEndian && unit > 1)
            for (std::size_t k = 0; k < e.value.size(); k += unit)
                std::reverse(e.value.begin() + static_cast<std::ptrdiff_t>(k),
                             e.value.begin() + static_cast<std::ptrdiff_t>(k + unit));
        entries.push_back(std::move(e));
    }
    return entries;
}

// Reads IFD0, then the Exif directory with its Interop directory, then GPS. One unreadable
// directory fails the whole block; an absent one just leaves its list empty.
std::optional<ExifTags> parseExifBlock(const std::vector<std::uint8_t>& block, std::string& why) {
    const std::uint8_t* d = block.data();
    // The size test must come first, as it guards the reads of the four header bytes.
    if (block.size() < 8 || !((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                              (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42))) {
        why = "it has no TIFF header";
        return std::nullopt;
    }
    const Reader r{d, block.size(), d[0] == 'M'};
    const IfdLayout layout{r.big, false};
    // IFD0's two pointers are read before its other entries are (readIfd leaves them out).
    const std::uint64_t ifd0 = r.get(4, 4);
    // Must succeed before directoryPointer is called on the same offset, because that function
    // does not check the directory's bounds itself.
    auto main = readIfd(d, block.size(), layout, ifd0, why);
    if (!main)
        return std::nullopt;
    ExifTags tags;
    tags.main = std::move(*main);
    for (const std::uint16_t tag : {kExifIfdTag, kGpsIfdTag}) {
        const std::optional<std::uint64_t> at =
            directoryPointer(d, block.size(), layout, ifd0, tag);
        if (!at)
            continue;
        auto sub = readIfd(d, block.size(), layout, *at, why);
        if (!sub)
            return std::nullopt;
        (tag == kExifIfdTag ? tags.exif : tags.gps) = std::move(*sub);
        if (tag != kExifIfdTag)
            continue;
        // The Interop pointer sits in the Exif directory, not in IFD0, so it is searched at the
        // offset that readIfd has just accepted.
        if (const auto interopAt = directoryPointer(d, block.size(), layout, *at, kInteropIfdTag)) {
            auto interop = readIfd(d, block.size(), layout, *interopAt, why);
            if (!interop)
                return std::nullopt;
            tags.interop = std::move(*interop);
        }
    }
    return tags;
}

// Precondition: readIfd has accepted the directory at this offset. The first entry with the tag, a
// pointer type and a count of 1 wins; others are passed over.
std::optional<std::uint64_t> directoryPointer(const std::uint8_t* data, std::size_t size,
                                              IfdLayout layout, std::uint64_t offset,
                                              std::uint16_t tag) {
    const Reader r{data, size, layout.bigEndian};
    const IfdShape shape(layout);
    const std::uint64_t n = r.get64(offset, shape.countBytes);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t at = offset + shape.countBytes + shape.entryBytes * i;
        const auto type = static_cast<std::uint16_t>(r.get(at + 2, 2));
        const bool pointerType =
            type == 4 || type == 13 || (layout.bigTiff && (type == 16 || type == 18));
        if (r.get(at, 2) != tag || !pointerType || r.get64(at + 4, shape.valueBytes) != 1)
            continue;
        // A LONG or IFD in a BigTIFF's 8-byte value field lies in its first four bytes.
        const unsigned bytes = type == 16 || type == 18 ? 8 : 4;
        const std::uint64_t valueAt = at + 4 + shape.valueBytes;
        // The offset is returned unchecked; readIfd tests it when the directory is read.
        return r.get64(valueAt, bytes);
    }
    return std::nullopt;
}

// Serialises one directory as classic little-endian TIFF, with offsets that hold only if the
// result is placed at `at`. TIFF wants ascending tags; the stable sort keeps entries with equal
// tags in their given order.
std::vector<std::uint8_t> ifdBytes(std::vector<ExifEntry> entries, std::uint32_t at) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ExifEntry& a, const ExifEntry& b) { return a.tag < b.tag; });
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> values;
    // Longer values follow the count, the entries and the next-directory link. With at = 8 and two
    // entries they start at 8 + 2 + 24 + 4 = 38.
    const std::uint32_t valuesAt = at + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    put16(out, static_cast<std::uint16_t>(entries.size()));
    for (const ExifEntry& e : entries) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, e.count);
        if (e.value.size() <= 4) {
            out.insert(out.end(), e.value.begin(), e.value.end());
            out.resize(out.size() + 4 - e.value.size(), 0);
        } else {
            // Padded before the offset is taken, so the offset points at the value and not at the
            // padding. After a 5-byte value the next starts 6 bytes in, at 44 in the example
            // above.
            values.resize(even(values.size()), 0);
            put32(out, valuesAt + static_cast<std::uint32_t>(values.size()));
            values.insert(values.end(), e.value.begin(), e.value.end());
        }
    }
    // A zero link marks this as the last directory of its chain.
    put32(out, 0);
    out.insert(out.end(), values.begin(), values.end());
    // An even length lets the next directory be placed directly after this one.
    out.resize(even(out.size()), 0);
    return out;
}

std::vector<std::uint8_t> exifIfdBytes(const ExifTags& tags, std::uint32_t at) {
    return withFollowing(tags.exif, kInteropIfdTag, tags.interop, at);
}

// Layout: an 8-byte header, IFD0, Exif followed by Interop, then GPS. Without tags the result is
// empty, with no header either.
std::vector<std::uint8_t> exifBlock(const ExifTags& tags) {
    if (tags.empty())
        return {};
    std::vector<ExifEntry> main = tags.main;
    // Interop tags alone still need an Exif directory, because their pointer is stored there.
    const bool exifDirectory = !tags.exif.empty() || !tags.interop.empty();
    // The pointers are LONGs held in their entries, so IFD0's size does not depend on them.
    if (exifDirectory)
        main.push_back(pointerEntry(kExifIfdTag, 0));
    if (!tags.gps.empty())
        main.push_back(pointerEntry(kGpsIfdTag, 0));
    // Measured with zero pointers in place; adding or removing an entry after this would make
    // exifAt and gpsAt wrong.
    const std::uint32_t exifAt = 8 + static_cast<std::uint32_t>(ifdBytes(main, 8).size());
    const std::vector<std::uint8_t> exif =
        exifDirectory ? exifIfdBytes(tags, exifAt) : std::vector<std::uint8_t>{};
    const std::uint32_t gpsAt = exifAt + static_cast<std::uint32_t>(exif.size());
    // Replaces the placeholders by tag, now that both positions are known, and must come before
    // IFD0 is serialised for the output.
    for (ExifEntry& e : main)
        if (e.tag == kExifIfdTag || e.tag == kGpsIfdTag)
            e = pointerEntry(e.tag, e.tag == kExifIfdTag ? exifAt : gpsAt);
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
    put32(out, 8);
    const std::vector<std::uint8_t> ifd0 = ifdBytes(main, 8);
    out.insert(out.end(), ifd0.begin(), ifd0.end());
    out.insert(out.end(), exif.begin(), exif.end());
    if (!tags.gps.empty()) {
        const std::vector<std::uint8_t> gps = ifdBytes(tags.gps, gpsAt);
        out.insert(out.end(), gps.begin(), gps.end());
    }
    return out;
}

// Expects the little-endian bytes that readIfd produces: a SHORT of 06 00 gives 6. With several
// elements the first is returned; types other than SHORT and LONG give nothing.
std::optional<std::uint32_t> unsignedValue(const ExifEntry& e) {
    if (e.type == 3 && e.value.size() >= 2)
        return std::uint32_t{e.value[0]} | std::uint32_t{e.value[1]} << 8;
    if (e.type == 4 && e.value.size() >= 4)
        return std::uint32_t{e.value[0]} | std::uint32_t{e.value[1]} << 8 |
               std::uint32_t{e.value[2]} << 16 | std::uint32_t{e.value[3]} << 24;
    return std::nullopt;
}

} // namespace nlm::io
