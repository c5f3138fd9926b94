// background_read.h - an input file decoded on a thread of its own, so that the filter can
// start on the first rows while the rest are decoded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "image.h"
#include "read_limits.h"

namespace nlm::io {

class BackgroundRead {
  public:
    BackgroundRead(const std::string& path, const ReadLimits& limits);
    ~BackgroundRead(); // waits for the decoder
    BackgroundRead(const BackgroundRead&) = delete;
    BackgroundRead& operator=(const BackgroundRead&) = delete;

    // Waits until the image's size is known and its pixels are allocated. Throws the read's
    // Error if it failed before that.
    const Image& sized();
    // Rows decoded so far; -1 once the read has failed. Thread-safe.
    int rowsReady() const { return rows_.load(std::memory_order_acquire); }
    // Waits for the whole file (metadata too). Throws the read's Error if it failed.
    const Image& complete();
    // Seconds the read took, once complete.
    double seconds() const { return seconds_; }

  private:
    Image image_;
    std::atomic<int> rows_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool sized_ = false, done_ = false;
    std::exception_ptr error_;
    double seconds_ = 0.0;
    std::thread thread_;
};

} // namespace nlm::io
