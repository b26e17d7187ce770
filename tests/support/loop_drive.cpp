/*
 * Builds a disk image, formats it and mounts it with command-line tools, so tests get a real file
 * system they can unmount and mount again elsewhere. The constructor stops at the first failed
 * step and leaves the reason in why_. From then on mounted_ and mount_ record the current state:
 * unplug() clears the flag, plug_in_as() needs it clear, and the destructor reads it to decide
 * what to undo.
 */
#include "support/loop_drive.h"

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include "platform/process.h"

namespace mk::test {
namespace fs = std::filesystem;

bool run_tool(const std::vector<std::string>& argv) {
  auto r = run_process(argv, {.time_limit = std::chrono::seconds(60)});
  return r && r->succeeded();
}

LoopDrive::LoopDrive(const std::string& fs_type, const std::string& label, std::uint64_t mib, bool read_only,
                     const std::vector<std::string>& dirs) {
  if (::geteuid() != 0) { why_ = "needs root to mount loop images"; return; }
  image_ = dir_ / "drive.img";
  fs::create_directories(dir_ / label);
  mount_ = (dir_ / label).string();
  { std::ofstream(image_).close(); }
  // The shift turns MiB into bytes: 64 becomes 67108864. The file grows without its blocks being
  // written.
  fs::resize_file(image_, mib << 20);
  std::vector<std::string> mkfs = fs_type == "vfat" ? std::vector<std::string>{"mkfs.vfat", "-n", label, image_.string()}
                                                    : std::vector<std::string>{"mkfs.ext4", "-q", "-L", label, image_.string()};
  if (fs_type == "exfat") {
    // No kernel exFAT here: its FUSE program serves a loop device (it takes no image file).
    auto dev = run_process({"losetup", "-f", "--show", image_.string()}, {.time_limit = std::chrono::seconds(60)});
    if (!dev || !dev->succeeded()) { why_ = "no loop device for the exFAT image"; return; }
    // losetup prints the device name with a newline, which would become part of the argument for
    // the later tools if kept.
    loop_ = dev->out;
    while (!loop_.empty() && (loop_.back() == '\n' || loop_.back() == ' ')) loop_.pop_back();
    if (!run_tool({"mkfs.exfat", "-L", label, loop_})) { why_ = "mkfs.exfat failed"; return; }
    if (!run_tool({"mount.exfat-fuse", loop_, mount_})) { why_ = "exfat-fuse couldn't mount the image"; return; }
    mounted_ = true;
    for (const auto& d : dirs) fs::create_directories(fs::path(mount_) / d);
    return;
  }
  if (!run_tool(mkfs)) { why_ = "mkfs." + fs_type + " failed"; return; }
  if (!run_tool({"mount", "-o", "loop", image_.string(), mount_})) { why_ = "this kernel can't mount " + fs_type + " loop images"; return; }
  mounted_ = true;
  for (const auto& d : dirs) fs::create_directories(fs::path(mount_) / d);
  // The folders are made first, since nothing can be created after the read-only remount.
  if (read_only && !run_tool({"mount", "-o", "remount,ro", mount_})) why_ = "can't remount read-only";
}

bool LoopDrive::unplug() {
  if (!mounted_ || ::umount2(mount_.c_str(), MNT_DETACH) != 0) return false;
  mounted_ = false;
  return true;
}

bool LoopDrive::plug_in_as(const std::string& name) {
  if (mounted_ || image_.empty()) return false;
  const fs::path at = dir_ / name;
  fs::create_directories(at);
  if (!run_tool({"mount", "-o", "loop", image_.string(), at.string()})) return false;
  mount_ = at.string();
  mounted_ = true;
  return true;
}

LoopDrive::~LoopDrive() {
  // With a loop device of our own, a plain unmount is tried first, and the lazy one only if it
  // fails, because the device is detached next. Otherwise the lazy unmount is used directly.
  if (mounted_ && (loop_.empty() || ::umount2(mount_.c_str(), 0) != 0)) (void)::umount2(mount_.c_str(), MNT_DETACH);
  if (!loop_.empty()) (void)run_tool({"losetup", "-d", loop_});
}

}  // namespace mk::test
