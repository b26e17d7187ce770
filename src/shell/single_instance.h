#pragma once
// One running program per data folder: the first start holds a lock file in its data folder
// and listens on a Unix socket in a folder only the user can enter; a later start on the same
// data folder hands its arguments there and ends. The window and the browser bridge share the
// one lock, so neither opens a second program over the other's files.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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

  struct Acquired {
    // Set when this process is now the running program; null when the arguments were handed
    // to the one that runs (this process should end).
    std::unique_ptr<SingleInstance> running;
    // After a hand-over: the address the running browser bridge serves at; none for the window.
    std::optional<std::string> serving;
  };

  ~SingleInstance();

  // Becomes the running program of `data_folder` (made when missing), or hands `argv` and
  // `cwd` to the one that runs. A lock left by a program that was killed is free again: the
  // system releases it with the process. Waits up to half a minute for a running program
  // that is still starting. Fails with a sentence when neither works (a folder that isn't the
  // user's own, a running program that doesn't answer). Call once per process.
  static Result<Acquired> acquire(const std::filesystem::path& data_folder, const std::vector<std::string>& argv,
                                  const std::string& cwd);

  // Starts answering later starts; `on_start` runs on a thread of the listener's own. `serving`
  // is the bridge's address, told to a later start; empty for the window.
  void serve(OnStart on_start, std::string serving = {});

 private:
  SingleInstance() = default;
  void loop(std::stop_token stop);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::string serving_;
  OnStart on_start_;
  std::jthread thread_;
};

}  // namespace mk
