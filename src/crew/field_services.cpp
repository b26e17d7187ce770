/*
 * Gives the current time as UTC text, builds the JSON body that lists received paths, and walks
 * the field-shoots store two levels deep, shoots and then their members. The walk reports no
 * errors: a folder that can't be listed just adds nothing.
 */
#include "crew/field_services.h"

#include <chrono>
#include <system_error>

#include "common/text.h"
#include "crew/member_store.h"
#include "offload/timestamp.h"

namespace mk {

namespace fs = std::filesystem;

std::string utc_now_text() {
  const auto now = std::chrono::system_clock::now();
  // A clock set before 1970 answers the epoch itself, so no negative time reaches the formatter.
  if (now < std::chrono::system_clock::time_point{}) return "1970-01-01T00:00:00Z";
  return utc_timestamp(std::chrono::time_point_cast<std::chrono::seconds>(now));
}

nlohmann::json build_received_body(const std::string& shoot_id,
                                   const std::vector<std::pair<std::string, std::string>>& received) {
  nlohmann::json paths = nlohmann::json::array();
  // The list keeps the given order and any duplicates; with nothing received, `paths` is still [].
  for (const auto& [path, at] : received) paths.push_back({{"path", path}, {"receivedAt", at}});
  return {{"at", utc_now_text()}, {"paths", std::move(paths)}, {"shootId", shoot_id}, {"v", 2}};
}

namespace {

// The sub-folders of `folder` as (name, path), in listing order; unreadable entries skipped.
std::vector<std::pair<std::string, fs::path>> sub_folders(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // A missing folder sets `ec` at once and gives an empty list; an error midway ends the loop but
  // keeps what was found.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec) || kind_ec) continue;
    // The name is cleaned up for use as text, while the path keeps its raw bytes so that it still
    // opens the folder.
    out.emplace_back(lossy_utf8(it->path().filename().string()), it->path());
  }
  return out;
}

}  // namespace

std::vector<ShootMemberFolder> walk_shoot_days(const std::optional<fs::path>& support) {
  std::vector<ShootMemberFolder> out;
  if (!support) return out;
  for (const auto& [shoot, shoot_path] : sub_folders(*support / "field-shoots")) {
    for (const auto& [member, member_path] : sub_folders(shoot_path)) {
      out.push_back({shoot, member, load_member_state(member_path).name, member_path});
    }
  }
  return out;
}

}  // namespace mk
