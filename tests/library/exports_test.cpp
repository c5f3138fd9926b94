// exports_test.cpp - the shared library as a host sees it: exactly six C names, each
// resolvable, and a job filtered through them.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "band_case.h"
#include "defined_symbols.h"
#include "reference_nlmeans.h"

namespace {

// Checks the built shared library from outside, by name alone. One test compares the library's
// export list with this set as a whole, so a missing and an extra name both fail and the order of
// listing does not matter. The other loads the library, looks up each of these names, filters a
// small picture through the pointers it got, and compares the bytes with the reference filter.
const std::set<std::string> kExports = {"applyFastNLMeansAlgorithmOnImage",
                                        "applyFastNLMeansAlgorithmOnImage_x64",
                                        "processFastNLMeansAlgorithmWithCounter",
                                        "InitializeNLMeansAlgorithmOnImage",
                                        "processFastNLMeans",
                                        "GetResult"};

// The library a host loads, and its symbols by name.
class LoadedLibrary {
  public:
#if defined(_WIN32)
    // A failed load leaves a null handle instead of throwing, so a test has to check handle()
    // before it uses symbol().
    LoadedLibrary() : handle_(LoadLibraryA(NLMEANS_SHARED_LIBRARY)) {}
    ~LoadedLibrary() {
        if (handle_)
            FreeLibrary(handle_);
    }
    HMODULE handle() const {
        return handle_;
    }
    void* symbol(const char* name) const {
        return reinterpret_cast<void*>(GetProcAddress(handle_, name));
    }
    // GetLastError holds the calling thread's latest error code, so read it straight after the
    // failed load, before another system call replaces it.
    static std::string error() {
        return "LoadLibrary error " + std::to_string(GetLastError());
    }
#else
    // RTLD_NOW resolves the library's undefined symbols during the load, so a missing dependency
    // fails here and not at the first call. RTLD_LOCAL keeps its names out of global lookup, which
    // leaves dlsym on this handle as the way to reach them.
    LoadedLibrary() : handle_(dlopen(NLMEANS_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedLibrary() {
        if (handle_)
            dlclose(handle_);
    }
    void* handle() const {
        return handle_;
    }
    void* symbol(const char* name) const {
        return dlsym(handle_, name);
    }
    // Call this only after a failed load: dlerror returns null when no error is pending, and a
    // std::string cannot be built from null.
    static std::string error() {
        return dlerror();
    }
#endif
    // A copy would hold the same handle, and both destructors would release it.
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  private:
#if defined(_WIN32)
    HMODULE handle_;
#else
    void* handle_;
#endif
};

#if defined(_WIN32)
// The export table as the loader mapped it: every name, and no export by ordinal only.
TEST(SharedLibrary, DefinesExactlyTheSixExports) {
    LoadedLibrary lib;
    ASSERT_NE(lib.handle(), nullptr) << LoadedLibrary::error();
    // A module handle is the address at which the image is mapped, so the offsets stored in its
    // headers can be added to it directly.
    const auto* base = reinterpret_cast<const unsigned char*>(lib.handle());
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // A zero address means the image has no export directory; going on would read the DOS header
    // as if it were the table.
    ASSERT_NE(dir.VirtualAddress, 0u) << "no export table";
    const auto* table = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    // AddressOfNames leads to an array of 32-bit offsets from the image base, one for each name,
    // and not to pointers.
    const auto* nameOffsets = reinterpret_cast<const DWORD*>(base + table->AddressOfNames);
    std::set<std::string> names;
    for (DWORD i = 0; i < table->NumberOfNames; ++i)
        names.insert(reinterpret_cast<const char*>(base + nameOffsets[i]));
    EXPECT_EQ(names, kExports);
    EXPECT_EQ(table->NumberOfFunctions, table->NumberOfNames) << "exports without a name";
}
#else
TEST(SharedLibrary, DefinesExactlyTheSixExports) {
    EXPECT_EQ(nlmeans_reference::definedDynamicSymbols(NLMEANS_SHARED_LIBRARY), kExports);
}
#endif

using Entry = unsigned char* (*)(int, int, unsigned char*, unsigned char*, int, int, double, int,
                                 int, int, int, int, int);
using Worker = void (*)(int, int, int, int, int, int, double, int, int, int, int, int, int, int,
                        int, int, int, int);
using Result = unsigned char* (*)();

TEST(SharedLibrary, LoadedLikeAHostFiltersAJob) {
    LoadedLibrary lib;
    ASSERT_NE(lib.handle(), nullptr) << LoadedLibrary::error();
    for (const std::string& name : kExports)
        EXPECT_NE(lib.symbol(name.c_str()), nullptr) << name;
    auto entry = reinterpret_cast<Entry>(lib.symbol("applyFastNLMeansAlgorithmOnImage_x64"));
    auto worker = reinterpret_cast<Worker>(lib.symbol("processFastNLMeansAlgorithmWithCounter"));
    auto result = reinterpret_cast<Result>(lib.symbol("GetResult"));
    // Stops the test here, because the calls below go through these pointers.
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
    // The entry takes height before width, while the worker below takes width before height. The 6
    // x 5 picture is not square, so swapped arguments do not describe the same job.
    ASSERT_EQ(entry(0, 2, dst.data(), bordered.data(), c.tws, c.sws, c.sigma, 3, c.height, c.width,
                    3, bordered.height, bordered.width),
              dst.data());
    const auto w = nlmeans_reference::deriveWindows(c.tws, c.sws);
    // The worker receives neither a buffer nor sigma: it continues the job the entry call stored,
    // so it has to run second. Band 1 of 2 completes the picture.
    worker(1, 2, c.tws, c.sws, w.D, w.sr, w.tdiv, w.tr, w.H, c.width, c.height, 3, bordered.width,
           bordered.height, 3, c.width, c.height, 3);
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
    // One reference pass over all the rows has to equal the two bands together.
    nlmeans_reference::filterRows(job, 0, c.height, expected.data());
    EXPECT_EQ(dst, expected);
}

} // namespace
