#include "platform/eject.h"

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/sys_error.h"
#include "platform/volumes.h"

namespace mk {

namespace {

std::string trim(std::string s) {
  auto sp = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && sp(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && sp(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

bool still_mounted(const std::string& mount, const std::string& source) {
  for (const auto& m : read_mounts())
    if (m.mount == mount && m.source == source) return true;
  return false;
}

constexpr int kBusyRetries = 10;
constexpr auto kBusyRetryWait = std::chrono::milliseconds(200);

// One volume: udisks first (it is how a desktop user may unmount), the system call after.
Status unmount_one(const VolumeFacts& v, const EjectOptions& options, bool have_udisks) {
  std::string udisks_said;
  if (have_udisks && v.block_device) {
    ProcessOptions po;
    po.time_limit = options.tool_limit;
    auto run = run_process({"udisksctl", "unmount", "--block-device", *v.block_device, "--no-user-interaction"}, po);
    if (run && run->succeeded()) return {};
    if (run) udisks_said = trim(run->err.empty() ? run->out : run->err);
    if (run && run->timed_out) udisks_said = "udisksctl didn't answer in time";
  }
  // A card just mounted is often still held for a moment (a thumbnailer, the FUSE daemon
  // finishing a request): busy is worth a few short retries before it is the user's problem.
  int err = 0;
  for (int attempt = 0;; ++attempt) {
    if (::umount2(v.mount.c_str(), 0) == 0) return {};
    err = errno;
    if (err != EBUSY || attempt == kBusyRetries) break;
    std::this_thread::sleep_for(kBusyRetryWait);
  }
  if (err == EINVAL && !still_mounted(v.mount, v.source)) return {};  // gone meanwhile
  if (!udisks_said.empty()) return fail(udisks_said);
  return fail_system(err, os_error_text(err));
}

}  // namespace

Status eject_volume(const std::string& mount, const EjectOptions& options) {
  auto target = volume_facts(mount);
  if (!target || target->mount != mount)
    return fail("it isn't mounted");
  const bool have_udisks = find_program("udisksctl").has_value();

  // Every mounted volume of the same disk goes, the chosen one last: a card with two
  // partitions is only safe to pull when neither is mounted.
  std::vector<VolumeFacts> all;
  if (target->disk && target->disk->find('+') == std::string::npos) {
    for (auto& v : list_drive_volumes())
      if (v.disk == target->disk && v.mount != target->mount && !v.on_system_disk) all.push_back(std::move(v));
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.mount.size() > b.mount.size(); });
  all.push_back(*target);

  for (const auto& v : all) {
    MK_TRY(unmount_one(v, options, have_udisks));
  }

  bool gone = false;
  for (int i = 0; i < options.checks; ++i) {
    if (!still_mounted(target->mount, target->source)) { gone = true; break; }
    if (i + 1 < options.checks) std::this_thread::sleep_for(options.pause);
  }
  if (!gone) return fail({"", Kind::stillMounted});

  if (have_udisks && target->disk && target->disk->find('+') == std::string::npos) {
    ProcessOptions po;
    po.time_limit = options.tool_limit;
    (void)run_process({"udisksctl", "power-off", "--block-device", *target->disk, "--no-user-interaction"}, po);
  }
  return {};
}

bool has_administrator_rights() { return ::geteuid() == 0; }

}  // namespace mk
