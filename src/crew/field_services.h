#pragma once
// Small services of the field-shoots store for the phone sync: the one clock of the crew
// records, the acknowledgement a phone is sent for what arrived, and the list of every member
// copy. None of them fails; all are safe on any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace mk {

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ", whole seconds truncated; a clock set before
// 1970 gives 1970-01-01T00:00:00Z.
std::string utc_now_text();

// {"at": now, "paths": [{"path", "receivedAt"}…] in the order given, "shootId", "v": 2}, keys
// in byte order of their names.
nlohmann::json build_received_body(const std::string& shoot_id,
                                   const std::vector<std::pair<std::string, std::string>>& received);

struct ShootMemberFolder {
  std::string shootId;
  std::string memberId;
  std::string name;  // from the member's state.json; "" when none or unreadable
  std::filesystem::path folder;
};

// Every <support>/field-shoots/<shoot>/<member> folder in the order the file system lists
// them; empty without a support folder or a store. Only reads.
std::vector<ShootMemberFolder> walk_shoot_days(const std::optional<std::filesystem::path>& support);

}  // namespace mk
