// frame_queue.h - a bounded hand-over between two threads (the reader, the filter, the writer
// of a video stream), so that a fast producer waits instead of filling memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace nlm {

template <typename T> class FrameQueue {
  public:
    explicit FrameQueue(std::size_t capacity) : capacity_(capacity) {}

    // Waits for room; false (the item dropped) once the queue is closed.
    bool push(T item) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_)
            return false;
        items_.push_back(std::move(item));
        changed_.notify_all();
        return true;
    }
    // Waits for an item; empty once the queue is closed and drained (finish) or closed at once
    // (abandon).
    std::optional<T> pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !items_.empty() || closed_ || finished_; });
        if (closed_ || items_.empty())
            return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        changed_.notify_all();
        return item;
    }
    // The producer is done: pop() drains what is there, then returns empty.
    void finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }
    // Either side gives up: both push() and pop() return at once.
    void abandon() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        items_.clear();
        changed_.notify_all();
    }

  private:
    std::size_t capacity_;
    std::deque<T> items_;
    bool finished_ = false, closed_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
};

} // namespace nlm
