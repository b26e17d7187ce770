/*
 * Decides whether a folder or a drive looks like a camera card, and collects such folders below a
 * starting point. The folder tests read one level of names through a shared listing helper: first
 * layout names and endings, then media files lying loose. The recursive search runs that test on
 * each folder it reaches and goes down only where the answer is no. The drive test stands apart:
 * it looks at the root of the volume that holds the path.
 */
#include "cards/card_detect.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "common/text.h"
#include "offload/system_entry.h"
#include "platform/disk_space.h"
#include "common/path_checks.h"

namespace mk {
namespace fs = std::filesystem;

namespace {

// Compared with names already put through ascii_upper, so an entry here must be upper case to
// match.
constexpr std::array<std::string_view, 11> kLayoutNames = {"DCIM", "CONTENTS", "CLIPS001", "PRIVATE", "XDROOT", "AVCHD",
                                                           "MISC", "BRAW", "ARRIRAW", "RDM", "DJI"};
// Compared with the lower-cased text after the last dot: entries are lower case and carry no dot.
constexpr std::array<std::string_view, 16> kMediaExtensions = {"mp4", "mov", "mxf", "r3d", "crm",  "wav", "bwf", "arw",
                                                               "cr3", "cr2", "nef", "raf", "dng", "jpg", "braw", "jpeg"};

std::string ascii_upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// The names of the folder's direct entries as text, in the system's order; none when the
// folder can't be read.
std::optional<std::vector<std::pair<std::string, fs::directory_entry>>> entries_of(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::pair<std::string, fs::directory_entry>> out;
  // A failed increment makes the iterator the end, so an error midway gives the names read so far,
  // not none.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.emplace_back(lossy_utf8(it->path().filename().string()), *it);
  }
  return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const FoundCard& c) {
  j = nlohmann::ordered_json::object();
  j["path"] = c.path;
  j["name"] = c.name;
}

std::string last_component(const std::string& path) {
  // Trailing slashes go first, or "/media/CARD/" would give "" instead of "CARD"; the size test
  // keeps "/" whole.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/" || p.empty()) return "";
  auto slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name == "." || name == "..") return "";
  return lossy_utf8(name);
}

bool detect_card_structures(const std::string& folder) {
  auto list = entries_of(folder);
  if (!list) return false;
  bool sound = false;
  for (const auto& [raw, entry] : *list) {
    std::string name = ascii_upper(raw);
    if (std::find(kLayoutNames.begin(), kLayoutNames.end(), name) != kLayoutNames.end()) return true;
    if (name.size() >= 4 && (name.ends_with(".RDM") || name.ends_with(".RDC"))) return true;
    if (name.size() >= 4 && (name.ends_with(".WAV") || name.ends_with(".BWF"))) sound = true;
  }
  return sound;
}

bool is_camera_card_folder(const std::string& folder) {
  if (detect_card_structures(folder)) return true;
  auto list = entries_of(folder);
  if (!list) return false;
  for (const auto& [raw, entry] : *list) {
    std::string name = full_lower_utf8(raw);
    if (name.starts_with(".")) continue;
    std::error_code ec;
    if (!entry.is_regular_file(ec)) continue;
    auto dot = name.rfind('.');
    // "A001.MP4" gives "mp4"; a name without a dot is compared whole.
    std::string ext = dot == std::string::npos ? name : name.substr(dot + 1);
    if (std::find(kMediaExtensions.begin(), kMediaExtensions.end(), ext) != kMediaExtensions.end()) return true;
  }
  return false;
}

bool is_camera_card(const std::string& path) {
  auto vol = volume_free_space(path);
  if (!vol) return false;
  if (is_system_drive(vol->root)) return false;
  for (const char* marker : {"DCIM", "PRIVATE/M4ROOT", "XDROOT"}) {
    std::error_code ec;
    // With the error code given, a marker that can't be looked up counts as not there instead of
    // throwing.
    if (fs::is_directory(fs::path(vol->root) / marker, ec)) return true;
  }
  return false;
}

bool is_searchable_folder(const std::string& name) {
  if (name.starts_with(".")) return false;
  if (is_system_entry(name)) return false;
  return name != "ascmhl" && name != "Mavikord Offload";
}

std::vector<std::string> card_search_subfolders(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code ec2;
    if (!it->is_directory(ec2)) continue;  // follows links, so a link to a folder counts
    if (!is_searchable_folder(lossy_utf8(it->path().filename().string()))) continue;
    // The path goes out unconverted, since the search opens it again; only the name test uses the
    // lossy text.
    out.push_back(it->path().string());
  }
  return out;
}

// `out` is shared by the whole recursion, so the limit counts cards from all branches. With
// `levels` 3, a card at folder/a/b/c is found and one at folder/a/b/c/d is not; the falling count
// also ends a walk through links that lead back up.
void find_camera_cards(const std::string& folder, int levels, std::vector<FoundCard>& out) {
  if (out.size() >= kCardSearchLimit) return;
  if (is_camera_card_folder(folder)) {
    out.push_back(FoundCard{lossy_utf8(folder), last_component(folder)});
    return;
  }
  if (levels <= 0) return;
  auto subs = card_search_subfolders(folder);
  // Directory order is unspecified; sorting makes the results, and which cards fit under the
  // limit, repeatable.
  std::sort(subs.begin(), subs.end());
  for (const auto& s : subs) find_camera_cards(s, levels - 1, out);
}

}  // namespace mk
