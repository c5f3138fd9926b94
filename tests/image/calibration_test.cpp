// calibration_test.cpp - the measured automatic choice: its risk estimate against the true
// error, its independence of the thread count, the noise that grows with the signal, and
// texture that the noise estimate over-reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "image/calibration.h"
#include "image/gaussian.h"
#include "image/image_view.h"
#include "nlmeans_image.h"

namespace {

struct Picture {
    int width, height, channels;
    std::vector<std::uint8_t> clean, noisy;
    nlmeans::ImageView view(const std::vector<std::uint8_t>& v) const {
        return nlmeans::ImageView{v.data(), static_cast<std::ptrdiff_t>(width) * channels, width,
                                  height, channels};
    }
};

// A smooth scene (a slope and two discs, channels shifted), with noise of variance
// gain x level + read^2 (gain 0: white Gaussian noise).
Picture scene(int width, int height, int channels, double gain, double read, std::uint64_t seed) {
    Picture p{width, height, channels, {}, {}};
    nlmeans::GaussianSource noise(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                double v = 30.0 + 190.0 * x / width + 10.0 * c;
                const double d1 = std::hypot(x - width * 0.3, y - height * 0.4);
                const double d2 = std::hypot(x - width * 0.7, y - height * 0.7);
                v += d1 < width * 0.15 ? -25.0 : 0.0;
                v += d2 < width * 0.1 ? 20.0 : 0.0;
                const double clean = std::round(v);
                const double sd = std::sqrt(gain * clean + read * read);
                p.clean.push_back(static_cast<std::uint8_t>(clean));
                const double n = std::round(clean + sd * noise.next());
                p.noisy.push_back(static_cast<std::uint8_t>(std::fmin(255.0, std::fmax(0.0, n))));
            }
    return p;
}

TEST(Calibration, RiskEstimateFollowsTheTrueError) {
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        const double sigma = 10.0;
        const Picture p = scene(200, 180, channels, 0.0, sigma, 7);
        const nlmeans::ImageView clean = p.view(p.clean);
        const nlmeans::RiskSample sample(p.view(p.noisy), true, &clean);
        std::vector<nlmeans::Setting> settings;
        for (double f : {0.5, 1.0, 1.6, 2.5})
            settings.push_back(nlmeans::Setting{f * sigma, {5, 13}});
        const std::vector<nlmeans::RiskSums> sums = sample.sums(settings, 3);
        std::size_t bestTrue = 0, bestRisk = 0;
        std::vector<double> risk, truth;
        for (const nlmeans::RiskSums& s : sums) {
            const double n = static_cast<double>(s.samples);
            risk.push_back((static_cast<double>(s.residual) +
                            2.0 * sigma * sigma * static_cast<double>(s.divergence)) /
                               n -
                           sigma * sigma);
            truth.push_back(static_cast<double>(s.error) / n);
        }
        for (std::size_t i = 0; i < sums.size(); ++i) {
            SCOPED_TRACE(settings[i].sigma);
            // Within a fifth of the true mean squared error (and a little for rounding).
            EXPECT_NEAR(risk[i], truth[i], 0.2 * truth[i] + 1.0);
            bestTrue = truth[i] < truth[bestTrue] ? i : bestTrue;
            bestRisk = risk[i] < risk[bestRisk] ? i : bestRisk;
        }
        EXPECT_EQ(bestRisk, bestTrue);
    }
}

TEST(Calibration, TheChoiceIsTheSameOnAnyThreadCount) {
    for (int channels : {1, 3, 4}) {
        for (int jpegQuality : {0, 80, 95}) {
            SCOPED_TRACE(testing::Message()
                         << channels << " channels, JPEG quality " << jpegQuality);
            const Picture p = scene(200, 180, channels, 0.0, 12.0, 11);
            const nlmeans::JpegCoding coding = nlmeans::standardJpegCoding(jpegQuality);
            const nlmeans::JpegCoding* jpeg = jpegQuality ? &coding : nullptr;
            const nlmeans::CalibratedChoice one = nlmeans::calibratedChoice(
                p.view(p.noisy), 12.0, jpeg, nlmeans::WindowSizes{0, 0}, true, 1, true);
            const nlmeans::CalibratedChoice many = nlmeans::calibratedChoice(
                p.view(p.noisy), 12.0, jpeg, nlmeans::WindowSizes{0, 0}, true, 7, true);
            EXPECT_EQ(one.sigma, many.sigma);
            EXPECT_EQ(one.lumaChroma, many.lumaChroma);
            EXPECT_EQ(one.chromaSigma, many.chromaSigma);
            EXPECT_EQ(one.windows.templateSize, many.windows.templateSize);
            EXPECT_EQ(one.windows.searchSize, many.windows.searchSize);
            EXPECT_EQ(one.noise, many.noise);
            // Colour JPEG is not measured (the table, or from quality 90 a share of the noise
            // before compression); everything else is.
            if (channels >= 3 && jpegQuality > 0)
                EXPECT_EQ(one.candidates, 0);
            else
                EXPECT_GT(one.candidates, 8);
            // Grey from a lossless source takes nothing stronger than 0.9 times the estimate,
            // where the risk alone would ask for more (clipped or over-read noise).
            if (channels == 1 && jpegQuality == 0)
                EXPECT_LE(one.sigma, 0.9 * 12.0 + 1e-9);
            // A given window size is kept.
            const nlmeans::CalibratedChoice fixed = nlmeans::calibratedChoice(
                p.view(p.noisy), 12.0, jpeg, nlmeans::WindowSizes{9, 0}, true, 2);
            EXPECT_EQ(fixed.windows.templateSize, 9);
            EXPECT_GE(fixed.windows.searchSize, 9);
        }
    }
}

TEST(Calibration, NoiseThatGrowsWithTheSignalIsFound) {
    struct Case {
        double gain, read;
        bool signalDependent;
    };
    for (const Case& c : {Case{0.8, 2.0, true}, Case{0.0, 8.0, false}, Case{0.0, 3.0, false}}) {
        for (int channels : {1, 3}) {
            SCOPED_TRACE(testing::Message()
                         << "gain " << c.gain << ", " << channels << " channels");
            const Picture p = scene(400, 300, channels, c.gain, c.read, 5);
            const nlmeans::NoiseLevels levels =
                nlmeans::RiskSample(p.view(p.noisy), true).noiseLevels();
            EXPECT_EQ(levels.signalDependent, c.signalDependent);
            if (c.signalDependent) {
                EXPECT_NEAR(levels.b, c.gain, 0.25 * c.gain);
                // The mean variance over the picture, which sets the strength.
                const double mean = levels.a + levels.b * levels.meanLevel;
                const double expected = c.gain * levels.meanLevel + c.read * c.read;
                EXPECT_NEAR(mean, expected, 0.2 * expected);
            }
        }
    }
}

// Fine texture at faint noise: a smooth background strewn with small bright spots (a star
// field) and a faint grain, which the noise estimate reads as part of the noise.
Picture starField(int side, int channels, double sigma, std::uint64_t seed) {
    Picture p{side, side, channels, {}, {}};
    nlmeans::GaussianSource noise(seed), place(seed + 1);
    std::vector<double> stars(static_cast<std::size_t>(side) * side, 0.0);
    for (int i = 0; i < side * side / 10; ++i) {
        const int x = static_cast<int>(std::fabs(place.next()) * 1e4) % side;
        const int y = static_cast<int>(std::fabs(place.next()) * 1e4) % side;
        const double peak = 40.0 + 30.0 * std::fabs(place.next());
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (x + dx >= 0 && x + dx < side && y + dy >= 0 && y + dy < side)
                    stars[static_cast<std::size_t>(y + dy) * side + x + dx] +=
                        peak / (1 + 3 * (dx * dx + dy * dy));
    }
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double grain = 2.0 * place.next();
            for (int c = 0; c < channels; ++c) {
                const double v = 50.0 + 40.0 * std::sin(x * 0.02 + c) * std::cos(y * 0.03) +
                                 stars[static_cast<std::size_t>(y) * side + x] + grain;
                const double clean = std::round(std::fmin(255.0, std::fmax(0.0, v)));
                p.clean.push_back(static_cast<std::uint8_t>(clean));
                const double n = std::round(clean + sigma * noise.next());
                p.noisy.push_back(static_cast<std::uint8_t>(std::fmin(255.0, std::fmax(0.0, n))));
            }
        }
    return p;
}

TEST(Calibration, TextureReadAsNoiseIsNotSmoothedAway) {
    // With the estimate two and a half times the noise, as texture makes it, the risk alone
    // picks a strength that leaves more error than the noisy picture had (grey: 7.5, a mean
    // squared error of 13.8 against 9.1); the masked loss, which needs no noise level, keeps
    // the filter weaker. The same choice on any thread count.
    for (int channels : {1, 3}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        const double sigma = 3.0;
        const Picture p = starField(256, channels, sigma, 21);
        const nlmeans::ImageView clean = p.view(p.clean);
        const nlmeans::CalibratedChoice one = nlmeans::calibratedChoice(
            p.view(p.noisy), 2.5 * sigma, nullptr, nlmeans::WindowSizes{0, 0}, true, 1, true);
        const nlmeans::CalibratedChoice many = nlmeans::calibratedChoice(
            p.view(p.noisy), 2.5 * sigma, nullptr, nlmeans::WindowSizes{0, 0}, true, 7, true);
        EXPECT_EQ(one.sigma, many.sigma);
        EXPECT_EQ(one.lumaChroma, many.lumaChroma);
        EXPECT_EQ(one.chromaSigma, many.chromaSigma);
        EXPECT_EQ(one.windows.templateSize, many.windows.templateSize);
        EXPECT_EQ(one.windows.searchSize, many.windows.searchSize);

        const nlmeans::RiskSample sample(p.view(p.noisy), true, &clean);
        const nlmeans::Setting chosen{one.sigma, one.windows, one.lumaChroma, one.chromaSigma};
        const nlmeans::RiskSums s = sample.sums({chosen}, 2).front();
        long long noisyError = 0;
        for (std::size_t k = 0; k < p.clean.size(); ++k) {
            const long long e = static_cast<long long>(p.noisy[k]) - p.clean[k];
            noisyError += e * e;
        }
        const double filtered = static_cast<double>(s.error) / static_cast<double>(s.samples);
        const double unfiltered =
            static_cast<double>(noisyError) / static_cast<double>(p.clean.size());
        EXPECT_LT(filtered, unfiltered);
    }
}

TEST(Calibration, RiskSumsAreThoseOfTheFilteredCropOnAnyThreadCount) {
    // A 64 x 64 picture is one crop, whole: its residual and true error are those of the
    // picture filtered by the public call at each setting, and the divergence the same on any
    // thread count (each filtering, plain or moved, is a task of its own).
    for (int channels : {1, 3}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        const Picture p = scene(64, 64, channels, 0.0, 8.0, 5);
        const nlmeans::ImageView clean = p.view(p.clean);
        const nlmeans::RiskSample sample(p.view(p.noisy), true, &clean);
        ASSERT_EQ(sample.pixels(), 64 * 64);
        const std::vector<nlmeans::Setting> settings = {
            {5.0, {3, 13}}, {8.0, {5, 13}}, {12.0, {3, 21}}, {8.0, {7, 9}, channels == 3, 6.0}};
        const std::vector<nlmeans::RiskSums> one = sample.sums(settings, 1);
        for (int threads : {2, 5, 16}) {
            const std::vector<nlmeans::RiskSums> many = sample.sums(settings, threads);
            for (std::size_t i = 0; i < settings.size(); ++i) {
                EXPECT_EQ(many[i].residual, one[i].residual) << threads << " threads, " << i;
                EXPECT_EQ(many[i].divergence, one[i].divergence) << threads << " threads, " << i;
                EXPECT_EQ(many[i].levelDivergence, one[i].levelDivergence) << i;
                EXPECT_EQ(many[i].error, one[i].error) << i;
            }
        }
        for (std::size_t i = 0; i < settings.size(); ++i) {
            SCOPED_TRACE(i);
            const nlmeans::Setting& k = settings[i];
            nlmeans_settings s = NLMEANS_SETTINGS_INIT;
            s.options.sigma = k.sigma;
            s.options.template_size = k.windows.templateSize;
            s.options.search_size = k.windows.searchSize;
            s.options.threads = 1;
            s.rounding = NLMEANS_ROUNDING_NEAREST;
            s.colour_mode = k.lumaChroma ? NLMEANS_COLOUR_LUMA_CHROMA : NLMEANS_COLOUR_JOINT;
            s.chroma_sigma = k.chromaSigma;
            std::vector<std::uint8_t> f(p.noisy.size());
            nlmeans_result r = NLMEANS_RESULT_INIT;
            ASSERT_EQ(nlmeans_denoise_ex(p.noisy.data(), 64 * channels, f.data(), 64 * channels, 64,
                                         64, channels, &s, &r),
                      NLMEANS_OK);
            long long residual = 0, error = 0;
            for (std::size_t j = 0; j < f.size(); ++j) {
                const long long e = static_cast<long long>(p.noisy[j]) - f[j];
                const long long t = static_cast<long long>(p.clean[j]) - f[j];
                residual += e * e;
                error += t * t;
            }
            EXPECT_EQ(one[i].residual, residual);
            EXPECT_EQ(one[i].error, error);
            EXPECT_EQ(one[i].samples, static_cast<long long>(f.size()));
            EXPECT_NE(one[i].divergence, 0);
        }
    }
}

} // namespace
