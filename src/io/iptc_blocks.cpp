// iptc_blocks.cpp - the IPTC wrappers of JPEG and PNG files.
#include "iptc_blocks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace nlm::io {
namespace {

// Moves bare IPTC records into and out of two wrappers: a list of Photoshop resources, and hex
// text under a small header. The text reader decodes to bytes first and passes them on to
// iptcFromPhotoshop when they turn out to be resources. The two extracting functions answer
// damaged input with an empty vector, while iptcRecordsLength falls back to the whole size.
// Lengths read from the input are compared with the bytes left (size minus position), so a huge
// one cannot wrap the sum.
constexpr std::uint16_t kIptcResource = 0x0404;

// The caller must have checked that `bytes` bytes are there; more than 4 would shift the first
// ones out of the result.
std::uint32_t bigEndian(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    // The cast matters: tolower is undefined for a negative char, which a byte above 0x7F can be.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

} // namespace

const std::vector<std::uint8_t> kPhotoshopTag = {'P', 'h', 'o', 't', 'o', 's', 'h',
                                                 'o', 'p', ' ', '3', '.', '0', 0};

std::vector<std::uint8_t> iptcFromPhotoshop(const std::uint8_t* p, std::size_t size) {
    // Each resource: "8BIM", its id, a Pascal name padded to an even length, the data's
    // length and the data, padded to an even length.
    std::size_t at = 0;
    // 12 bytes is the smallest resource: 4 of signature, 2 of id, 2 of empty name and 4 of length.
    while (size - at >= 12 && std::equal(p + at, p + at + 4, "8BIM")) {
        const std::uint32_t id = bigEndian(p + at + 4, 2);
        // The size of the name field with its length byte, rounded up to even: a length of 0 gives
        // 2, 3 gives 4 and 4 gives 6.
        const std::size_t name = (std::size_t{p[at + 6]} + 2) & ~std::size_t{1};
        if (size - at - 6 < name + 4)
            break;
        const std::size_t data = at + 6 + name + 4;
        const std::size_t length = bigEndian(p + data - 4, 4);
        if (length > size - data)
            break;
        if (id == kIptcResource)
            return {p + data, p + data + length};
        // An odd length is followed by a pad byte. If the last resource lacks it, the position
        // lands one past the size, and the check below stops before size - at can wrap.
        at = data + length + (length & 1);
        if (at > size)
            break;
    }
    return {};
}

std::vector<std::uint8_t> photoshopFromIptc(const std::vector<std::uint8_t>& iptc) {
    std::vector<std::uint8_t> out = kPhotoshopTag;
    const std::uint32_t n = static_cast<std::uint32_t>(iptc.size());
    // 12 bytes that iptcFromPhotoshop can read back. With 5 bytes of records the result is 14 + 12
    // + 5 + 1 = 32 bytes long.
    const std::uint8_t head[] = {'8',
                                 'B',
                                 'I',
                                 'M',
                                 kIptcResource >> 8,
                                 kIptcResource & 0xFF,
                                 0,
                                 0, // an empty name, padded
                                 static_cast<std::uint8_t>(n >> 24),
                                 static_cast<std::uint8_t>(n >> 16),
                                 static_cast<std::uint8_t>(n >> 8),
                                 static_cast<std::uint8_t>(n)};
    out.insert(out.end(), head, head + sizeof head);
    out.insert(out.end(), iptc.begin(), iptc.end());
    if (n & 1)
        out.push_back(0);
    return out;
}

std::size_t iptcRecordsLength(const std::vector<std::uint8_t>& iptc) {
    std::size_t at = 0;
    while (at < iptc.size() && iptc[at] == 0x1C) {
        if (iptc.size() - at < 5)
            return iptc.size();
        // Bytes 1C 02 05 00 03 announce 3 bytes of data, so this record ends 8 bytes after its
        // start.
        std::size_t length = std::size_t{iptc[at + 3]} << 8 | iptc[at + 4];
        at += 5;
        if (length & 0x8000) { // extended: the next (length & 0x7FFF) bytes hold the length
            const std::size_t digits = length & 0x7FFF;
            // Beyond 4 bytes the length is treated as unparsable. A stored 0x8004 means that the
            // next 4 bytes hold it.
            if (digits > 4 || iptc.size() - at < digits)
                return iptc.size();
            length = 0;
            for (std::size_t i = 0; i < digits; ++i)
                length = length << 8 | iptc[at + i];
            at += digits;
        }
        if (iptc.size() - at < length)
            return iptc.size();
        at += length;
    }
    // Only padding may follow the records.
    for (std::size_t i = at; i < iptc.size(); ++i)
        if (iptc[i] != 0)
            return iptc.size();
    return at;
}

std::vector<std::uint8_t> iptcFromRawProfile(const std::string& text) {
    // "\n" type "\n" length (spaces before it) "\n" then the hex digits, in lines.
    const std::size_t type = text.find('\n');
    const std::size_t count = type == std::string::npos ? type : text.find('\n', type + 1);
    if (count == std::string::npos)
        return {};
    char* end = nullptr;
    const unsigned long length = std::strtoul(text.c_str() + count + 1, &end, 10);
    // Two digits make a byte, so a length above half the text cannot be true; refusing it here
    // also bounds the reserve below.
    if (end == text.c_str() + count + 1 || length > text.size() / 2)
        return {};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(length);
    int high = -1;
    for (const char* c = end; *c && bytes.size() < length; ++c) {
        const int d = hexDigit(*c);
        if (d < 0)
            continue; // line breaks
        // The pending high digit outlives skipped characters, so a pair may be split by a line
        // break.
        if (high < 0) {
            high = d;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    if (bytes.size() != length)
        return {};
    // Some writers keep the Photoshop resources around the records (ImageMagick's "8bim"
    // profile, and its "iptc" one at times): the records are inside.
    const std::size_t tag = std::equal(kPhotoshopTag.begin(), kPhotoshopTag.end(), bytes.begin(),
                                       bytes.begin() + std::min(bytes.size(), kPhotoshopTag.size()))
                                ? kPhotoshopTag.size()
                                : 0;
    static const std::uint8_t resourceTag[] = {'8', 'B', 'I', 'M'};
    if (bytes.size() - tag >= 4 && std::equal(resourceTag, resourceTag + 4, bytes.begin() + tag))
        return iptcFromPhotoshop(bytes.data() + tag, bytes.size() - tag);
    return bytes;
}

std::string rawProfileFromIptc(const std::vector<std::uint8_t>& iptc) {
    // Enough for a 64-bit size: 6 characters before it, at most 20 digits, a newline and the final
    // zero.
    char head[32];
    std::snprintf(head, sizeof head, "\niptc\n%8zu\n", iptc.size());
    std::string text = head;
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < iptc.size(); ++i) {
        text += digits[iptc[i] >> 4];
        text += digits[iptc[i] & 15];
        // 36 bytes make a line of 72 digits. The second condition ends a short last line, and a
        // full last line still gets just one newline.
        if (i % 36 == 35 || i + 1 == iptc.size())
            text += '\n';
    }
    return text;
}

} // namespace nlm::io
