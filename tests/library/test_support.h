// test_support.h - small fixtures shared by the library tests.
#ifndef NLMEANS_TESTS_LIBRARY_TEST_SUPPORT_H
#define NLMEANS_TESTS_LIBRARY_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "nlmeans.h"
#include "reference_nlmeans.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#elif defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace nlmeans_test {

// The thirteen band-entry arguments, so that tables can vary one at a time.
struct EntryArgs {
    // The two buffers start null and must be set by the caller. The other defaults describe a
    // single band covering a 1 x 1 picture of three channels, so a test names only what it varies.
    int Thcount = 0, totalThreadCount = 1;
    unsigned char* Resultarr = nullptr;
    unsigned char* borderedArr = nullptr;
    int templeteWindowSize = 3, searchWindowSize = 5;
    double sigma = 10.0;
    int channelsSrc = 3, hSrc = 1, wsrc = 1, channelBroder = 3, HBroder = 1, WBorder = 1;
};

// Both exported names share one signature, so the flag merely picks which of them is called. The
// entry's own return value is passed back, which lets tests compare it with Resultarr or with null
// after a failed allocation.
inline unsigned char* callEntry(const EntryArgs& a, bool x64Name = false) {
    auto entry = x64Name ? applyFastNLMeansAlgorithmOnImage_x64 : applyFastNLMeansAlgorithmOnImage;
    return entry(a.Thcount, a.totalThreadCount, a.Resultarr, a.borderedArr, a.templeteWindowSize,
                 a.searchWindowSize, a.sigma, a.channelsSrc, a.hSrc, a.wsrc, a.channelBroder,
                 a.HBroder, a.WBorder);
}

// The eighteen worker arguments.
struct WorkerCall {
    int count = 0, totalThreadCount = 1, tws = 3, sws = 5, D = 25, sr = 3;
    double tdiv = 1.0 / 9;
    int tr = 1, H = 13;
    int widthDest = 1, heightDest = 1, channelsDest = 3;
    int widthIm = 1, heightIm = 1, channelsIm = 3;
    int widthSrc = 1, heightSrc = 1, channelsSrc = 3;
};

// Widths precede heights here, while the band entry takes heights first. All are plain ints, so a
// swapped pair would still compile.
inline void callWorker(const WorkerCall& w) {
    processFastNLMeansAlgorithmWithCounter(w.count, w.totalThreadCount, w.tws, w.sws, w.D, w.sr,
                                           w.tdiv, w.tr, w.H, w.widthDest, w.heightDest,
                                           w.channelsDest, w.widthIm, w.heightIm, w.channelsIm,
                                           w.widthSrc, w.heightSrc, w.channelsSrc);
}

// The worker call a host makes for band `count` of the job `a` describes.
inline WorkerCall workerFor(const EntryArgs& a, int count) {
    // A worker call carries neither buffers nor sigma, so a band entry call must have stored the
    // job beforehand. Window values are derived from the two window sizes by the reference code,
    // and a.Thcount is ignored in favour of `count`.
    const auto win = nlmeans_reference::deriveWindows(a.templeteWindowSize, a.searchWindowSize);
    WorkerCall w;
    w.count = count;
    w.totalThreadCount = a.totalThreadCount;
    w.tws = a.templeteWindowSize;
    w.sws = a.searchWindowSize;
    w.D = win.D;
    w.sr = win.sr;
    w.tdiv = win.tdiv;
    w.tr = win.tr;
    w.H = win.H;
    w.widthDest = a.wsrc;
    w.heightDest = a.hSrc;
    w.channelsDest = a.channelsSrc;
    w.widthIm = a.WBorder;
    w.heightIm = a.HBroder;
    w.channelsIm = a.channelBroder;
    w.widthSrc = a.wsrc;
    w.heightSrc = a.hSrc;
    w.channelsSrc = a.channelsSrc;
    return w;
}

// The reference job behind a set of band-entry arguments.
inline nlmeans_reference::Job referenceJob(const EntryArgs& a) {
    // Band number, band count and Resultarr are left out: the caller hands the row range and the
    // output to filterRows itself, as SmallJob does.
    nlmeans_reference::Job j;
    j.tws = a.templeteWindowSize;
    j.sws = a.searchWindowSize;
    j.sigma = a.sigma;
    j.channels = a.channelsSrc;
    j.hSrc = a.hSrc;
    j.wsrc = a.wsrc;
    j.bordered = a.borderedArr;
    j.channelBroder = a.channelBroder;
    j.HBroder = a.HBroder;
    j.WBorder = a.WBorder;
    return j;
}

// The mt19937 sequence is fixed by the C++ standard, so a seed yields the same bytes on every
// platform. Each byte is the low eight bits of one draw.
inline std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(rng());
    return v;
}

// Standard error of one statement.
template <class F> std::string stderrOf(F&& f) {
    ::testing::internal::CaptureStderr();
    // Capture lasts until GetCapturedStderr runs, so f has to return normally, and it must not
    // start a capture of its own.
    f();
    return ::testing::internal::GetCapturedStderr();
}

// Counts newline characters, so an unterminated last line is not included: "a\nb" gives 1.
inline int lineCount(const std::string& s) {
    int n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

#if defined(__linux__) || defined(_WIN32)
namespace detail {
#if defined(__linux__)
inline std::size_t pageBytes() {
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}
// mmap reports failure as MAP_FAILED, not null. Turning it into null lets GuardedBuffer use one
// check on both platforms.
inline std::uint8_t* mapPages(std::size_t n) {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
}
inline bool forbidPage(std::uint8_t* p, std::size_t page) {
    return mprotect(p, page, PROT_NONE) == 0;
}
inline void unmapPages(std::uint8_t* p, std::size_t n) {
    munmap(p, n);
}
#else
inline std::size_t pageBytes() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}
inline std::uint8_t* mapPages(std::size_t n) {
    return static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}
// VirtualProtect fails without somewhere to store the old protection, hence the otherwise unread
// variable.
inline bool forbidPage(std::uint8_t* p, std::size_t page) {
    DWORD previous;
    return VirtualProtect(p, page, PAGE_NOACCESS, &previous) != 0;
}
// MEM_RELEASE requires a size of 0 and the exact address VirtualAlloc returned, so the length is
// ignored.
inline void unmapPages(std::uint8_t* p, std::size_t) {
    VirtualFree(p, 0, MEM_RELEASE);
}
#endif
} // namespace detail

// `size` bytes that end exactly where an unreadable page begins (and start one page after
// another), so that any access past either end faults.
class GuardedBuffer {
  public:
    explicit GuardedBuffer(std::size_t size) : size_(size) {
        const std::size_t page = detail::pageBytes();
        // Rounds the size up to whole pages and adds one guard page at each end. With 4096-byte
        // pages, 5000 bytes give 8192 + 8192 = 16384; data_ is then at offset 7288 and ends at
        // 12288, where the last guard begins.
        span_ = (size + page - 1) / page * page + 2 * page;
        base_ = detail::mapPages(span_);
        if (!base_)
            throw std::bad_alloc();
        if (!detail::forbidPage(base_, page) || !detail::forbidPage(base_ + span_ - page, page)) {
            // The destructor does not run when a constructor throws, so the mapping has to be
            // released here.
            detail::unmapPages(base_, span_);
            throw std::runtime_error("cannot make a guard page unreadable");
        }
        data_ = base_ + span_ - page - size;
    }
    // A copy would unmap the same pages a second time.
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    ~GuardedBuffer() { detail::unmapPages(base_, span_); }

    std::uint8_t* data() { return data_; }
    std::size_t size() const { return size_; }
    // Input longer than the buffer is cut off; shorter input leaves the remaining bytes as they
    // were.
    void fill(const std::vector<std::uint8_t>& bytes) {
        std::memcpy(data_, bytes.data(), std::min(bytes.size(), size_));
    }
    std::vector<std::uint8_t> bytes() const {
        return std::vector<std::uint8_t>(data_, data_ + size_);
    }

  private:
    // base_ is the address to unmap; data_ points inside the span and must never be passed to
    // unmapPages.
    std::size_t size_, span_;
    std::uint8_t* base_;
    std::uint8_t* data_;
};
#endif

} // namespace nlmeans_test

#endif
