// band_fuzzer.cpp - the band entry and direct worker calls with arguments from the input.
// Buffers are allocated at exactly the sizes the band entry declares, so AddressSanitizer
// stops any read or write past them; the worker's arguments are left free. Each call is
// judged by its outcome: a refused call (its "refused" line on standard error) writes
// nothing, an accepted one writes exactly what the straightforward reference writes.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/common_interface_defs.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nlmeans.h"
#include "reference_nlmeans.h"

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "band_fuzzer: %s\n", what);
    std::abort();
}

// Standard error of one call, through a temporary file (the library writes with stdio).
class StderrCapture {
  public:
    StderrCapture() : file_(std::tmpfile()) {
        if (!file_)
            fault("no temporary file");
        // Sanitizer reports from inside a captured call must still reach the log.
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(dup(2))));
    }
    template <class F> std::string during(F call) {
        std::fflush(stderr);
        const int saved = dup(2);
        if (ftruncate(fileno(file_), 0) != 0 || lseek(fileno(file_), 0, SEEK_SET) != 0)
            fault("cannot reset the capture file");
        dup2(fileno(file_), 2);
        call();
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::string text;
        char chunk[512];
        lseek(fileno(file_), 0, SEEK_SET);
        for (ssize_t n; (n = read(fileno(file_), chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<std::size_t>(n));
        return text;
    }

  private:
    std::FILE* file_;
};

bool refused(const std::string& err) {
    return err.find("refused") != std::string::npos || err.find("bad_alloc") != std::string::npos;
}

// A small int, or now and then any int, so that both the limits and overflows are probed.
int smallOrAny(FuzzedDataProvider& in, int lo, int hi) {
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0)
        return in.ConsumeIntegral<int>();
    return in.ConsumeIntegralInRange<int>(lo, hi);
}

struct Entry {
    int Thcount, totalThreadCount, tws, sws;
    double sigma;
    int channelsSrc, hSrc, wsrc, channelBroder, HBroder, WBorder;
};

// The bytes a band touches in a destination of rows `stride` bytes apart: rows [first,
// end), the first `rowBytes` of each, written from a dense reference of `rowBytes` rows.
void placeRows(const std::vector<std::uint8_t>& dense, std::size_t rowBytes, std::size_t stride,
               int first, int end, std::vector<std::uint8_t>& dst) {
    for (int y = first; y < end; ++y)
        std::copy_n(dense.begin() + static_cast<std::ptrdiff_t>(y * rowBytes), rowBytes,
                    dst.begin() + static_cast<std::ptrdiff_t>(y * stride));
}

int pixelStep(int channels) {
    return channels == 3 ? 3 : channels == 1 ? 1 : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static StderrCapture capture;
    FuzzedDataProvider in(data, size);
    Entry e;
    const int channelChoices[] = {1, 3, 3, 1, 2, 4};
    e.channelsSrc = in.PickValueInArray(channelChoices);
    e.tws = in.ConsumeIntegralInRange<int>(1, 7);
    e.sws = in.ConsumeIntegralInRange<int>(std::max(2, e.tws), 11); // wrong order ends the process
    e.hSrc = in.ConsumeIntegralInRange<int>(1, 12);
    e.wsrc = in.ConsumeIntegralInRange<int>(1, 40);
    e.sigma = in.ConsumeFloatingPointInRange<double>(0.0, 60.0);
    e.totalThreadCount = in.ConsumeIntegralInRange<int>(1, 4);
    e.Thcount = in.ConsumeIntegralInRange<int>(0, e.totalThreadCount - 1);
    const bool strideInBytes = in.ConsumeBool();
    const int ext = nlmeans_reference::borderedExtent(e.tws, e.sws);
    e.channelBroder = strideInBytes ? 1 : std::max(1, e.channelsSrc);
    // Mostly the exact bordered size, sometimes a row or column short or long.
    e.HBroder = e.hSrc + ext + in.ConsumeIntegralInRange<int>(-1, 2);
    const int widthPixels = e.wsrc + ext + in.ConsumeIntegralInRange<int>(-1, 2);
    e.WBorder = strideInBytes ? widthPixels * std::max(1, e.channelsSrc) : widthPixels;
    if (e.HBroder < 1 || e.WBorder < 1)
        return 0;

    std::vector<std::uint8_t> bordered(static_cast<std::size_t>(e.HBroder) * e.WBorder *
                                       e.channelBroder);
    for (auto& b : bordered)
        b = in.ConsumeIntegral<std::uint8_t>();
    const std::size_t destBytes = static_cast<std::size_t>(e.hSrc) * e.wsrc * e.channelsSrc;
    std::vector<std::uint8_t> before(destBytes, 0xA5), dst = before;

    unsigned char* result = nullptr;
    const std::string entryErr = capture.during([&] {
        result = applyFastNLMeansAlgorithmOnImage(
            e.Thcount, e.totalThreadCount, dst.data(), bordered.data(), e.tws, e.sws, e.sigma,
            e.channelsSrc, e.hSrc, e.wsrc, e.channelBroder, e.HBroder, e.WBorder);
    });
    if (!result) {
        if (!refused(entryErr))
            fault("band entry returned NULL without saying why");
        if (dst != before)
            fault("a refused band-entry call wrote to the destination");
        return 0;
    }
    if (result != dst.data())
        fault("band entry returned another pointer than the destination");

    nlmeans_reference::Job job;
    job.tws = e.tws;
    job.sws = e.sws;
    job.sigma = e.sigma;
    job.channels = e.channelsSrc;
    job.hSrc = e.hSrc;
    job.wsrc = e.wsrc;
    job.bordered = bordered.data();
    job.channelBroder = e.channelBroder;
    job.HBroder = e.HBroder;
    job.WBorder = e.WBorder;
    const int step = pixelStep(e.channelsSrc);
    std::vector<double> table;
    if (step) {
        table = nlmeans_reference::weightTable(e.sigma, e.channelsSrc);
        std::vector<std::uint8_t> expected = before;
        int first, end;
        nlmeans_reference::bandRows(e.Thcount, e.totalThreadCount, e.hSrc, &first, &end);
        nlmeans_reference::filterRows(job, table, first, end, expected.data());
        if (dst != expected)
            fault("band entry differs from the reference");
    } else if (dst != before) {
        fault("a channel count without a path wrote to the destination");
    }

    // Direct worker calls against the stored job. Each starts from the arguments a host
    // would pass for one of the job's bands; then either every argument is drawn afresh or a
    // few are nudged or replaced, so that calls land on both sides of every limit.
    const auto win = nlmeans_reference::deriveWindows(e.tws, e.sws);
    for (int call = 0; call < 3 && in.remaining_bytes() > 0; ++call) {
        int a[18] = {in.ConsumeIntegralInRange<int>(0, e.totalThreadCount - 1),
                     e.totalThreadCount,
                     e.tws,
                     e.sws,
                     win.D,
                     win.sr,
                     0 /* tdiv */,
                     win.tr,
                     win.H,
                     e.wsrc,
                     e.hSrc,
                     e.channelsSrc,
                     e.WBorder,
                     e.HBroder,
                     e.channelBroder,
                     e.wsrc,
                     e.hSrc,
                     e.channelsSrc};
        double tdiv = win.tdiv;
        const int mode = in.ConsumeIntegralInRange<int>(0, 3); // 0: all free, else 1 in 4 * mode
        static const int lo[18] = {-1, 0, 0, 1, 0, -1, 0, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        static const int hi[18] = {4,  5,  8, 12,  150, 8, 0,  5,  150,
                                   45, 16, 4, 160, 30,  4, 45, 16, 4};
        for (int i = 0; i < 18; ++i) {
            if (mode != 0 && in.ConsumeIntegralInRange<int>(0, 4 * mode - 1) != 0)
                continue;
            if (i == 6)
                tdiv = in.ConsumeFloatingPointInRange<double>(-0.1, 1.5);
            else if (mode != 0 && in.ConsumeBool())
                a[i] += in.ConsumeIntegralInRange<int>(-2, 2);
            else
                a[i] = smallOrAny(in, lo[i], hi[i]);
        }
        const int count = a[0], total = a[1], tws = a[2], sws = a[3], D = a[4], sr = a[5];
        const int tr = a[7], H = a[8], widthDest = a[9], heightDest = a[10], channelsDest = a[11];
        const int widthIm = a[12], heightIm = a[13], channelsIm = a[14], widthSrc = a[15];
        const int heightSrc = a[16], channelsSrc = a[17];

        const std::vector<std::uint8_t> was = dst;
        const std::string err = capture.during([&] {
            processFastNLMeansAlgorithmWithCounter(
                count, total, tws, sws, D, sr, tdiv, tr, H, widthDest, heightDest, channelsDest,
                widthIm, heightIm, channelsIm, widthSrc, heightSrc, channelsSrc);
        });
        if (refused(err)) {
            if (dst != was)
                fault("a refused worker call wrote to the destination");
            continue;
        }
        if (!err.empty())
            fault("an accepted worker call printed something");
        const int wstep = pixelStep(channelsSrc);
        if (!wstep) {
            if (dst != was)
                fault("a worker call without a path wrote to the destination");
            continue;
        }
        // Accepted: the same rows as the reference with the worker's own quantities, laid
        // out in the worker's destination rows.
        nlmeans_reference::Job wjob = job;
        wjob.tws = tws;
        wjob.sws = sws;
        wjob.channels = channelsSrc;
        wjob.hSrc = heightSrc;
        wjob.wsrc = widthSrc;
        wjob.channelBroder = channelsIm;
        wjob.HBroder = heightIm;
        wjob.WBorder = widthIm;
        const nlmeans_reference::Windows windows{tr, sr, D, H, tdiv};
        int first, end;
        nlmeans_reference::bandRows(count, total, heightSrc, &first, &end);
        const std::size_t rowBytes = static_cast<std::size_t>(widthSrc) * wstep;
        std::vector<std::uint8_t> dense(static_cast<std::size_t>(heightSrc) * rowBytes);
        nlmeans_reference::filterRows(wjob, windows, table, first, end, dense.data());
        std::vector<std::uint8_t> expected = was;
        placeRows(dense, rowBytes, static_cast<std::size_t>(widthDest) * channelsDest, first, end,
                  expected);
        if (dst != expected)
            fault("an accepted worker call differs from the reference");
    }
    return 0;
}
