#pragma once
// Starting the decoder once per run, stopping it, and opening one clip for a command.
#include <optional>
#include <string>

#include "base/result.h"
#include "rawclip/r3d_sdk.h"

namespace rawclip {

// Starts the decoder with MAVIKORD_RAWCLIP_LIBS (when set and not empty) or the program's own
// folder as its libraries folder. Answers true when it runs (started now or earlier in this
// run); else false with "R3D SDK didn't start (status S, libraries in F; V)" of kind
// notInstalled in `error`, the decoder finalised again.
bool start_raw_sdk(mk::Failure& error);

// Whether a start succeeded in this run.
bool raw_sdk_started();

// Finalises the decoder when it was started in this run.
void finalise_raw_sdk();

// One opened clip, closed when this goes out of scope, on every path.
class OpenClip {
 public:
  OpenClip(const OpenClip&) = delete;
  OpenClip& operator=(const OpenClip&) = delete;
  ~OpenClip();
  R3dClip handle() const { return handle_; }

  // Opens the clip; on a non-zero status the handle is closed, `error` holds
  // "R3D SDK couldn't open the clip (status S)" and the answer is none.
  static std::optional<OpenClip> open(const std::string& clip_path, std::string& error);

  OpenClip(OpenClip&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

 private:
  explicit OpenClip(R3dClip handle) : handle_(handle) {}
  R3dClip handle_;
};

// The text of a metadata item by name, or "" when the clip has no such item.
std::string clip_metadata_text(R3dClip clip, const char* name);

}  // namespace rawclip
