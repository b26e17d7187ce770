#pragma once
// One short line per difference between an earlier and a later listing of a card, and the room
// a listing's copy takes on a drive.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "offload/io/io.h"

namespace mk {

// "+ rel" (appeared), "- rel" (went away), "~ rel" (size, whole-second time or kind changed),
// sorted as whole texts in byte order; empty when nothing changed. Nanoseconds don't count.
std::vector<std::string> listing_changes(const std::vector<Entry>& earlier, const std::vector<Entry>& later);

// The room copies of `files` take below a folder of a drive whose blocks are `unit` bytes:
// each file its size rounded up to whole blocks (room_on_drive), links nothing, and a block for
// each folder the files sit in below it that `there` doesn't say exists (every one when `there`
// is empty). A drive's free space falls by this, not by the bytes.
std::uint64_t room_of_copy(const std::vector<const Entry*>& files, std::uint64_t unit,
                           const std::function<bool(const std::string& folderRel)>& there = {});

// The refusal of a drive with `free` bytes where `needed` are asked: "Not enough space: {} GB
// needed, {} GB free; it needs {} more." (GB of 10^9 with one decimal). The shortfall is rounded
// up, in MB below 1 GB and in GB with one decimal above, so the two sizes that read alike
// still say how much room to make.
std::string not_enough_space(std::uint64_t needed, std::uint64_t free);

}  // namespace mk
