#pragma once
// One running instance per user: the first start listens on a Unix socket in a folder only
// the user can enter; a later start hands its arguments there and ends without a window.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace mk {

// $XDG_RUNTIME_DIR/com.querbalt.mavikord, else /tmp/com.querbalt.mavikord-<uid>; made 0700.
Result<std::filesystem::path> instance_folder();

class SingleInstance {
 public:
  // Called on the listening thread with a later start's full argument list and folder.
  using OnStart = std::function<void(std::vector<std::string> argv, std::string cwd)>;

  ~SingleInstance();

  // Becomes the running instance, or hands `argv` and `cwd` to the one that runs.
  // Answers the listener when this process is now the running instance, null when the
  // arguments were handed over (this process should end). Fails with a sentence when
  // neither works (a folder that isn't the user's own, a running instance that doesn't answer).
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::vector<std::string>& argv, const std::string& cwd);

  // Starts answering later starts; `on_start` runs on a thread of the listener's own.
  void serve(OnStart on_start);

 private:
  SingleInstance() = default;
  void loop(std::stop_token stop);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  OnStart on_start_;
  std::jthread thread_;
};

}  // namespace mk
