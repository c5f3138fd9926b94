// concurrent_jobs_test.cpp - different images with different settings filtered at the same
// time from several threads, each giving the bytes it gives alone.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "image_test_support.h"
#include "nlmeans_image.h"

namespace {

// Runs six differently shaped jobs one at a time and keeps their output, then lets six threads
// repeat the same jobs side by side and compares the bytes. The jobs are only read once the
// threads start; each thread filters into a buffer of its own and reports through two atomic
// counters, which are checked after all threads are joined.
struct Job {
    imagetest::StridedImage src;
    nlmeans_options options;
    std::vector<std::uint8_t> alone;
};

TEST(ImageApiThreads, ConcurrentDifferentJobsEachGiveTheirOwnBytes) {
    struct Setting {
        int w, h, c;
        double sigma;
        int tws, sws, threads;
    };
    const Setting settings[] = {{61, 47, 3, 10, 3, 21, 2}, {50, 70, 1, 25, 5, 13, 3},
                                {33, 39, 4, -1, 0, 0, 2},  {72, 31, 2, 5, 7, 15, 1},
                                {45, 45, 3, 40, 3, 9, 4},  {29, 58, 1, 0, 1, 3, 2}};
    std::vector<Job> jobs;
    for (const Setting& s : settings) {
        Job j;
        j.src = imagetest::stridedImage(static_cast<std::uint32_t>(s.w * s.h), s.w, s.h, s.c, 3);
        nlmeans_options_init(&j.options);
        j.options.sigma = s.sigma;
        j.options.template_size = s.tws;
        j.options.search_size = s.sws;
        j.options.threads = s.threads;
        // The output starts as a copy of the source, here and in the threads, so whole buffers can
        // be compared: padding a call leaves alone is equal on both sides.
        j.alone = j.src.bytes;
        ASSERT_EQ(nlmeans_denoise(j.src.data(), j.src.stride, j.alone.data(), j.src.stride, s.w,
                                  s.h, s.c, &j.options, nullptr),
                  NLMEANS_OK);
        jobs.push_back(std::move(j));
    }
    std::atomic<int> mismatches{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 8; ++round) {
                // Threads of the same round hold different jobs, and eight rounds take each thread
                // through all six: thread 5 runs jobs 5, 0, 1, 2, 3, 4, 5, 0.
                const Job& j = jobs[static_cast<std::size_t>((t + round) % jobs.size())];
                std::vector<std::uint8_t> out = j.src.bytes;
                if (nlmeans_denoise(j.src.data(), j.src.stride, out.data(), j.src.stride,
                                    j.src.width, j.src.height, j.src.channels, &j.options,
                                    nullptr) != NLMEANS_OK)
                    ++failures;
                else if (out != j.alone)
                    ++mismatches;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
