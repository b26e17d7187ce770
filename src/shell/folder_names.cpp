/*
 * Stores each path in a hash table under its parent's number and its last name, stepping to the
 * next slot on a collision. Inserting numbers the parent, makes room, and only then looks for the
 * slot; a lookup takes the same path but changes nothing. No entry is ever removed, so the first
 * empty slot proves a name absent.
 */
#include "shell/folder_names.h"

#include <functional>
#include <utility>

namespace mk {

namespace {

// The parent's text and the last name of `path`: "/a/b/c" is "/a/b" and "c".
std::pair<std::string_view, std::string_view> split_last(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

std::size_t hash_of(std::uint32_t parent, std::string_view name) {
  return std::hash<std::string_view>{}(name) ^ (static_cast<std::size_t>(parent) * 0x9E3779B97F4A7C15ull);
}

}  // namespace

// Needs a table with at least one empty slot, or the search for a missing name would never end.
// The mask wraps the index: with 64 slots, 63 is followed by 0.
std::size_t FolderNames::find(std::uint32_t parent, std::string_view name) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t k = hash_of(parent, name) & mask;; k = (k + 1) & mask) {
    const Slot& s = slots_[k];
    if (s.parent == kNone) return k;
    if (s.parent == parent && std::string_view(names_).substr(s.name, s.size) == name) return k;
  }
}

void FolderNames::grow() {
  const std::size_t size = slots_.empty() ? 64 : slots_.size() * 2;
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
  // find already searches the new table here. The entries are distinct, so each lands on an empty
  // slot, and their offsets into names_ stay valid.
  for (const Slot& s : old)
    if (s.parent != kNone) slots_[find(s.parent, std::string_view(names_).substr(s.name, s.size))] = s;
}

bool FolderNames::insert(std::string_view path) {
  const auto [parent_text, name] = split_last(path);
  if (name.size() >= kNone) return false;  // no name of a folder is that long
  // A new parent takes the count of parents so far as its number; a known one keeps its own.
  const auto at = parents_.try_emplace(std::string(parent_text), static_cast<std::uint32_t>(parents_.size())).first;
  // Growing moves the slots, so it comes before find. With 64 slots the 48th name still fits (192
  // > 192 is false) and the 49th doubles the table.
  if (slots_.empty() || (count_ + 1) * 4 > slots_.size() * 3) grow();
  const std::size_t k = find(at->second, name);
  if (slots_[k].parent != kNone) return false;
  // The offset is read before the append, so it is where the name will start.
  slots_[k] = Slot{names_.size(), static_cast<std::uint32_t>(name.size()), at->second};
  names_.append(name);
  ++count_;
  return true;
}

bool FolderNames::contains(std::string_view path) const {
  if (slots_.empty()) return false;
  const auto [parent_text, name] = split_last(path);
  const auto at = parents_.find(std::string(parent_text));
  if (at == parents_.end()) return false;
  return slots_[find(at->second, name)].parent != kNone;
}

}  // namespace mk
