/*
 * Compares two listings of a card by relative path, and separately adds up the room a set of files
 * and their new folders will take on a drive.
 */
#include "offload/listing.h"

#include <algorithm>
#include <map>
#include <set>

namespace mk {

std::vector<std::string> listing_changes(const std::vector<Entry>& earlier, const std::vector<Entry>& later) {
  // The keys are views into the callers' entries, so both vectors must outlive the maps. If a path
  // occurs twice, the later entry wins.
  std::map<std::string_view, const Entry*> before, after;
  for (const auto& e : earlier) before[e.rel] = &e;
  for (const auto& e : later) after[e.rel] = &e;
  std::vector<std::string> lines;
  for (const auto& [rel, e] : before) {
    auto it = after.find(rel);
    if (it == after.end()) {
      lines.push_back("- " + std::string(rel));
    } else if (it->second->size != e->size || it->second->mtime_s != e->mtime_s || it->second->kind != e->kind) {
      lines.push_back("~ " + std::string(rel));
    }
  }
  for (const auto& [rel, e] : after)
    if (!before.contains(rel)) lines.push_back("+ " + std::string(rel));
  // Puts "+" lines before "-" and "~", whichever loop found them.
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::uint64_t room_of_copy(const std::vector<const Entry*>& files, std::uint64_t unit,
                           const std::function<bool(const std::string& folderRel)>& there) {
  std::uint64_t room = 0;
  std::set<std::string_view> folders;
  for (const Entry* e : files) {
    if (e->kind != EntryKind::file) continue;
    room += room_on_drive(e->size, unit);
    const std::string_view rel = e->rel;
    // Collects every parent: "a/b/c" adds "a" and "a/b". The set counts shared folders once.
    for (std::size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1))
      folders.insert(rel.substr(0, slash));
  }
  // Each new folder costs one unit, or 1 byte if unit is 0; without a callback all count as new.
  for (std::string_view f : folders)
    if (!there || !there(std::string(f))) room += std::max<std::uint64_t>(unit, 1);
  return room;
}

}  // namespace mk
