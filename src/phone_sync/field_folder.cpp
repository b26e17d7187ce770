/*
 * Gathers day tracks from three places: the field folder, the paired phones' folders and the
 * shoots' member folders. field_info runs the whole path: field_folder_default settles the field
 * folder from the saved choice or the default place, scan_day_tracks turns file names into days,
 * and the three sets are merged and sorted newest first. The choice lives in one small text file,
 * which save_field_folder_choice writes and read_field_folder_choice reads back.
 */
#include "phone_sync/field_folder.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "common/app_files.h"
#include "common/atomic_write.h"
#include "common/path_checks.h"
#include "common/text.h"
#include "crew/field_services.h"
#include "phone/phone_registry.h"
#include "phone/phone_rules.h"
#include "phone_sync/sync_texts.h"
#include "platform/file_reads.h"
#include "platform/folders.h"

namespace mk {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::uint64_t kChoiceLimit = 65536;

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);  // links followed; any error is a no
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.string()); }

// The entries of `folder` that are folders themselves (links don't count), names beginning
// with "." left out.
std::vector<fs::path> subfolders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  // An error ends the loop and keeps what was gathered so far.
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with('.')) continue;
    std::error_code kind;
    // symlink_status looks at the link itself, so a linked folder can't lead the scan elsewhere.
    if (it->symlink_status(kind).type() == fs::file_type::directory && !kind) out.push_back(it->path());
  }
  return out;
}

// An absent value sorts before any text.
int compare_optional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return a ? 1 : (b ? -1 : 0);
  return a->compare(*b) < 0 ? -1 : (a->compare(*b) > 0 ? 1 : 0);
}

}  // namespace

ordered_json field_day_json(const FieldDay& d) {
  ordered_json j;
  j["day"] = d.day;
  j["path"] = d.path;
  j["downloaded"] = d.downloaded;
  if (d.person) j["person"] = *d.person;
  if (d.shoot) j["shoot"] = *d.shoot;
  if (d.phone) j["phone"] = *d.phone;
  return j;
}

ordered_json field_info_json(const FieldInfo& f) {
  ordered_json j;
  // Written as null when unknown, unlike a day's optional members, which are left out.
  j["folder"] = f.folder ? ordered_json(*f.folder) : ordered_json(nullptr);
  j["days"] = ordered_json::array();
  for (const FieldDay& d : f.days) j["days"].push_back(field_day_json(d));
  j["phones"] = ordered_json::array();
  for (const Phone& p : f.phones) j["phones"].push_back(phone_json(p));
  return j;
}

std::optional<fs::path> read_field_folder_choice() {
  auto path = app_file_path(kFieldFolderFile);
  if (!path) return std::nullopt;
  auto text = read_regular_file(*path, kChoiceLimit);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  std::string_view line = *text;
  // Without a line break the whole text is kept; the next line drops the "\r" of a Windows line
  // ending.
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = trim_unicode_white_space(line);
  if (line.empty() || !is_full_path(line)) return std::nullopt;
  return fs::path(std::string(line));
}

// An absent or blank `path` clears the choice. Otherwise the folder must exist now;
// field_folder_default deals with one that goes missing later.
Status save_field_folder_choice(const std::optional<std::string>& path) {
  MK_ASSIGN(file, app_file_path(kFieldFolderFile));
  const std::string_view trimmed = path ? trim_unicode_white_space(*path) : std::string_view();
  if (trimmed.empty()) {
    std::error_code ec;
    fs::remove(file, ec);  // a missing file is the same as none chosen
    return ok();
  }
  const std::string t(trimmed);
  MK_TRY(require_full_path(t));
  if (!is_folder(t)) return fail(fmt::format(fmt::runtime(sync_text::kNotAFolder), t));
  return write_file_locked(file, t + "\n");
}

std::optional<fs::path> field_folder_default() {
  if (auto c = read_field_folder_choice()) {
    // The chosen folder is tried before its "Documents". With X chosen and only X/Documents/Days
    // present, the answer is X/Documents; with no known subfolder in either, it is X itself if
    // that still exists.
    for (const char* name : {"Days", "Places", "Crew"})
      if (is_folder(*c / name)) return *c;
    for (const char* name : {"Days", "Places", "Crew"})
      if (is_folder(*c / "Documents" / name)) return *c / "Documents";
    if (is_folder(*c)) return *c;
    return std::nullopt;  // the default never stands in for a chosen folder that is gone
  }
  // Reached only when read_field_folder_choice gave nothing.
  auto profile = home_dir();
  if (!profile) return std::nullopt;
  fs::path d = *profile / "iCloudDrive" / "iCloud~com~querbalt~mavikord~field" / "Documents";
  if (is_folder(d)) return d;
  return std::nullopt;
}

std::vector<FieldDay> scan_day_tracks(const fs::path& folder, const std::optional<std::string>& person,
                                      const std::optional<std::string>& shoot) {
  std::vector<FieldDay> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = lossy_utf8(it->path().filename().string());
    std::string day;
    bool downloaded = true;
    if (name.size() > 4 && name.ends_with(".gpx")) {
      day = name.substr(0, name.size() - 4);
    } else if (name.size() > 12 && name.starts_with('.') && name.ends_with(".gpx.icloud")) {
      // iCloud's hidden placeholder for a file not yet downloaded: ".2024-05-01.gpx.icloud" is 22
      // bytes, and 22 - 1 - 11 = 10 bytes from position 1 give "2024-05-01".
      day = name.substr(1, name.size() - 1 - 11);
      downloaded = false;
    } else {
      continue;
    }
    if (!is_day_name(day)) continue;
    // The path names the plain .gpx even for a placeholder, so nothing may exist there while
    // `downloaded` is false.
    out.push_back({day, path_text(folder / (day + ".gpx")), downloaded, person, shoot, std::nullopt});
  }
  return out;
}

std::vector<FieldDay> field_day_folders(const fs::path& folder) {
  std::vector<FieldDay> out = scan_day_tracks(folder / "Days", std::nullopt, std::nullopt);
  // Below "Crew" come shoot folders, then person folders with the tracks directly inside; the
  // folder names become the labels.
  for (const fs::path& shoot : subfolders(folder / "Crew"))
    for (const fs::path& person : subfolders(shoot)) {
      auto days = scan_day_tracks(person, person.filename().string(), shoot.filename().string());
      out.insert(out.end(), days.begin(), days.end());
    }
  return out;
}

std::optional<FieldInfo> field_info(CredentialStore& store, const std::optional<fs::path>& support) {
  FieldInfo info;
  auto folder = field_folder_default();
  if (folder) {
    info.folder = path_text(*folder);
    info.days = field_day_folders(*folder);
  }
  for (const Stored& s : load_phones(store)) {
    auto dir = phone_phones_dir(support, s.phone.id);
    // A paired phone with no folder yet is left out of `phones` too, so it can't by itself keep
    // the answer from being none.
    if (!dir || !is_folder(*dir)) continue;
    const std::string label = s.phone.name.empty() ? s.phone.device : s.phone.name;
    for (FieldDay d : field_day_folders(*dir)) {
      d.phone = label;
      info.days.push_back(std::move(d));
    }
    // The Phone part alone is copied, so the token stays behind.
    info.phones.push_back(s.phone);
  }
  const auto members = walk_shoot_days(support);
  for (const ShootMemberFolder& m : members) {
    const std::string label = m.name.empty() ? m.memberId : m.name;
    for (FieldDay d : scan_day_tracks(m.folder / "Days", label, m.shootId)) {
      d.phone = label;
      info.days.push_back(std::move(d));
    }
  }
  if (!folder && info.phones.empty() && members.empty()) return std::nullopt;
  // Fixed-width day names compare as text in calendar order. Within a day, tracks without a person
  // come first, then persons and phones in byte order; the stable sort leaves other ties as
  // gathered: field folder, phones, members.
  std::ranges::stable_sort(info.days, [](const FieldDay& a, const FieldDay& b) {
    if (a.day != b.day) return a.day > b.day;
    if (int c = compare_optional(a.person, b.person); c != 0) return c < 0;
    return compare_optional(a.phone, b.phone) < 0;
  });
  return info;
}

}  // namespace mk
