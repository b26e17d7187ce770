#pragma once
// A set of folder paths as named, kept compact: each as its parent folder's number and its own
// last name, every parent and every name written once into one text. The folders the history
// offers the page (on each drive a day folder and a card folder in it for every offload) share
// few parents: 300,000 of them held 37 MiB as a set of strings and took a loaded machine's exit
// 100 to 150 ms to free one by one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mk {

class FolderNames {
 public:
  // Adds `path` (compared as text; the caller normalises it). False when it was there.
  bool insert(std::string_view path);
  bool contains(std::string_view path) const;
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    std::size_t name = 0;  // where the last name starts in names_
    std::uint32_t size = 0;
    std::uint32_t parent = kNone;  // kNone: an empty slot
  };
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // The slot holding (parent, name), or the empty slot where it would go.
  std::size_t find(std::uint32_t parent, std::string_view name) const;
  void grow();

  std::unordered_map<std::string, std::uint32_t> parents_;
  std::string names_;
  std::vector<Slot> slots_;  // open addressing; a power of two, at most three quarters full
  std::size_t count_ = 0;
};

}  // namespace mk
