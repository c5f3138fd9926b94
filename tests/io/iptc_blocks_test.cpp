// iptc_blocks_test.cpp - IPTC records out of and into their JPEG and PNG wrappers, and the
// damaged wrappers that must give nothing rather than read past their end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iptc_blocks.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kRecords = {0x1C, 2, 25, 0, 3, 'c', 'a', 't'};

// "8BIM", id, a Pascal name (padded to even), the length, the data (padded to even).
Bytes resource(std::uint16_t id, const std::string& name, const Bytes& data) {
    Bytes r = {'8',
               'B',
               'I',
               'M',
               static_cast<std::uint8_t>(id >> 8),
               static_cast<std::uint8_t>(id & 0xFF),
               static_cast<std::uint8_t>(name.size())};
    for (char c : name) // (a range insert here trips GCC 12's -Wstringop-overread)
        r.push_back(static_cast<std::uint8_t>(c));
    if (r.size() % 2)
        r.push_back(0);
    const std::size_t n = data.size();
    r.insert(r.end(), {0, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    r.insert(r.end(), data.begin(), data.end());
    if (n % 2)
        r.push_back(0);
    return r;
}

Bytes joined(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(IptcBlocks, FoundAmongPhotoshopResourcesOrNotAtAll) {
    const Bytes thumbnail = resource(0x040C, "x", Bytes(5, 9));
    const Bytes iptc = resource(0x0404, "", kRecords);
    Bytes cutLength = joined({thumbnail, iptc});
    cutLength.resize(cutLength.size() - 3); // the IPTC data runs past the end
    Bytes longName = joined({thumbnail, iptc});
    longName[thumbnail.size() + 6] = 200; // a name longer than what follows
    struct Case {
        const char* what;
        Bytes resources;
        Bytes expected;
    } cases[] = {
        {"after a thumbnail with an odd name", joined({thumbnail, iptc}), kRecords},
        {"first", joined({iptc, thumbnail}), kRecords},
        {"absent", thumbnail, {}},
        {"data cut short", cutLength, {}},
        {"name past the end", longName, {}},
        {"not resources", Bytes(40, 'x'), {}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nlm::io::iptcFromPhotoshop(c.resources.data(), c.resources.size()), c.expected);
    }
    // What the writer wraps, the reader unwraps.
    const Bytes segment = nlm::io::photoshopFromIptc(kRecords);
    ASSERT_GT(segment.size(), nlm::io::kPhotoshopTag.size());
    EXPECT_TRUE(
        std::equal(nlm::io::kPhotoshopTag.begin(), nlm::io::kPhotoshopTag.end(), segment.begin()));
    EXPECT_EQ(nlm::io::iptcFromPhotoshop(segment.data() + nlm::io::kPhotoshopTag.size(),
                                         segment.size() - nlm::io::kPhotoshopTag.size()),
              kRecords);
}

TEST(IptcBlocks, RawProfileTextInBothDirections) {
    const std::string text = nlm::io::rawProfileFromIptc(kRecords);
    EXPECT_EQ(text, "\niptc\n       8\n1c02190003636174\n");
    EXPECT_EQ(nlm::io::iptcFromRawProfile(text), kRecords);
    // ImageMagick's own spacing and upper-case digits read the same.
    EXPECT_EQ(nlm::io::iptcFromRawProfile("\niptc\n8\n1C0219\n0003636174\n"), kRecords);
    // Photoshop resources in the profile (ImageMagick's "8bim" one) give the records inside.
    const Bytes wrapped = nlm::io::photoshopFromIptc(kRecords);
    Bytes tail(wrapped.begin() + static_cast<std::ptrdiff_t>(nlm::io::kPhotoshopTag.size()),
               wrapped.end());
    for (const Bytes& resources : {wrapped, tail})
        EXPECT_EQ(nlm::io::iptcFromRawProfile(nlm::io::rawProfileFromIptc(resources)), kRecords);
    for (const char* damaged : {"", "\niptc\n", "\niptc\n 9\n1c02190003636174\n",
                                "\niptc\n 99999999\n1c\n", "\niptc\nabc\n1c02\n"}) {
        SCOPED_TRACE(damaged);
        EXPECT_TRUE(nlm::io::iptcFromRawProfile(damaged).empty());
    }
}

} // namespace
