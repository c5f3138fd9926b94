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

namespace nlm {

class BackgroundRead {
  public:
    explicit BackgroundRead(const std::string& path);
    ~BackgroundRead(); // waits for the decoder
    BackgroundRead(const BackgroundRead&) = delete;
    BackgroundRead& operator=(const BackgroundRead&) = delete;

    // Waits until the image's size is known and its pixels are allocated. Throws the read's
    // FileError if it failed before that.
    const Image& sized();
    // Rows decoded so far; -1 once the read has failed. Thread-safe.
    int rowsReady() const { return rows_.load(std::memory_order_acquire); }
    // Waits for the whole file (metadata too). Throws the read's FileError if it failed.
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

} // namespace nlm
