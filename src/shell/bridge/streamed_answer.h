#pragma once
// The bridge's side of an answer sent as it is written (app/answer_stream.h): the command's
// thread hands pieces over a short queue, the connection's thread sends them as one chunked
// body wrapped as every answer is, between the frame's head and tail (answer_frame). A
// receiver that falls behind slows the writer instead of growing the queue; one that goes
// away, or a bridge that closes, stops it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "app/answer_stream.h"

namespace mk {

class StreamedAnswer : public AnswerStream {
 public:
  // `started` runs once, on the command's thread, when the first piece is queued: the
  // connection's thread waiting for the answer is woken by it.
  // `head` and `tail` are sent before and after the command's text.
  StreamedAnswer(std::function<void()> started, std::chrono::milliseconds longest_wait, std::string head,
                 std::string tail);

  // Command side (AnswerStream): queues the piece, waiting while kQueued pieces are queued;
  // false once the receiver has gone or has taken nothing for the longest wait.
  bool write(std::string_view piece) override;
  // The command has answered: nothing more comes. Any thread.
  void finish();

  // Connection side.
  bool started() const;
  enum class Next { piece, end, broken };
  // The next text to send into `out`: the wrapper's head first, then each piece, then its
  // tail (`end` after it); `broken` when the command wrote nothing for the longest wait or
  // the answer was cut off.
  Next next(std::string& out);
  // Ends the answer where it stands: the receiver has gone (the connection closed), the bridge
  // is closing or the command failed. The command's next write answers false and the
  // connection's next piece is `broken`. Any thread.
  void cut_off();

 private:
  static constexpr std::size_t kQueued = 2;
  std::function<void()> on_start_;
  std::chrono::milliseconds longest_wait_;
  std::string head_, tail_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool started_ = false, finished_ = false, gone_ = false, head_sent_ = false, tail_sent_ = false;
};

}  // namespace mk
