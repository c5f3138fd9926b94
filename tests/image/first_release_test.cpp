// first_release_test.cpp - a program compiled against the 1.0 header still gets 1.0's bytes
// (truncated means) and report from this library: the options and report keep their layout.
#include <gtest/gtest.h>

#include <vector>

#include "abi_1_0/first_release_caller.h"
#include "image_test_support.h"
#include "nlmeans_image.h"

namespace {

// Calls the filter through the functions of first_release_caller.h and holds the struct sizes they
// see against those of the current header. The bytes are compared with the reference filter, which
// is given the sigma and windows the call reported, so the automatic choice itself is not judged
// here, only the bytes that follow from it.
TEST(FirstRelease, StructsKeepTheirLayout) {
    EXPECT_EQ(first_release_options_size(), static_cast<int>(sizeof(nlmeans_options)));
    EXPECT_EQ(first_release_report_size(), static_cast<int>(sizeof(nlmeans_report)));
}

TEST(FirstRelease, CallersGetTheReferenceBytesAndTheReport) {
    struct Case {
        int width, height, channels;
        double sigma; // negative: automatic
    };
    const Case cases[] = {{23, 17, 1, 12.0}, {19, 21, 3, 9.0}, {16, 13, 4, -1.0}, {31, 9, 2, -1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << "x" << c.channels << " sigma " << c.sigma);
        // No padding, so `out` has the size of the packed image and compares directly with the
        // reference.
        const imagetest::StridedImage src =
            imagetest::stridedImage(41, c.width, c.height, c.channels, 0);
        std::vector<unsigned char> out(src.bytes.size());
        double sigma = 0.0;
        int tws = 0, sws = 0;
        ASSERT_EQ(first_release_denoise(src.data(), src.stride, out.data(), c.width, c.height,
                                        c.channels, c.sigma, 2, &sigma, &tws, &sws),
                  NLMEANS_OK);
        // Only a given sigma has a known value to come back.
        if (c.sigma >= 0.0)
            EXPECT_EQ(sigma, c.sigma);
        const nlmeans_reference::Image expected =
            imagetest::referenceResult(imagetest::packed(src), tws, sws, sigma);
        EXPECT_EQ(out, expected.bytes);
    }
}

} // namespace
