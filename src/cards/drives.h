#pragma once
// The computer's drives as the offload screens show them, and the short names of sources
// and drives.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "offload/io/io.h"
#include "platform/volumes.h"

namespace mk {

// One drive as the page receives it; JSON keys name, path, free, volume, looksLikeCard, system.
struct DriveListEntry {
  std::string name;                  // "<label> (<mount point>)"
  std::string path;                  // the mount point as text, ending in "/"
  std::optional<std::uint64_t> free; // bytes free for this user; none when unknown
  VolumeInfo volume;
  bool looksLikeCard = false;
  bool system = false;
};
void to_json(nlohmann::ordered_json& j, const DriveListEntry& d);

// (name, root) of every drive (platform list_drive_volumes), sorted by mount point. The name
// is the file system's label, else the mount folder's name, else "Local Disk" for the system
// volume and "Untitled" for any other, then the mount point in brackets.
std::vector<std::pair<std::string, std::string>> list_volumes();
// The same of only the drives that hold one of `paths` (list_drive_volumes_holding): what a
// check or a start names, whose labels it needs, without reading any other drive.
std::vector<std::pair<std::string, std::string>> list_volumes_holding(const std::vector<std::string>& paths);

// How long the drive list waits for the drives: the page asks again every 3 s.
inline constexpr std::chrono::milliseconds kDriveAnswerLimit{1500};

// The entries of `drives` in order, each with its free space, volume, card layout test and
// system flag, asked through `io`. Every drive is asked on a look of its own (DriveLook), all
// at once, and the list waits kDriveAnswerLimit at most: a drive that hasn't answered by then
// (it hangs, or an earlier look at it still does) is listed by its name with " doesn't answer"
// after it, with the free space and volume it gave last (none when it never did), and never
// as a card, since nothing could be copied from it. `io` must outlive a look that hangs (the
// program's posix_io() does). Any thread.
std::vector<DriveListEntry> drive_list_entries(const Io& io, const std::vector<std::pair<std::string, std::string>>& drives);

// The name of the listed drive whose root holds `path` (by the one folder rule, base/folder_path.h;
// the longest root wins, the later one on a tie); none when no listed drive holds it.
std::optional<std::string> volume_label(const std::string& path);
std::optional<std::string> volume_label_in(const std::vector<std::pair<std::string, std::string>>& drives,
                                           const std::string& path);

// The short name of a source or drive: the folder's own name, or for a whole volume its
// label ("Untitled" when that is blank or can't be read). Never fails.
std::string volume_label_of_path(const std::string& path);
// The same short name of a whole volume from what is known of it (list_drive_volumes): nothing
// on the drive is looked at.
std::string volume_label_of(const VolumeFacts& volume);

}  // namespace mk
