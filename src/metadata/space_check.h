#pragma once
// How much room the backup copies of a write will take, volume by volume.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/disk_space.h"

namespace mk {

// One volume short of room; JSON keys volume, needed, free, spare.
struct VolumeNeed {
  std::string volume;         // its mount point
  std::uint64_t needed = 0;   // bytes the new backup copies take, without the margin
  std::uint64_t free = 0;     // bytes free there for this user, as first measured in the call
  std::uint64_t spare = 0;    // the margin asked of this volume (space_margin_for its size)
};
void to_json(nlohmann::ordered_json& j, const VolumeNeed& v);
void to_json(nlohmann::json& j, const VolumeNeed& v);

// What is kept free beyond the copies themselves: 1 GiB.
inline constexpr std::uint64_t kSpaceMargin = std::uint64_t{1} << 30;

// The margin asked of a volume of `total` bytes: kSpaceMargin, but never more than a tenth of
// the volume, or a 1 GB card could never be written (it would have to keep more spare than it
// holds). A volume of unknown size (0) gets kSpaceMargin.
std::uint64_t space_margin_for(std::uint64_t total);

using SpaceQuery = std::function<std::optional<VolumeSpace>(const std::string& folder)>;

// The volumes whose free space is below the bytes of the new "_original" copies of `files`
// plus space_margin_for the volume, in no particular order. A file whose copy exists, or that can't be read,
// is not counted; a folder whose volume can't be measured is left out. Each folder is asked
// once. Never fails. `query` defaults to volume_free_space.
std::vector<VolumeNeed> backup_space_needed(const std::vector<std::string>& files, const SpaceQuery& query = {});

}  // namespace mk
