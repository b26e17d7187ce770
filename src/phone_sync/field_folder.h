#pragma once
// The field folder: the companion app's folder that a cloud drive brings to this computer, the
// user's choice of it, and the day tracks this computer holds from it, from paired phones and
// from shoot members.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "phone/phone_records.h"
#include "platform/credentials.h"

namespace mk {

inline constexpr const char* kFieldFolderFile = "field-folder.txt";

struct FieldDay {
  std::string day;
  std::string path;  // the ".gpx" the day has (or will have, once downloaded)
  bool downloaded = true;
  std::optional<std::string> person, shoot, phone;
};

struct FieldInfo {
  std::optional<std::string> folder;
  std::vector<FieldDay> days;
  std::vector<Phone> phones;
};

nlohmann::ordered_json field_day_json(const FieldDay& d);
nlohmann::ordered_json field_info_json(const FieldInfo& f);

// The saved choice: the first line of field-folder.txt, trimmed, when it is a full path. A
// missing, unreadable, non-UTF-8, empty or relative choice is none. Never fails.
std::optional<std::filesystem::path> read_field_folder_choice();
// Saves the trimmed `path`, or deletes the choice for none or blank text. Fails with "Not a
// full file path: {}", "{} isn't a folder." or the writer's sentence; the old choice stays then.
Status save_field_folder_choice(const std::optional<std::string>& path);
// The field folder in effect: the choice (or its "Documents" when that holds the app's
// folders), else the app's iCloud Drive container in the profile folder; none when neither is
// a folder. Reads the disk at every call.
std::optional<std::filesystem::path> field_folder_default();

// The day tracks lying directly in `folder` ("<day>.gpx", or iCloud's ".<day>.gpx.icloud"
// placeholder), in listing order.
std::vector<FieldDay> scan_day_tracks(const std::filesystem::path& folder, const std::optional<std::string>& person,
                                      const std::optional<std::string>& shoot);
// The tracks of a folder laid out like the field folder: "Days", then Crew/<shoot>/<person>.
std::vector<FieldDay> field_day_folders(const std::filesystem::path& folder);

// Every day track of the field folder, the paired phones' folders and the shoots' members,
// newest first; none when there is no field folder, no phone folder and no member at all.
std::optional<FieldInfo> field_info(CredentialStore& store, const std::optional<std::filesystem::path>& support);

}  // namespace mk
