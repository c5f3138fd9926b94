// options_test.cpp - the command's options that only the parser can show.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "options.h"

namespace {

TEST(PngLevelOption, RangeAndDefaultInHelp) {
    EXPECT_EQ(nlm::parseOptions({"a.png", "b.png"}).pngLevel, nlm::io::kDefaultPngLevel);
    EXPECT_EQ(nlm::parseOptions({"--png-level", "0", "a.png", "b.png"}).pngLevel, 0);
    EXPECT_EQ(nlm::parseOptions({"--png-level=9", "a.png", "b.png"}).pngLevel, 9);
    EXPECT_THROW(nlm::parseOptions({"--png-level", "10", "a.png", "b.png"}), nlm::OptionError);
    EXPECT_THROW(nlm::parseOptions({"--png-level", "-1", "a.png", "b.png"}), nlm::OptionError);
    const std::string help = nlm::usageText();
    const std::size_t at = help.find("--png-level");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(help.find("(default " + std::to_string(nlm::io::kDefaultPngLevel), at),
              std::string::npos);
}

// Its whole range, up to 2^40, whatever the width of long (32 bits on 32-bit systems).
TEST(MaxPixelsOption, TakesItsWholeRange) {
    const std::uint64_t largest = std::uint64_t{1} << 40;
    EXPECT_EQ(
        nlm::parseOptions({"--max-pixels", std::to_string(largest), "a.png", "b.png"}).maxPixels,
        largest);
    EXPECT_EQ(nlm::parseOptions({"--max-pixels", "5000000000", "a.png", "b.png"}).maxPixels,
              5000000000u);
    EXPECT_THROW(nlm::parseOptions({"--max-pixels", std::to_string(largest + 1), "a.png", "b.png"}),
                 nlm::OptionError);
    EXPECT_THROW(nlm::parseOptions({"--max-pixels", "0", "a.png", "b.png"}), nlm::OptionError);
}

} // namespace
