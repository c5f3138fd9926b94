// exports_test.cpp - the shared library as a host sees it: exactly six C names, each
// resolvable, and a job filtered through them.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "band_case.h"
#include "reference_nlmeans.h"

namespace {

const std::set<std::string> kExports = {
    "applyFastNLMeansAlgorithmOnImage",       "applyFastNLMeansAlgorithmOnImage_x64",
    "processFastNLMeansAlgorithmWithCounter", "InitializeNLMeansAlgorithmOnImage",
    "processFastNLMeans",                     "GetResult"};

TEST(SharedLibrary, DefinesExactlyTheSixExports) {
    const std::string command = std::string("nm -D --defined-only '") + NLMEANS_SHARED_LIBRARY + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (name.empty()) // an undefined-address line: "type name"
            name = type;
        names.insert(name);
    }
    ASSERT_EQ(pclose(pipe), 0) << command;
    EXPECT_EQ(names, kExports);
}

using Entry = unsigned char* (*)(int, int, unsigned char*, unsigned char*, int, int, double, int,
                                 int, int, int, int, int);
using Worker = void (*)(int, int, int, int, int, int, double, int, int, int, int, int, int, int,
                        int, int, int, int);
using Result = unsigned char* (*)();

TEST(SharedLibrary, LoadedLikeAHostFiltersAJob) {
    void* lib = dlopen(NLMEANS_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const std::string& name : kExports)
        EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    auto entry = reinterpret_cast<Entry>(dlsym(lib, "applyFastNLMeansAlgorithmOnImage_x64"));
    auto worker = reinterpret_cast<Worker>(dlsym(lib, "processFastNLMeansAlgorithmWithCounter"));
    auto result = reinterpret_cast<Result>(dlsym(lib, "GetResult"));
    ASSERT_TRUE(entry && worker && result);

    nlmeans_reference::BandCase c;
    c.channels = 3;
    c.height = 6;
    c.width = 5;
    c.tws = 3;
    c.sws = 7;
    c.sigma = 12.0;
    nlmeans_reference::Image source = nlmeans_reference::caseSource(c);
    nlmeans_reference::Image bordered = nlmeans_reference::caseBordered(c, source);
    std::vector<std::uint8_t> dst(source.bytes.size(), 0), expected = dst;
    EXPECT_EQ(result(), nullptr); // this copy of the library has stored no job yet
    ASSERT_EQ(entry(0, 2, dst.data(), bordered.data(), c.tws, c.sws, c.sigma, 3, c.height,
                    c.width, 3, bordered.height, bordered.width),
              dst.data());
    const auto w = nlmeans_reference::deriveWindows(c.tws, c.sws);
    worker(1, 2, c.tws, c.sws, w.D, w.sr, w.tdiv, w.tr, w.H, c.width, c.height, 3,
           bordered.width, bordered.height, 3, c.width, c.height, 3);
    EXPECT_EQ(result(), dst.data());
    nlmeans_reference::Job job;
    job.tws = c.tws;
    job.sws = c.sws;
    job.sigma = c.sigma;
    job.channels = 3;
    job.hSrc = c.height;
    job.wsrc = c.width;
    job.bordered = bordered.data();
    job.channelBroder = 3;
    job.HBroder = bordered.height;
    job.WBorder = bordered.width;
    nlmeans_reference::filterRows(job, 0, c.height, expected.data());
    EXPECT_EQ(dst, expected);
    dlclose(lib);
}

} // namespace
