/*
 * Answers yes or no about phone files and clip proxies from the caller's records and, where those
 * don't settle it, from a look at the disk. Nothing is kept between calls, so an answer holds only
 * for that moment.
 */
#include "offload_runs/lookups.h"

#include <cmath>
#include <filesystem>
#include <limits>

#include "common/text.h"

namespace mk {

namespace fs = std::filesystem;

namespace {
// With the error code, a missing or unreadable path answers false instead of throwing.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A path's parts; "/" and "\\" both separate and repeated separators make no part.
std::vector<std::string> parts_of(std::string_view p) {
  std::vector<std::string> out;
  // The root is kept as a part, so "/a//b" gives "/", "a", "b" and differs from the relative
  // "a/b".
  if (!p.empty() && (p[0] == '/' || p[0] == '\\')) out.emplace_back("/");
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) out.emplace_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}
}  // namespace

bool needs_pull(const ListingEntry& entry, const SyncedMap& synced, const std::string& phone_folder) {
  auto it = synced.find(entry.path);
  if (it == synced.end()) return true;
  // Any difference counts, even a smaller size or an older time.
  if (it->second.first != entry.size || it->second.second != entry.mtime) return true;
  if (is_file(fs::path(phone_folder) / entry.path)) return false;
  if (is_file(fs::path(phone_folder) / (entry.path + ".enc"))) return false;
  return true;
}

bool is_stale_synced_name(std::string_view path, const std::set<std::string>& listed) {
  if (path.starts_with("Places/")) return false;
  if (listed.empty()) return true;
  return !listed.contains(std::string(path));
}

bool is_clip_proxy(const std::string& candidate, const std::string& clip, const std::string& clip_key) {
  const fs::path c(candidate);
  if (!is_file(c)) return false;
  // Compares the text by parts: doubled separators don't matter, but links aren't resolved.
  if (parts_of(candidate) == parts_of(clip)) return false;
  const std::string ext = lowercase_extension(candidate);
  if (ext != "mp4" && ext != "mov" && ext != "mxf") return false;
  const std::string name = lossy_utf8(c.filename().string());
  if (name.empty() || name.starts_with(".")) return false;
  const std::string stem = lossy_utf8(c.stem().string());
  return !stem.empty() && proxy_stem(stem) == clip_key;
}

}  // namespace mk
