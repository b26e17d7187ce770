// The records of every hash list found for the folders scanned, one per listed file: the
// generations merged (a newer one's word wins, a failed verification never replaces a good
// record), sorted by path and looked up on disk.
#include <algorithm>
#include <cstring>
#include <utility>

#include "base/folder_path.h"
#include "history/mhl_reading.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

using namespace mhl_reading;

// What a list file is read in: big enough that a list of tens of megabytes takes few reads.
constexpr std::size_t kPiece = 512 * 1024;
// Deep enough for a card's DCIM/100CANON/… and a job's day/camera/card folders.
constexpr std::uint32_t kWalkDepth = 6;

// A target as a folder path without trailing separators, so its parents are its parents.
fs::path plain_target(const std::string& target) { return fs::path(without_trailing_slashes(target)).lexically_normal(); }

// Compares `a1` followed by `a2` with `b1` followed by `b2`, as std::string would.
int compare_joined(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2) {
  for (;;) {
    if (a1.empty()) {
      if (a2.empty()) return b1.empty() && b2.empty() ? 0 : -1;
      a1 = std::exchange(a2, {});
      continue;
    }
    if (b1.empty()) {
      if (b2.empty()) return 1;
      b1 = std::exchange(b2, {});
      continue;
    }
    const std::size_t n = std::min(a1.size(), b1.size());
    if (const int c = a1.substr(0, n).compare(b1.substr(0, n))) return c;
    a1.remove_prefix(n);
    b1.remove_prefix(n);
  }
}

// The order of two records' full paths, as the system names them.
int compare_paths(const MhlRecord& a, const MhlRecord& b) {
  if (a.list->rootId == b.list->rootId) return relative_of(a).compare(relative_of(b));
  return compare_joined(a.list->prefix, relative_of(a), b.list->prefix, relative_of(b));
}

// Of the `n` records one file has, oldest first (`at(i)` gives the i-th), the one that stands:
// the newest that isn't a failed verification, carrying the newest failure that came after
// it; the newest failure itself when no list ever vouched for the file. A failure that a later
// generation verified again no longer counts.
template <typename At>
std::size_t newest_standing(std::size_t n, At at) {
  std::size_t chosen = n - 1;
  while (chosen > 0 && at(chosen).failed) --chosen;
  if (at(chosen).failed) return n - 1;
  if (chosen + 1 < n) at(chosen).failedList = at(n - 1).failedList;
  return chosen;
}

}  // namespace

std::vector<MhlRecord> read_mhl_hashlist(const std::vector<std::string>& targets) {
  std::vector<MhlCandidate> candidates;
  for (const std::string& t : targets) {
    const fs::path target = plain_target(t);
    find_ascmhl_folders(target, kWalkDepth, candidates);
    // A destination's lists lie beside the folder of its that is scanned, or one further up.
    fs::path up = target;
    for (int k = 0; k < 2 && up.has_relative_path(); ++k) {
      up = up.parent_path();
      add_ascmhl_lists(up / "ascmhl", up, candidates);
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const MhlCandidate& a, const MhlCandidate& b) {
    return a.list != b.list ? a.list < b.list : a.root < b.root;
  });
  candidates.erase(std::unique(candidates.begin(), candidates.end(),
                               [](const MhlCandidate& a, const MhlCandidate& b) {
                                 return a.list == b.list && a.root == b.root;
                               }),
                   candidates.end());
  // Generation files begin with their zero-padded number, so in this order a newer
  // generation's word on a file replaces an older one's.
  std::vector<MhlRecord> all;
  std::string buffer;
  RecordMaker maker{std::make_shared<MhlText>(), nullptr, {}, {}};
  for (const MhlCandidate& c : candidates) {
    read_list_file(c, kPiece, buffer, maker, all);
  }
  // One record per path: a stable sort keeps reading order among equal paths, so the last
  // of each run is the newest generation's (or a list's later block) and the one kept,
  // unless it is a failed verification (see newest_standing).
  // Indices are sorted, so each record is moved once; a single list written in path order
  // needs no sort at all.
  std::vector<std::uint32_t> order(all.size());
  for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  const auto by_path = [&all](std::uint32_t a, std::uint32_t b) { return compare_paths(all[a], all[b]) < 0; };
  std::vector<MhlRecord> out;
  if (std::is_sorted(order.begin(), order.end(), by_path)) {
    // Already in order: the duplicates are dropped in place, with no second copy.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < all.size();) {
      std::size_t end = k + 1;
      while (end < all.size() && compare_paths(all[end], all[k]) == 0) ++end;
      const std::size_t chosen = newest_standing(end - k, [&](std::size_t i) -> MhlRecord& { return all[k + i]; });
      if (kept != k + chosen) all[kept] = std::move(all[k + chosen]);
      ++kept;
      k = end;
    }
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(kept), all.end());
    out = std::move(all);
  } else {
    std::stable_sort(order.begin(), order.end(), by_path);
    out.reserve(order.size());
    for (std::size_t k = 0; k < order.size();) {
      std::size_t end = k + 1;
      while (end < order.size() && compare_paths(all[order[end]], all[order[k]]) == 0) ++end;
      const std::size_t chosen = newest_standing(end - k, [&](std::size_t i) -> MhlRecord& { return all[order[k + i]]; });
      out.push_back(std::move(all[order[k + chosen]]));
      k = end;
    }
  }
  // Each file is looked up once, however many generations name it, and in path order, so
  // the files of one folder come together.
  look_up_files(out);
  return out;
}

}  // namespace mk
