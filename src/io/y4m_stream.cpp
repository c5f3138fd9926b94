// y4m_stream.cpp - the planes each colour space holds.
#include "y4m_stream.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace nlm::io {

bool y4mPlanesOf(const std::string& colourSpace, int width, int height,
                 std::vector<Y4mPlane>& planes, bool& hasAlpha) {
    // Chroma subsampling, horizontal and vertical; 0 for a stream without chroma.
    int sx = 0, sy = 0;
    hasAlpha = false;
    if (colourSpace == "mono") {
    } else if (colourSpace == "420" || colourSpace == "420jpeg" || colourSpace == "420mpeg2" ||
               colourSpace == "420paldv") {
        sx = sy = 2; // the three differ only in where chroma samples sit, not how many
    } else if (colourSpace == "411") {
        sx = 4;
        sy = 1;
    } else if (colourSpace == "422") {
        sx = 2;
        sy = 1;
    } else if (colourSpace == "444" || colourSpace == "444alpha") {
        sx = sy = 1;
        hasAlpha = colourSpace == "444alpha";
    } else {
        return false;
    }
    planes.clear();
    planes.push_back({width, height, 0});
    if (sx) {
        const int cw = (width + sx - 1) / sx, ch = (height + sy - 1) / sy;
        for (int i = 0; i < 2; ++i)
            planes.push_back({cw, ch, planes.back().offset + planes.back().bytes()});
    }
    if (hasAlpha)
        planes.push_back({width, height, planes.back().offset + planes.back().bytes()});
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
