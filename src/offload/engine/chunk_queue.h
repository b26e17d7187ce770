#pragma once
// The hand-off between the card reader and one destination's writer: a bounded queue of
// shared, read-only chunks, so a slow drive slows the card instead of growing memory.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mk {

struct AlignedFree {
  void operator()(char* p) const { std::free(p); }
};
using AlignedBytes = std::unique_ptr<char, AlignedFree>;

// `size` bytes starting on a 4096-byte boundary, where a reader past the system cache can
// read straight into them (no copy through a buffer of its own). Throws std::bad_alloc.
inline AlignedBytes aligned_bytes(std::size_t size) {
  constexpr std::size_t kAlign = 4096;
  const std::size_t rounded = std::max<std::size_t>(kAlign, (size + kAlign - 1) / kAlign * kAlign);
  void* p = std::aligned_alloc(kAlign, rounded);
  if (!p) throw std::bad_alloc();
  return AlignedBytes(static_cast<char*>(p));
}

// One read of the card. Written once by the reader, then only read by the writers.
struct ChunkBuffer {
  AlignedBytes bytes;
  std::size_t capacity = 0;
  std::size_t length = 0;
  const char* data() const { return bytes.get(); }
  std::size_t size() const { return length; }
};

using Chunk = std::shared_ptr<const ChunkBuffer>;

// Buffers of one size handed out again when their last holder lets go. Fresh memory costs a
// page fault per 4 KiB on first touch, which at 8 MiB per read is a large share of the copy
// time; the pool keeps the few buffers a run has in flight. A buffer still held by a writer
// that was given up returns to the pool or is freed, whichever outlives the other.
class BufferPool {
 public:
  BufferPool(std::size_t size, std::size_t keep) : state_(std::make_shared<State>(size, keep)) {}

  std::shared_ptr<ChunkBuffer> take() {
    std::unique_ptr<ChunkBuffer> b;
    {
      std::lock_guard lock(state_->m);
      if (!state_->free.empty()) {
        b = std::move(state_->free.back());
        state_->free.pop_back();
      }
    }
    if (!b) {
      b = std::make_unique<ChunkBuffer>();
      b->bytes = aligned_bytes(state_->size);
      b->capacity = state_->size;
    }
    b->length = 0;
    std::weak_ptr<State> home = state_;
    return std::shared_ptr<ChunkBuffer>(b.release(), [home](ChunkBuffer* p) {
      std::unique_ptr<ChunkBuffer> owned(p);
      if (auto s = home.lock()) {
        std::lock_guard lock(s->m);
        if (s->free.size() < s->keep) s->free.push_back(std::move(owned));
      }
    });
  }

 private:
  struct State {
    State(std::size_t s, std::size_t k) : size(s), keep(k) {}
    std::mutex m;
    std::size_t size;
    std::size_t keep;
    std::vector<std::unique_ptr<ChunkBuffer>> free;
  };
  std::shared_ptr<State> state_;
};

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
