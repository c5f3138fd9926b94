// options_test.cpp - the command's options that only the parser can show.
#include <gtest/gtest.h>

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

} // namespace
