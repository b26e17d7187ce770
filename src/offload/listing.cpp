/*
 * Compares two listings of a card, works out the room a copy of one takes on a drive, and words
 * the refusal when a drive has too little.
 */
#include "offload/listing.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

namespace mk {

std::vector<std::string> listing_changes(const std::vector<Entry>& earlier, const std::vector<Entry>& later) {
  // The keys are views into the entries' own names, so both listings must outlive the maps. If a
  // name occurs twice in a listing, its last entry counts.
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
    // Each slash ends the path of one folder above the file, so "A/B/c" adds "A" and "A/B", and
    // the set counts a shared folder once. With blocks of 4096 bytes and neither folder there yet,
    // that file at 5000 bytes takes 8192 for itself and 8192 for its folders.
    for (std::size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1))
      folders.insert(rel.substr(0, slash));
  }
  for (std::string_view f : folders)
    if (!there || !there(std::string(f))) room += std::max<std::uint64_t>(unit, 1);
  return room;
}

std::string not_enough_space(std::uint64_t needed, std::uint64_t free) {
  const std::uint64_t short_by = needed > free ? needed - free : 0;
  const std::uint64_t mb = (short_by + 999'999) / 1'000'000;
  // A shortfall of 1,234,567,890 bytes is 1235 MB, so it is told in GB, rounded up to 1.3.
  const std::string more = mb < 1000 ? fmt::format("{} MB", mb)
                                     : fmt::format("{:.1f} GB", static_cast<double>((short_by + 99'999'999) / 100'000'000) / 10.0);
  return fmt::format("Not enough space: {:.1f} GB needed, {:.1f} GB free; it needs {} more.",
                     static_cast<double>(needed) / 1e9, static_cast<double>(free) / 1e9, more);
}

}  // namespace mk
