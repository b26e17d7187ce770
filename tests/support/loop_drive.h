#pragma once
// Real drives for system tests: an image file with a file system, loop-mounted on a folder of
// its own by the test (root only).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace mk::test {

// Runs `argv` (a minute at most); true when it ran and exited 0.
bool run_tool(const std::vector<std::string>& argv);

// Makes an image of `mib` MiB with `fs_type` ("ext4", "vfat", or "exfat", which this machine
// serves through exfat-fuse on a loop device) labelled `label`, mounts it on a folder named
// `label` and makes `dirs` on it. Without root, or when a step fails,
// skip_reason() says why and nothing is mounted. Unmounted (which also detaches the loop
// device) when it goes, whatever happened.
class LoopDrive {
 public:
  LoopDrive(const std::string& fs_type, const std::string& label, std::uint64_t mib, bool read_only = false,
            const std::vector<std::string>& dirs = {});
  ~LoopDrive();
  LoopDrive(const LoopDrive&) = delete;
  LoopDrive& operator=(const LoopDrive&) = delete;
  const std::string& skip_reason() const { return why_; }
  // Unmounts the drive, as a card pulled out; its mount folder stays behind, empty. True when
  // it was mounted and now isn't.
  bool unplug();
  // Mounts the drive again on the folder `name` beside the first one (made when missing), as a
  // card put back under another mount point. True when it is mounted there.
  bool plug_in_as(const std::string& name);
  const std::string& mount() const { return mount_; }
  std::string at(const std::string& rel) const { return (std::filesystem::path(mount_) / rel).string(); }

 private:
  TempDir dir_;
  std::filesystem::path image_;
  std::string mount_;
  bool mounted_ = false;
  std::string why_;
  std::string loop_;  // the loop device an exFAT image is served from, detached at the end
};

}  // namespace mk::test

// Skips the test when a drive could not be made.
#define NEED_DRIVE(drive) \
  if (!(drive).skip_reason().empty()) GTEST_SKIP() << (drive).skip_reason()
