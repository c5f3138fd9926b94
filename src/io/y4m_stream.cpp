// y4m_stream.cpp - the planes each colour space holds.
#include "y4m_stream.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>

namespace nlm::io {

bool y4mPlanesOf(const std::string& colourSpace, int width, int height,
                 std::vector<Y4mPlane>& planes, bool& hasAlpha, int& bitDepth) {
    // The layout, then the depth after it: "420p10", "444p16", "mono12" (as ffmpeg writes them).
    static const std::regex name("(mono|411|420|420jpeg|420mpeg2|420paldv|422|444|444alpha)"
                                 "(p?(9|10|12|14|16))?");
    std::smatch m;
    if (!std::regex_match(colourSpace, m, name))
        return false;
    const std::string layout = m[1].str();
    bitDepth = m[3].matched ? std::stoi(m[3].str()) : 8;
    // Only the bare layouts carry a siting; a depth goes with the plain names.
    if (bitDepth > 8 && layout != "mono" && layout.size() > 3 && layout != "444alpha")
        return false;
    // Chroma subsampling, horizontal and vertical; 0 for a stream without chroma.
    int sx = 0, sy = 0;
    hasAlpha = layout == "444alpha";
    if (layout == "411") {
        sx = 4;
        sy = 1;
    } else if (layout == "422") {
        sx = 2;
        sy = 1;
    } else if (layout == "444" || hasAlpha) {
        sx = sy = 1;
    } else if (layout != "mono") {
        sx = sy = 2; // 420, 420jpeg, 420mpeg2, 420paldv: they differ only in where chroma sits
    }
    const int sampleBytes = bitDepth > 8 ? 2 : 1;
    planes.clear();
    const auto add = [&](int w, int h) {
        const std::size_t offset =
            planes.empty() ? 0 : planes.back().offset + planes.back().bytes();
        planes.push_back({w, h, offset, sampleBytes});
    };
    add(width, height);
    if (sx)
        for (int i = 0; i < 2; ++i)
            add((width + sx - 1) / sx, (height + sy - 1) / sy);
    if (hasAlpha)
        add(width, height);
    return true;
}

bool hasY4mExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".y4m";
}

std::size_t Y4mHeader::frameBytes() const {
    return planes.empty() ? 0 : planes.back().offset + planes.back().bytes();
}

int Y4mHeader::planeKind(std::size_t plane) const {
    if (plane == 0)
        return 0;
    return hasAlpha && plane + 1 == planes.size() ? 2 : 1;
}

} // namespace nlm::io
