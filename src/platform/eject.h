#pragma once
// Taking a card's drive away safely: unmount every volume of its disk, confirm that the
// volume is really gone, then ask the disk to power off where udisks is there to do it.
#include <chrono>
#include <string>

#include "base/result.h"

namespace mk {

struct EjectOptions {
  int checks = 20;                                  // looks at the mount table after unmounting
  std::chrono::milliseconds pause{250};             // between two looks that still find it
  std::chrono::milliseconds tool_limit{std::chrono::seconds(30)};  // each udisksctl run
};

// Unmounts the volume mounted at `mount` (a mount point) and every other mounted volume of
// the same disk, then checks the mount table until the volume is gone; then powers the disk
// off through `udisksctl power-off` when udisksctl exists (its failure is not reported: a card
// reader that can't be powered off is still safe to unplug once unmounted).
// Unmounting goes through `udisksctl unmount` when it exists (a desktop user may unmount what
// udisks mounted), else, or when that fails, through umount(2).
// Device and mount paths go to udisksctl as single arguments, never through a shell.
// Fails with the reason the system gave (udisksctl's message, or the OS's with its error
// number as the code), "it isn't mounted" for a mount point no volume is mounted at, or, of
// kind stillMounted with no words, when every unmount said yes yet the volume is still mounted
// after the wait.
// Safe for concurrent use by multiple threads; blocks for the unmounts and the wait.
Status eject_volume(const std::string& mount, const EjectOptions& options = {});

// Whether this process has the administrator's rights over drives (it runs as root), so that
// "can't without administrator rights" would not be true of it. Safe for concurrent use.
bool has_administrator_rights();

}  // namespace mk
