// shared_tiles_test.cpp - tiles denoised at once from many threads that share one budget of
// CPUs (nlmeans_tile.shared_cpus), as a scheduler's pool runs them: the whole image's bytes,
// with tall tiles (many bands, so that workers join running calls) and short ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "image_test_support.h"
#include "nlmeans_image.h"

namespace {

TEST(SharedTiles, ManyAtOnceGiveTheWholeImageBytes) {
    const int w = 150, h = 601, channels = 3;
    const imagetest::StridedImage image = imagetest::stridedImage(77, w, h, channels, 0);
    nlmeans_settings settings = NLMEANS_SETTINGS_INIT;
    settings.options.sigma = 14.0;
    settings.options.template_size = 3;
    settings.options.search_size = 9;
    settings.options.threads = 6;
    std::vector<std::uint8_t> whole(image.bytes.size());
    ASSERT_EQ(nlmeans_denoise_ex(image.data(), image.stride, whole.data(), image.stride, w, h,
                                 channels, &settings, nullptr),
              NLMEANS_OK);
    int halo = 0;
    ASSERT_EQ(nlmeans_tile_halo(&settings, channels, -1.0, &halo), NLMEANS_OK);

    // Row strips of uneven heights, each a call of its own on one of 5 threads, all drawing on
    // a budget of 3 CPUs (fewer than the callers: each caller still runs its own call).
    const int cuts[] = {0, 9, 200, 211, 390, 400, 598, h};
    const int strips = static_cast<int>(sizeof(cuts) / sizeof(cuts[0])) - 1;
    std::vector<std::uint8_t> tiled(whole.size(), 0);
    std::atomic<int> next{0}, failures{0};
    auto worker = [&] {
        for (int i = next++; i < strips; i = next++) {
            nlmeans_tile t = NLMEANS_TILE_INIT;
            t.image_width = w;
            t.image_height = h;
            t.x = 0;
            t.y = cuts[i];
            t.width = w;
            t.height = cuts[i + 1] - cuts[i];
            t.shared_cpus = 3;
            const int top = std::max(0, t.y - halo);
            if (nlmeans_denoise_tile(image.data() + top * image.stride, image.stride,
                                     tiled.data() + t.y * image.stride, image.stride, channels, &t,
                                     &settings, nullptr) != NLMEANS_OK)
                ++failures;
        }
    };
    for (int round = 0; round < 3; ++round) {
        next = 0;
        std::vector<std::thread> pool;
        for (int i = 0; i < 5; ++i)
            pool.emplace_back(worker);
        for (std::thread& t : pool)
            t.join();
        ASSERT_EQ(failures.load(), 0);
        EXPECT_EQ(tiled, whole) << "round " << round;
    }
    nlmeans_tile refused = NLMEANS_TILE_INIT;
    refused.image_width = w;
    refused.image_height = h;
    refused.width = w;
    refused.height = 1;
    refused.shared_cpus = -1;
    EXPECT_EQ(nlmeans_denoise_tile(image.data(), image.stride, tiled.data(), image.stride, channels,
                                   &refused, &settings, nullptr),
              NLMEANS_ERROR_THREADS);
}

} // namespace
