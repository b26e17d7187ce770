#pragma once
// "speeds.json" in the offloads folder: the last measured speeds of every drive (by volume
// id) and card ("card:" + serial, or + volume name) this computer has met.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.h"

namespace mk {

inline constexpr const char* kSpeedsFileName = "speeds.json";

// JSON keys name, readMbS, writeMbS, readBackMbS, at; absent speeds as null.
struct DeviceSpeed {
  std::string name;
  std::optional<double> readMbS;
  std::optional<double> writeMbS;
  std::optional<double> readBackMbS;
  std::string at;  // utc_timestamp of the last store
  friend bool operator==(const DeviceSpeed&, const DeviceSpeed&) = default;
};
void to_json(nlohmann::ordered_json& j, const DeviceSpeed& d);
strict::Check read_value(strict::Value v, DeviceSpeed& out);

using DeviceSpeeds = std::map<std::string, DeviceSpeed>;

// The records of the speeds file in `folder`; empty when it is missing or anything in it
// doesn't read (there is no partial result). Never fails; takes no lock.
DeviceSpeeds load_device_speeds(const std::string& folder);

// The document's text of `speeds`, indented by two spaces.
std::string device_speeds_text(const DeviceSpeeds& speeds);

// Merges each (key, record) into the stored document, in order: a speed the new record
// lacks keeps its stored value; name and at are the new record's. Saves through the atomic
// writer under the lock the history shares. A document that doesn't read is first set aside
// as "speeds.json.damaged-<time>" so none of what it held is lost. An empty list touches
// nothing. Reports no failure. Safe for concurrent use by multiple threads.
void store_device_speeds(const std::string& folder, const std::vector<std::pair<std::string, DeviceSpeed>>& pairs);

}  // namespace mk
