/*
 * Passes text from the command's thread to the connection's thread over a short queue, both sides
 * waiting on one condition variable under m_. next gives out the head, the pieces in order and the
 * tail, then end; finish lets it reach the tail, and cut_off stops both sides.
 */
#include "shell/bridge/streamed_answer.h"

#include <utility>

namespace mk {

StreamedAnswer::StreamedAnswer(std::function<void()> started, std::chrono::milliseconds longest_wait,
                               std::string head, std::string tail)
    : on_start_(std::move(started)), longest_wait_(longest_wait), head_(std::move(head)), tail_(std::move(tail)) {}

bool StreamedAnswer::write(std::string_view piece) {
  bool first = false;
  {
    std::unique_lock lock(m_);
    // A time-out sets gone_ for good, so next reports broken instead of going on with a piece
    // missing.
    if (!cv_.wait_for(lock, longest_wait_, [&] { return queue_.size() < kQueued || gone_; })) gone_ = true;
    if (gone_) return false;
    queue_.emplace_back(piece);
    first = !std::exchange(started_, true);
  }
  cv_.notify_all();
  // Called after m_ is released, so the callback may call started() without a deadlock.
  if (first && on_start_) on_start_();
  return true;
}

void StreamedAnswer::finish() {
  {
    std::lock_guard lock(m_);
    finished_ = true;
  }
  cv_.notify_all();
}

bool StreamedAnswer::started() const {
  std::lock_guard lock(m_);
  return started_;
}

StreamedAnswer::Next StreamedAnswer::next(std::string& out) {
  std::unique_lock lock(m_);
  if (gone_) return Next::broken;
  if (!head_sent_) {
    head_sent_ = true;
    out = head_;
    return Next::piece;
  }
  if (!cv_.wait_for(lock, longest_wait_, [&] { return !queue_.empty() || finished_ || gone_; }) || gone_)
    return Next::broken;
  // Pieces go before the tail, as finish may be called while some are still queued.
  if (!queue_.empty()) {
    out = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    cv_.notify_all();
    return Next::piece;
  }
  if (!tail_sent_) {
    tail_sent_ = true;
    out = tail_;
    return Next::piece;
  }
  return Next::end;
}

void StreamedAnswer::cut_off() {
  {
    std::lock_guard lock(m_);
    gone_ = true;
    queue_.clear();
  }
  cv_.notify_all();
}

}  // namespace mk
