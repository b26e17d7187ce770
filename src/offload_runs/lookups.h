#pragma once
// Small rules the clip, photo and phone features apply to their own data: how a phone's
// listed numbers read, which phone files are pulled
// or dropped, and which files are proxies of a clip. None writes or keeps anything.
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

namespace mk {

// A number as a phone's file list gives it, whatever JSON stands there: an exact unsigned
// integer as it is; a negative number 0; a fraction, an exponent or a too large integer
// cut toward zero and capped at 2^64 - 1; null, booleans, strings, arrays, objects 0.
std::uint64_t read_lenient_unsigned(strict::Value v);

// One file of the phone's file list.
struct ListingEntry {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
};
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
