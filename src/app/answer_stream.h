#pragma once
// A command's answer sent as it is written, for an answer too long to hold whole (a hash list
// of a million files answers hundreds of megabytes of text). The shell that can send a body in
// pieces (the browser bridge) hands the call a stream; a body that writes its answer there
// writes all of it, as compact JSON text, and then answers anything (it is not sent). Where the
// call has no stream the body answers as any other does.
#include <string_view>

namespace mk {

class AnswerStream {
 public:
  virtual ~AnswerStream() = default;
  // Sends the next piece of the answer's text, waiting while the receiver is behind. False
  // once the receiver has gone: the body then stops writing and returns. A body that has
  // written a piece must not fail afterwards (what was sent can't be taken back).
  // One thread at a time: the call's own.
  virtual bool write(std::string_view piece) = 0;
};

}  // namespace mk
