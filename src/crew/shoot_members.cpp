/*
 * Lists, reports on and changes the members kept in a shoot's folder on this computer. The
 * listings go through member_folders, which takes each subfolder as a member, and then load that
 * member's state or report lines; a shoot folder that can't be found or listed gives an empty
 * list, not an error. The calls that change a member find its folder by its ids through member_dir
 * and work under the member's lock, so they take turns with an intake.
 */
#include "crew/shoot_members.h"

#include <algorithm>
#include <system_error>

#include "common/strict_json.h"
#include "common/text.h"
#include "crew/member_store.h"
#include "crew/signed_files.h"
#include "phone/phone_rules.h"
#include "platform/file_reads.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBadIds = "Bad ids.";
constexpr const char* kNoSuchDevice = "No such device.";

// (folder name, folder) of every subfolder of the shoot's mirror, in listing order; plain
// files such as the stored pack are not members.
std::vector<std::pair<std::string, fs::path>> member_folders(const std::optional<fs::path>& support,
                                                             const std::string& shoot_id) {
  std::vector<std::pair<std::string, fs::path>> out;
  auto shoot = shoot_dir(support, shoot_id);
  if (!shoot) return out;
  auto names = folder_entry_names(shoot->string());
  if (!names) return out;
  for (const std::string& name : *names) {
    std::error_code ec;
    // With the error code passed in, an entry that can't be examined counts as no directory and is
    // skipped instead of throwing.
    if (fs::is_directory(*shoot / name, ec)) out.emplace_back(name, *shoot / name);
  }
  return out;
}

template <typename T>
void sort_by_name(std::vector<T>& list) {
  // Names compare by byte, so "Zoe" comes before "adam"; members with equal names keep their
  // listing order.
  std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.name < b.name; });
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& s) {
  // A missing value is written as null, so the key is present in every answer.
  return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}

// One line as one JSON object, or none: blanks may surround the value, nothing else may. A
// line nested deeper than the strict reader takes is dropped like any other bad line: the
// answer carries the objects on to the page, and such a tree can't be copied or written.
std::optional<nlohmann::ordered_json> report_object(std::string_view line) {
  if (strict::nesting_refusal(line)) return std::nullopt;
  // The last argument turns exceptions off: bad JSON comes back as a discarded value, which the
  // next line drops.
  auto value = nlohmann::ordered_json::parse(line.begin(), line.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

nlohmann::ordered_json to_ordered_json(const MemberSummary& m) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["memberId"] = m.memberId;
  j["name"] = m.name;
  j["devices"] = nlohmann::ordered_json::array();
  for (const Device& d : m.devices) {
    nlohmann::ordered_json device = to_ordered_json(d);
    // Worked out from the device key each time the answer is built, so it can't disagree with the
    // key beside it.
    device["fingerprint"] = device_key_fingerprint(d.deviceKey);
    j["devices"].push_back(std::move(device));
  }
  j["days"] = m.days;
  j["lastSync"] = optional_text(m.lastSync);
  j["lastDay"] = optional_text(m.lastDay);
  j["received"] = m.received;
  return j;
}

nlohmann::ordered_json to_ordered_json(const MemberReports& m) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["memberId"] = m.memberId;
  j["name"] = m.name;
  j["checkins"] = m.checkins;
  j["hazards"] = m.hazards;
  j["sightings"] = m.sightings;
  return j;
}

std::vector<MemberSummary> shoot_members(const std::optional<fs::path>& support, const std::string& shoot_id) {
  std::vector<MemberSummary> out;
  for (const auto& [name, folder] : member_folders(support, shoot_id)) {
    MemberState state = load_member_state(folder);
    MemberSummary m;
    // The id shown is the folder's name made valid UTF-8, because the JSON answer can't carry
    // other bytes; the files are still read through the untouched path.
    m.memberId = lossy_utf8(name);
    m.name = std::move(state.name);
    m.devices = std::move(state.devices);
    m.days = days_subdir(folder);
    std::ranges::reverse(m.days);
    m.lastSync = std::move(state.lastSync);
    m.lastDay = std::move(state.lastDay);
    // Only the number goes out here; shoot_member_list gives the entries themselves.
    m.received = state.received.size();
    out.push_back(std::move(m));
  }
  sort_by_name(out);
  return out;
}

std::vector<MemberReports> shoot_reports(const std::optional<fs::path>& support, const std::string& shoot_id) {
  std::vector<MemberReports> out;
  for (const auto& [name, folder] : member_folders(support, shoot_id))
    out.push_back(read_report_counts(folder, lossy_utf8(name), load_member_state(folder).name));
  sort_by_name(out);
  return out;
}

Status shoot_device_block(const std::optional<fs::path>& support, const std::string& shoot_id,
                          const std::string& member_id, const std::string& device_id, bool blocked) {
  auto folder = member_dir(support, shoot_id, member_id);
  if (!folder) return fail(kBadIds);
  // Under the member's lock: an intake of the same member saves its whole state, and one that
  // had loaded it before this change would otherwise put the phone back.
  return update_member_state(*folder, [&](MemberState& state) -> Status {
    auto device = std::ranges::find_if(state.devices, [&](const Device& d) { return d.deviceId == device_id; });
    if (device == state.devices.end()) return fail(kNoSuchDevice);
    // The phone stays in the list with a flag, so the same call with false lifts the block.
    // Whether it is still pending is left as it was.
    device->blocked = blocked;
    return ok();
  });
}

Status shoot_device_accept(const std::optional<fs::path>& support, const std::string& shoot_id,
                           const std::string& member_id, const std::string& device_id) {
  auto folder = member_dir(support, shoot_id, member_id);
  if (!folder) return fail(kBadIds);
  return update_member_state(*folder, [&](MemberState& state) -> Status {
    auto device = std::ranges::find_if(state.devices, [&](const Device& d) { return d.deviceId == device_id; });
    if (device == state.devices.end()) return fail(kNoSuchDevice);
    // Both flags are cleared, so accepting a phone that had been blocked also unblocks it.
    device->pending = false;
    device->blocked = false;
    return ok();
  });
}

Status shoot_member_forget(const std::optional<fs::path>& support, const std::string& shoot_id,
                           const std::string& member_id) {
  auto folder = member_dir(support, shoot_id, member_id);
  if (!folder) return fail(kBadIds);
  // An intake halfway through would otherwise write its state back into a folder the user
  // was just told is gone.
  auto held = member_lock(*folder);
  std::error_code ec;
  // A member with no folder counts as forgotten already, so asking twice succeeds. The lock is
  // taken before this test and held until the function returns, which keeps the test and the
  // removal together.
  if (!fs::is_directory(*folder, ec)) return ok();
  fs::remove_all(*folder, ec);
  // A removal that fails partway isn't undone: some of the member's files may be gone already, and
  // the call can be repeated.
  if (ec) return fail(ec.message());
  return ok();
}

std::vector<std::pair<std::string, std::string>> shoot_member_list(const std::optional<fs::path>& support,
                                                                   const std::string& shoot_id,
                                                                   const std::string& member_id) {
  std::vector<std::pair<std::string, std::string>> out;
  auto folder = member_dir(support, shoot_id, member_id);
  if (!folder) return out;
  for (auto& [path, at] : load_member_state(*folder).received) out.emplace_back(path, at);
  // Pairs sort by path first, and by the second value only where paths are equal.
  std::ranges::sort(out);
  return out;
}

std::vector<nlohmann::ordered_json> read_report_lines(const fs::path& member_folder, std::string_view kind) {
  std::vector<nlohmann::ordered_json> out;
  const fs::path file = member_folder / "Reports" / (std::string(kind) + ".jsonl");
  auto text = read_regular_file(file.string(), kReportFileLimit);
  // The text is judged as a whole: a single invalid byte anywhere leaves the member with no lines
  // of this kind.
  if (!text || !is_valid_utf8(*text)) return out;
  std::string_view rest = *text;
  // The limit counts objects kept, not lines read, so blank and bad lines don't use it up; once it
  // is reached, later lines are ignored.
  while (!rest.empty() && out.size() < kReportObjectLimit) {
    const auto end = rest.find('\n');
    // Without a line feed `end` is npos and substr takes all that is left, so an unfinished last
    // line is still read: "{}\n{}" gives two objects, the second with an empty rest after it.
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (trim_unicode_white_space(line).empty()) continue;
    if (auto object = report_object(line)) out.push_back(std::move(*object));
  }
  return out;
}

MemberReports read_report_counts(const fs::path& member_folder, const std::string& member_id, const std::string& name) {
  MemberReports r;
  r.memberId = member_id;
  r.name = name;
  r.checkins = read_report_lines(member_folder, "checkins");
  r.hazards = read_report_lines(member_folder, "hazards");
  // Sightings are parsed like the other two kinds but only counted, so bad lines don't add to the
  // number and it can't pass kReportObjectLimit.
  r.sightings = read_report_lines(member_folder, "sightings").size();
  return r;
}

}  // namespace mk
