#pragma once
// This computer's mirror of a shoot's crew for the page and the phone sync: the members with
// their phones and days, removing a phone or a member, and the members' field reports.
// Block and forget take the member's lock, so an intake running at the same time can't undo
// them with its older copy of the state.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "crew/shoot_records.h"

namespace mk {

// A MemberSummary's devices carry, after the record's own fields, "fingerprint": the key's
// device_key_fingerprint, which the member list shows for a phone waiting to be accepted.
struct MemberSummary {
  std::string memberId;  // the member folder's name
  std::string name;
  std::vector<Device> devices;
  std::vector<std::string> days;  // newest first
  std::optional<std::string> lastSync;
  std::optional<std::string> lastDay;
  std::uint64_t received = 0;
};
nlohmann::ordered_json to_ordered_json(const MemberSummary& m);

struct MemberReports {
  std::string memberId;
  std::string name;
  std::vector<nlohmann::ordered_json> checkins;
  std::vector<nlohmann::ordered_json> hazards;
  std::uint64_t sightings = 0;
};
nlohmann::ordered_json to_ordered_json(const MemberReports& m);

// Every member folder of the shoot, sorted by name (byte order, stable). Never fails: a bad
// id, no support folder or no shoot folder gives an empty list.
std::vector<MemberSummary> shoot_members(const std::optional<std::filesystem::path>& support, const std::string& shoot_id);
std::vector<MemberReports> shoot_reports(const std::optional<std::filesystem::path>& support, const std::string& shoot_id);

// Sets `blocked` on the member's first device whose id equals `device_id` byte for byte.
// Fails with "Bad ids.", "No such device." or the save's sentence.
Status shoot_device_block(const std::optional<std::filesystem::path>& support, const std::string& shoot_id,
                          const std::string& member_id, const std::string& device_id, bool blocked);

// Takes in the member's first device whose id equals `device_id` from now on: clears its
// `pending` and `blocked` marks. Fails with "Bad ids.", "No such device." or the save's sentence.
Status shoot_device_accept(const std::optional<std::filesystem::path>& support, const std::string& shoot_id,
                           const std::string& member_id, const std::string& device_id);

// Removes the member's folder whole; a member without one is no error. Fails with "Bad ids."
// or the system's error text (part of the folder may be gone then).
Status shoot_member_forget(const std::optional<std::filesystem::path>& support, const std::string& shoot_id,
                           const std::string& member_id);

// The member's received entries (path, time), sorted by path then time; empty for bad ids,
// no support folder or no readable state.
std::vector<std::pair<std::string, std::string>> shoot_member_list(const std::optional<std::filesystem::path>& support,
                                                                   const std::string& shoot_id, const std::string& member_id);

inline constexpr std::uint64_t kReportFileLimit = 8'388'608;  // bytes read of one report file
inline constexpr std::size_t kReportObjectLimit = 5000;       // objects kept of one report file

// The JSON objects of <member folder>/Reports/<kind>.jsonl, one a line, in file order: CRLF
// taken as LF, blank lines and lines that aren't one JSON object skipped, at most 5,000
// kept. A missing, larger than 8 MiB, unreadable or non-UTF-8 file gives nothing.
std::vector<nlohmann::ordered_json> read_report_lines(const std::filesystem::path& member_folder, std::string_view kind);

// Check-ins and hazards whole, sightings as a count.
MemberReports read_report_counts(const std::filesystem::path& member_folder, const std::string& member_id,
                                 const std::string& name);

}  // namespace mk
