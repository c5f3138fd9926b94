// job_state.h - the one job the library holds between calls.
#ifndef NLMEANS_INTERFACE_JOB_STATE_H
#define NLMEANS_INTERFACE_JOB_STATE_H

#include <cstdint>
#include <memory>

#include "../kernels/weight_table.h"

namespace nlmeans {

// What a band needs of the job, copied out under the lock so that a band never sees a
// half-stored job, and holding the table so that a later job cannot free it mid-band.
// The byte counts are what the band entry declared, so that a direct worker call can be
// held to the buffers the host really passed.
struct JobSnapshot {
    std::uint8_t* destByteArr = nullptr;
    const std::uint8_t* borderedImgByteArr = nullptr;
    int widthDest = 0, heightDest = 0, channelsDest = 0;
    std::uint64_t destBytes = 0;               // widthDest * heightDest * channelsDest
    std::uint64_t borderedBytes = 0;           // HBroder * WBorder * channelBroder
    std::shared_ptr<const WeightTable> weight; // null for channel counts without a path
};

// Records the job and makes the table for (sigma, channels) current. The current table is
// reused when sigma squared and channels match; a replaced one is released when the last
// band that reads it finishes. Channel counts other than 1 and 3 are filtered by no path,
// so they get no table (a huge count must cost nothing). Throws std::bad_alloc, leaving the
// state unchanged.
JobSnapshot storeJob(std::uint8_t* dest, const std::uint8_t* bordered, int width, int height,
                     int channels, double sigma, std::uint64_t borderedBytes);

JobSnapshot currentJob();

} // namespace nlmeans

#endif
