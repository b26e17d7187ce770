#pragma once
// A cheap summary of the media files under a set of folders, so the page notices new files
// arriving in a job's folders without rescanning them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mk {

struct FolderSignature {
  std::uint64_t files = 0;   // media files counted
  std::uint64_t bytes = 0;   // their sizes summed
  std::uint64_t newest = 0;  // latest modification time, whole seconds since 1970; 0 when none
};

// {"files", "bytes", "newest"} in that order.
void to_json(nlohmann::ordered_json& j, const FolderSignature& s);

// True for the photo, raw, clip and sound extensions a scan takes in (lower-cased, exact).
bool is_signature_media_extension(const std::string& lower_ext);

// Whether the folder `path` (named `name`) is one this program wrote its own output into:
// named exactly "Mavikord exports" or "Mavikord previews", or holding an entry named
// "mavikord-keywords.json". Such folders are never walked as camera media.
bool is_own_output_folder(const std::string& path, const std::string& name);

// Whether a folder named `name` holds a camera's proxy copies: "proxy", "proxies",
// "proxymedia" or "proxy media" in any ASCII letter case.
bool is_proxy_folder_name(std::string_view name);

// Adds the media files of `folder` and of its real sub-folders down to `depth` more levels.
// Names beginning with "." are skipped; links are counted as entries, never followed; a
// folder that cannot be listed adds nothing. Never fails.
void folder_signature_walk(const std::string& folder, int depth, FolderSignature& into);

// Every target walked to a depth of 10, in order, into one signature. Never fails.
// Safe for concurrent use by multiple threads (each call owns its signature).
FolderSignature folder_signature_body(const std::vector<std::string>& targets);

}  // namespace mk
