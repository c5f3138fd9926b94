// cli_manual_test.cpp - the command's three descriptions agree: --help, the manual page and
// the README's option table name the same options, and --help and the manual page give the
// windows the library's table chooses, for PNG and for each JPEG quality band.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "image/window_defaults.h"

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string helpText() {
    FILE* p = popen((std::string("'") + NLMEANS_CLI + "' --help").c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::string out;
    char buffer[4096];
    for (std::size_t n; p && (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    EXPECT_EQ(p ? pclose(p) : -1, 0);
    return out;
}

// The manual page's source with "\-" as a dash.
std::string manualSource() {
    return std::regex_replace(readText(NLMEANS_MANUAL_PAGE), std::regex(R"(\\-)"), "-");
}

// The manual page as the words a reader sees: requests, font changes and quotes dropped.
std::string manualText() {
    std::string text = std::regex_replace(manualSource(), std::regex(R"(\\f[BIRP])"), "");
    text = std::regex_replace(text, std::regex(R"((^|\n)\.[A-Za-z]+ ?)"), "$1");
    return std::regex_replace(text, std::regex(R"(")"), "");
}

std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t a = text.find(from);
    EXPECT_NE(a, std::string::npos) << from;
    const std::size_t b = text.find(to, a == std::string::npos ? 0 : a);
    EXPECT_NE(b, std::string::npos) << to;
    return a == std::string::npos || b == std::string::npos ? "" : text.substr(a, b - a);
}

// Every option that starts a line (--help, the manual page) or a table cell (README).
std::set<std::string> optionsIn(const std::string& text, const std::regex& at) {
    std::set<std::string> names;
    for (std::sregex_iterator i(text.begin(), text.end(), at), end; i != end; ++i) {
        const std::string cell = (*i)[1];
        const std::regex name(R"(--?[a-z][a-z-]*)");
        for (std::sregex_iterator j(cell.begin(), cell.end(), name); j != end; ++j)
            names.insert(j->str());
    }
    return names;
}

std::string joined(const std::set<std::string>& names) {
    std::string s;
    for (const std::string& n : names)
        s += n + " ";
    return s;
}

// Runs of spaces and line breaks as one space, so that wrapping does not matter.
std::string flattened(const std::string& text) {
    return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

std::string number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// "grey JPEG q80-89: below 3: 3 / 17, 3-6: 3 / 21, ..., 40 and above: 7 / 13", from the
// library's table, sampled between the estimate bands' edges.
std::string windowLine(int channels, int jpegQuality, const char* name) {
    const double edges[] = {3, 6, 10, 15, 22, 30, 40};
    auto windowsBelow = [&](std::size_t band) {
        const double estimate = band == 0 ? 0.0 : edges[band - 1];
        return nlmeans::automaticChoice(estimate, channels, jpegQuality).windows;
    };
    std::string line = std::string(name) + ":";
    const std::size_t bands = std::size(edges) + 1;
    std::size_t start = 0;
    for (std::size_t band = 1; band <= bands; ++band) {
        const nlmeans::WindowSizes w = windowsBelow(start);
        if (band < bands && windowsBelow(band).templateSize == w.templateSize &&
            windowsBelow(band).searchSize == w.searchSize)
            continue;
        const std::string range = start == 0 && band == bands ? "any"
                                  : start == 0                ? "below " + number(edges[band - 1])
                                  : band == bands
                                      ? number(edges[start - 1]) + " and above"
                                      : number(edges[start - 1]) + "-" + number(edges[band - 1]);
        line += (start == 0 ? " " : ", ") + range + ": " + std::to_string(w.templateSize) + " / " +
                std::to_string(w.searchSize);
        start = band;
    }
    return line;
}

TEST(CliManual, HelpManualPageAndReadmeNameTheSameOptions) {
    const std::set<std::string> help =
        optionsIn(between(helpText(), "Options:", "\n\n"),
                  std::regex(R"((?:^|\n)  (-[^ ,]*(?:, --?[a-z-]+)?))"));
    const std::set<std::string> manual = optionsIn(
        between(manualSource(), ".SH OPTIONS", ".SH EXIT"), std::regex(R"(\n\.TP\n([^\n]*))"));
    const std::set<std::string> readme =
        optionsIn(between(readText(NLMEANS_README), "| option | meaning |", "\n\n"),
                  std::regex(R"(\n\| ((?:[^|\\]|\\.)*) \|)"));
    EXPECT_GE(help.size(), 10u) << joined(help);
    EXPECT_EQ(joined(manual), joined(help)) << "the manual page against --help";
    EXPECT_EQ(joined(readme), joined(help)) << "the README's table against --help";
}

TEST(CliManual, HelpAndManualPageGiveTheTablesWindows) {
    const std::string help = flattened(helpText()), manual = flattened(manualText());
    struct Column {
        int jpegQuality;
        const char* source;
    };
    const Column columns[] = {
        {0, "PNG"}, {95, "JPEG q90-100"}, {85, "JPEG q80-89"}, {60, "JPEG q1-79"}};
    for (int channels : {1, 3})
        for (const Column& c : columns) {
            const std::string name = std::string(channels == 1 ? "grey " : "colour ") + c.source;
            const std::string line = windowLine(channels, c.jpegQuality, name.c_str());
            EXPECT_NE(help.find(line), std::string::npos) << "--help lacks: " << line;
            EXPECT_NE(manual.find(line), std::string::npos) << "the manual page lacks: " << line;
        }
}

} // namespace
