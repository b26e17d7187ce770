#pragma once
// The hand-off between the card reader and one destination's writer: a bounded queue of
// shared, read-only chunks, so a slow drive slows the card instead of growing memory.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mk {

using Chunk = std::shared_ptr<const std::vector<char>>;

class ChunkQueue {
 public:
  enum class Push { sent, receiver_gone, cancelled, stalled };
  static constexpr std::size_t kCapacity = 4;

  // Waits while the queue is full. Gives up when `cancel` is set, or when the receiver has
  // taken nothing for `stall_limit` (a hung drive must not hang the whole offload).
  Push push(Chunk c, const std::atomic<bool>& cancel, std::chrono::milliseconds stall_limit) {
    std::unique_lock lock(m_);
    while (q_.size() >= kCapacity && !receiver_gone_) {
      if (cancel.load()) return Push::cancelled;
      if (std::chrono::steady_clock::now() - last_take_ > stall_limit) return Push::stalled;
      cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (receiver_gone_) return Push::receiver_gone;
    q_.push_back(std::move(c));
    cv_.notify_all();
    return Push::sent;
  }

  // The next chunk, or nothing once the queue is closed and empty.
  std::optional<Chunk> pop() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return std::nullopt;
    Chunk c = std::move(q_.front());
    q_.pop_front();
    last_take_ = std::chrono::steady_clock::now();
    cv_.notify_all();
    return c;
  }

  void close() {
    std::lock_guard lock(m_);
    closed_ = true;
    cv_.notify_all();
  }

  // The receiver will take nothing more; chunks still queued are freed.
  void receiver_gone() {
    std::lock_guard lock(m_);
    receiver_gone_ = true;
    q_.clear();
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Chunk> q_;
  bool closed_ = false;
  bool receiver_gone_ = false;
  std::chrono::steady_clock::time_point last_take_ = std::chrono::steady_clock::now();
};

}  // namespace mk
