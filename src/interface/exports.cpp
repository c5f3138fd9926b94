// exports.cpp - the six exported functions. No exception leaves this file.
#include "nlmeans.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "../export_realign.h"
#include "argument_check.h"
#include "job_state.h"
#include "worker_call.h"

namespace nlmeans {
namespace {

// The text goes to standard error and the handler then falls through to its caller's failure
// result, so an allocation failure never crosses the C boundary.
void reportBadAlloc(const std::bad_alloc& e) {
    std::fprintf(stderr, "bad_alloc caught: %s\n", e.what());
}

// Prints a fixed text, because a catch (...) handler has no exception object to ask for details.
void reportUnexpected() {
    std::fputs("nlmeans: internal error: unexpected exception\n", stderr);
}

// Shared body of both band entries. On success it returns the caller's own Resultarr, taken back
// from the snapshot; a refused call or a caught exception gives null.
unsigned char* bandEntry(const BandEntryArgs& a) {
    // Equal sizes pass: 7 and 21 or 7 and 7 go on, 7 and 5 end the process. This runs before
    // checkBandEntry, so that mismatch ends the host instead of returning null.
    if (a.templeteWindowSize > a.searchWindowSize) {
        std::fputs("searchWindowSize should be larger than templeteWindowSize\n", stdout);
        std::fflush(stdout);
        std::exit(1);
    }
    try {
        if (!checkBandEntry(a))
            return nullptr;
        // Stored after the check, so a refused call leaves the previous job current. The returned
        // copy is used from here on, which keeps this band on its own buffers and table even if
        // another thread stores a different job meanwhile.
        const JobSnapshot job = storeJob(a.Resultarr, a.borderedArr, a.wsrc, a.hSrc, a.channelsSrc,
                                         a.sigma, borderedBytes(a));
        const WorkerArgs w = workerArgsFor(a, job.widthDest, job.heightDest, job.channelsDest);
        if (job.weight) // channel counts without a path have none and filter nothing
            runWorkerCall(w, job.destByteArr, job.borderedImgByteArr, *job.weight);
        // Also reached when the table is null: the pointer is returned although no row was
        // filtered.
        return job.destByteArr;
    } catch (const std::bad_alloc& e) {
        reportBadAlloc(e);
    } catch (...) {
        reportUnexpected();
    }
    return nullptr;
}

} // namespace
} // namespace nlmeans

using nlmeans::BandEntryArgs;

extern "C" {

// The record is filled by position, and most fields are ints, so a swapped pair would compile
// silently. Note that hSrc comes before wsrc here, while storeJob takes width before height.
NLMEANS_API NLMEANS_REALIGN unsigned char* NLMEANS_CALL applyFastNLMeansAlgorithmOnImage(
    int Thcount, int totalThreadCount, unsigned char* Resultarr, unsigned char* borderedArr,
    int templeteWindowSize, int searchWindowSize, double sigma, int channelsSrc, int hSrc, int wsrc,
    int channelBroder, int HBroder, int WBorder) {
    return nlmeans::bandEntry(BandEntryArgs{
        Thcount, totalThreadCount, Resultarr, borderedArr, templeteWindowSize, searchWindowSize,
        sigma, channelsSrc, hSrc, wsrc, channelBroder, HBroder, WBorder});
}

NLMEANS_API NLMEANS_REALIGN unsigned char* NLMEANS_CALL applyFastNLMeansAlgorithmOnImage_x64(
    int Thcount, int totalThreadCount, unsigned char* Resultarr, unsigned char* borderedArr,
    int templeteWindowSize, int searchWindowSize, double sigma, int channelsSrc, int hSrc, int wsrc,
    int channelBroder, int HBroder, int WBorder) {
    return applyFastNLMeansAlgorithmOnImage(
        Thcount, totalThreadCount, Resultarr, borderedArr, templeteWindowSize, searchWindowSize,
        sigma, channelsSrc, hSrc, wsrc, channelBroder, HBroder, WBorder);
}

// Runs one band with the caller's own window values, but takes the buffers and the table from the
// job stored last, so a band entry must have succeeded first.
NLMEANS_API NLMEANS_REALIGN void NLMEANS_CALL processFastNLMeansAlgorithmWithCounter(
    int count, int totalThreadCount, int templeteWindowSize, int searchWindowSize, int D, int sr,
    double tdiv, int tr, int H, int widthDest, int heightDest, int channelsDest, int widthIm,
    int heightIm, int channelsIm, int widthSrc, int heightSrc, int channelsSrc) {
    const nlmeans::WorkerArgs w{count,
                                totalThreadCount,
                                templeteWindowSize,
                                searchWindowSize,
                                D,
                                sr,
                                tdiv,
                                tr,
                                H,
                                widthDest,
                                heightDest,
                                channelsDest,
                                widthIm,
                                heightIm,
                                channelsIm,
                                widthSrc,
                                heightSrc,
                                channelsSrc};
    try {
        // The copy shares ownership of the table, so the table outlives this call even if a later
        // job replaces it. Before any job is stored the table is null and nothing is filtered.
        const nlmeans::JobSnapshot job = nlmeans::currentJob();
        // The check comes first so that a refusal is reported even without a table; the second
        // test guards the dereference below.
        if (nlmeans::checkWorker(w, job) && job.weight)
            nlmeans::runWorkerCall(w, job.destByteArr, job.borderedImgByteArr, *job.weight);
    } catch (const std::bad_alloc& e) {
        nlmeans::reportBadAlloc(e);
    } catch (...) {
        nlmeans::reportUnexpected();
    }
}

// Does nothing and stores no job, so calling it neither prepares nor disturbs a later band entry.
NLMEANS_API NLMEANS_REALIGN void NLMEANS_CALL InitializeNLMeansAlgorithmOnImage(
    unsigned char*, unsigned char*, int, int, double, int, int, int, int, int, int) {}

NLMEANS_API NLMEANS_REALIGN void NLMEANS_CALL processFastNLMeans(int, int, int, int, int, int, int,
                                                                 int) {}

// Hands back the host's own buffer from the last stored job, or null before the first one. Taking
// the lock can throw, which also ends in null, without a message.
NLMEANS_API NLMEANS_REALIGN unsigned char* NLMEANS_CALL GetResult(void) {
    try {
        return nlmeans::currentJob().destByteArr;
    } catch (...) {
        return nullptr;
    }
}

} // extern "C"
