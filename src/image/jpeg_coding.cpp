// jpeg_coding.cpp - nlmeans_jpeg_tables checked and read into the noise model's terms.
#include "jpeg_coding.h"

#include <algorithm>

namespace nlmeans {
namespace {

std::array<std::uint16_t, 64> stepsOf(const nlmeans_jpeg_tables& t, int component) {
    std::array<std::uint16_t, 64> out{};
    const unsigned short* steps = t.steps[t.table_of[component]];
    std::copy(steps, steps + 64, out.begin());
    return out;
}

} // namespace

nlmeans_status checkJpegTables(const nlmeans_jpeg_tables* t) {
    if (!t)
        return NLMEANS_OK;
    if (t->table_count < 1 || t->table_count > 4 || (t->components != 1 && t->components != 3))
        return NLMEANS_ERROR_JPEG_TABLES;
    for (int c = 0; c < t->components; ++c) {
        if (t->table_of[c] < 0 || t->table_of[c] >= t->table_count)
            return NLMEANS_ERROR_JPEG_TABLES;
        const unsigned short* steps = t->steps[t->table_of[c]];
        if (std::find(steps, steps + 64, 0) != steps + 64)
            return NLMEANS_ERROR_JPEG_TABLES;
        const int h = t->h_sampling[c], v = t->v_sampling[c];
        if (h < 1 || h > 4 || v < 1 || v > 4)
            return NLMEANS_ERROR_JPEG_TABLES;
    }
    return NLMEANS_OK;
}

int jpegQualityOf(const nlmeans_settings& s) {
    if (s.options.jpeg_quality > 0 || !s.jpeg_tables ||
        checkJpegTables(s.jpeg_tables) != NLMEANS_OK)
        return s.options.jpeg_quality;
    return qualityOfLumaTable(stepsOf(*s.jpeg_tables, 0));
}

std::optional<JpegCoding> jpegCodingOf(const nlmeans_settings& s) {
    const int quality = jpegQualityOf(s);
    if (quality <= 0)
        return std::nullopt;
    const nlmeans_jpeg_tables* t = s.jpeg_tables;
    if (!t)
        return standardJpegCoding(quality);
    JpegCoding coding;
    coding.luma = stepsOf(*t, 0);
    coding.colour = t->components == 3;
    if (coding.colour) {
        coding.cb = stepsOf(*t, 1);
        coding.cr = stepsOf(*t, 2);
        // How far luma's sampling is from the first chroma plane's (the model reduces both
        // alike; files whose planes differ are rare); a plane sampled finer than luma, or
        // at a fraction of it, counts as not reduced.
        auto ratio = [](int luma, int chroma) { return luma % chroma == 0 ? luma / chroma : 1; };
        coding.chromaAcross = ratio(t->h_sampling[0], t->h_sampling[1]);
        coding.chromaDown = ratio(t->v_sampling[0], t->v_sampling[1]);
    }
    coding.quality = quality;
    return coding;
}

} // namespace nlmeans
