#pragma once
// Small rules the clip, photo and phone features apply to their own data: which phone files
// are pulled or dropped, and which files are proxies of a clip. None writes or keeps anything.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "clips/raw_kinds.h"
#include "common/strict_json.h"
#include "phone/phone_records.h"

namespace mk {

// What ".synced.json" remembers of each pulled file: (size, mtime) as then listed.
using SyncedMap = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;

// True when the phone sync downloads `entry`: never pulled, listed differently since, or
// its local copy (plain or with ".enc") is gone from `phone_folder`.
bool needs_pull(const ListingEntry& entry, const SyncedMap& synced, const std::string& phone_folder);
// True when a pulled path is no longer listed ("Places/…" never is stale).
bool is_stale_synced_name(std::string_view path, const std::set<std::string>& listed);

// True when `candidate` is an existing .mp4/.mov/.mxf file other than the clip itself, not
// hidden, whose proxy_stem equals `clip_key`.
bool is_clip_proxy(const std::string& candidate, const std::string& clip, const std::string& clip_key);

}  // namespace mk
