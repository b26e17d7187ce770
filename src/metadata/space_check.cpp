/*
 * Adds up, volume by volume, the bytes that new "_original" copies would take, and reports the
 * volumes that lack the room. backup_space_needed sizes each file, finds its volume through the
 * query with a cache per folder, and sums under the volume's root. The totals are compared only at
 * the end, so files from different folders of one volume count together.
 */
#include "metadata/space_check.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <unordered_map>

namespace mk {
namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& j, const VolumeNeed& v) {
  j = nlohmann::ordered_json{{"volume", v.volume}, {"needed", v.needed}, {"free", v.free}, {"spare", v.spare}};
}
void to_json(nlohmann::json& j, const VolumeNeed& v) {
  j = nlohmann::json{{"volume", v.volume}, {"needed", v.needed}, {"free", v.free}, {"spare", v.spare}};
}

std::uint64_t space_margin_for(std::uint64_t total) {
  if (total == 0) return kSpaceMargin;
  // A volume of 1,000,000,000 bytes is asked for 100,000,000; from 10 GiB up the answer stays at
  // kSpaceMargin.
  return std::min(kSpaceMargin, total / 10);
}

std::vector<VolumeNeed> backup_space_needed(const std::vector<std::string>& files, const SpaceQuery& query) {
  // The conditional yields a temporary, which this reference keeps alive until the function
  // returns.
  const SpaceQuery& ask = query ? query : SpaceQuery(volume_free_space);
  std::unordered_map<std::string, VolumeSpace> folders;
  std::map<std::string, VolumeNeed> totals;  // by volume, in the order volumes were met
  std::vector<std::string> order;
  for (const auto& file : files) {
    std::error_code ec;
    if (fs::exists(file + "_original", ec)) continue;
    ec.clear();
    auto size = fs::file_size(file, ec);
    if (ec) {
      // A folder has metadata but no file size: it takes no bytes of its own.
      ec.clear();
      if (!fs::exists(file, ec)) continue;
      size = 0;
    }
    fs::path p(file);
    std::string folder = p.has_relative_path() ? p.parent_path().string() : file;
    auto cached = folders.find(folder);
    if (cached == folders.end()) {
      auto space = ask(folder);
      if (!space) continue;
      cached = folders.emplace(folder, *space).first;
    }
    const VolumeSpace& vs = cached->second;
    // try_emplace leaves an existing entry alone, so a later folder on the same volume adds to
    // needed without replacing the first measurement.
    auto [entry, fresh] = totals.try_emplace(vs.root, VolumeNeed{vs.root, 0, vs.free, space_margin_for(vs.total)});
    if (fresh) order.push_back(vs.root);
    entry->second.needed += size;
  }
  std::vector<VolumeNeed> out;
  for (const auto& root : order) {
    const VolumeNeed& v = totals[root];
    // Compared without overflow: free < needed + margin.
    bool short_of_room = v.needed > UINT64_MAX - v.spare || v.free < v.needed + v.spare;
    if (short_of_room) out.push_back(v);
  }
  return out;
}

}  // namespace mk
