// background_read.cpp - the decoder's thread and what the filter may see of it.
#include "background_read.h"

#include <chrono>

#include "image_file.h"

namespace nlm::io {

BackgroundRead::BackgroundRead(const std::string& path, const ReadLimits& limits) {
    // Path and limits are captured by value because the caller's objects may be gone while the
    // thread still runs.
    thread_ = std::thread([this, path, limits] {
        const auto start = std::chrono::steady_clock::now();
        DecodeObserver observer;
        observer.sized = [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            sized_ = true;
            changed_.notify_all();
        };
        // The release store pairs with the acquire load in rowsReady, so whoever sees a row count
        // also sees the pixels written before it.
        observer.rows = [this](int rows) { rows_.store(rows, std::memory_order_release); };
        try {
            readImageInto(path, image_, observer, limits);
        } catch (...) {
            error_ = std::current_exception();
            rows_.store(-1, std::memory_order_release);
        }
        // Reached after success and failure alike, so waiters always wake. The lock also publishes
        // error_, written just before without it.
        std::lock_guard<std::mutex> lock(mutex_);
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        done_ = true;
        changed_.notify_all();
    });
}

BackgroundRead::~BackgroundRead() {
    // complete() may have joined already; destroying a thread that is still joinable would
    // terminate the program.
    if (thread_.joinable())
        thread_.join();
}

const Image& BackgroundRead::sized() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return sized_ || done_; });
    // A failure after the size was known is not thrown here; it shows as -1 from rowsReady and is
    // thrown by complete(). Testing sized_ first also avoids reading error_ while the decoder may
    // be writing it.
    if (!sized_ && error_)
        std::rethrow_exception(error_);
    return image_;
}

const Image& BackgroundRead::complete() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
    }
    if (thread_.joinable())
        thread_.join();
    if (error_)
        std::rethrow_exception(error_);
    return image_;
}

} // namespace nlm::io
