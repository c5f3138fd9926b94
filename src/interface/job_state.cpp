// job_state.cpp - the job state and the sharing of weight tables between bands.
#include "job_state.h"

#include <mutex>

namespace nlmeans {

namespace {

// Band calls of one job store the same values from many threads at once; the lock makes
// that well defined and lets the first of them build the table while the others wait for
// it instead of building copies.
std::mutex jobMutex;
JobSnapshot jobState;

} // namespace

JobSnapshot storeJob(std::uint8_t* dest, const std::uint8_t* bordered, int width, int height,
                     int channels, double sigma, std::uint64_t borderedBytes) {
    std::lock_guard<std::mutex> lock(jobMutex);
    std::shared_ptr<const WeightTable> table = jobState.weight;
    if (channels != 1 && channels != 3)
        table.reset();
    else if (!table || !tableServes(*table, sigma, channels))
        table = buildWeightTable(sigma, channels);
    jobState.destByteArr = dest;
    jobState.borderedImgByteArr = bordered;
    jobState.widthDest = width;
    jobState.heightDest = height;
    jobState.channelsDest = channels;
    jobState.destBytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
                         static_cast<std::uint64_t>(channels);
    jobState.borderedBytes = borderedBytes;
    jobState.weight = std::move(table);
    return jobState;
}

JobSnapshot currentJob() {
    std::lock_guard<std::mutex> lock(jobMutex);
    return jobState;
}

} // namespace nlmeans
