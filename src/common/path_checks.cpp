/*
 * Judges paths by their text, apart from the system-drive checks, which ask the environment or the
 * system. The require functions share not_full, so a refused path is shown shortened in each of
 * their answers, and the list forms stop at the first bad path. Beside them stand small helpers
 * for dates, JSON members and percent-encoding.
 */
#include "common/path_checks.h"

#include <charconv>
#include <cstdlib>
#include <fmt/format.h>

#include "common/compact_json.h"
#include "common/text.h"
#include "platform/disk_space.h"

namespace mk {

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

Status not_full(std::string_view path) { return fail(fmt::format("Not a full file path: {}", shown_path(path))); }

bool has_line_break(std::string_view p) { return p.find('\n') != std::string_view::npos || p.find('\r') != std::string_view::npos; }

}  // namespace

bool is_full_path(std::string_view path) {
  return !path.empty() && path[0] == '/' && path.find('\0') == std::string_view::npos && !has_line_break(path);
}

bool is_windows_full_path(std::string_view p) {
  if (p.starts_with("\\\\?\\") || p.starts_with("\\\\.\\")) return true;
  if (p.size() >= 3 && is_ascii_letter(p[0]) && p[1] == ':' && is_sep(p[2])) return true;
  if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
    // \\server\share: a non-empty server, a separator, a non-empty share.
    size_t i = 2;
    size_t server_start = i;
    while (i < p.size() && !is_sep(p[i])) ++i;
    // Both parts are needed: "\\server" ends before a separator and is refused here, while a
    // server followed by a separator and nothing more fails the share test below.
    if (i == server_start || i >= p.size()) return false;
    ++i;
    size_t share_start = i;
    while (i < p.size() && !is_sep(p[i])) ++i;
    return i > share_start;
  }
  return false;
}

std::string shown_path(std::string_view path) {
  if (path.size() <= kShownPathBytes) return std::string(path);
  // path[cut] is the first byte left out. While it is a UTF-8 continuation byte the cut lies
  // inside a character, so it moves back to that character's start.
  std::size_t cut = kShownPathBytes;
  while (cut > 0 && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return std::string(path.substr(0, cut)) + "…";
}

Status require_full_path(const std::string& path) {
  if (!is_full_path(path) || path.size() > kLongestPath) return not_full(path);
  return ok();
}

Status require_full_path(const std::optional<std::string>& path) {
  if (!path) return ok();
  return require_full_path(*path);
}

Status require_full_paths(const std::vector<std::string>& paths) {
  for (const auto& p : paths) MK_TRY(require_full_path(p));
  return ok();
}

Status require_full_windows_paths(const std::vector<std::string>& paths) {
  for (const auto& p : paths)
    if (!is_windows_full_path(p) || has_line_break(p)) return not_full(p);
  return ok();
}

std::optional<std::string> file_extension(std::string_view path) {
  while (!path.empty() && is_sep(path.back())) path.remove_suffix(1);
  size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // A name ending in a dot passes this test and gives "", which is kept apart from no extension at
  // all.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return full_lower_utf8(name.substr(dot + 1));
}

Status check_file_extension(std::string_view path, const std::vector<std::string>& allowed) {
  // `allowed` is compared as it stands with a lower-cased extension, so its entries must be
  // lower-case and carry no dot.
  std::string ext = file_extension(path).value_or("");
  for (const auto& a : allowed)
    if (a == ext) return ok();
  if (!ext.empty()) return fail(fmt::format("Mavikord doesn't handle .{} files here.", ext));
  // "doesn't handle . files" names nothing the user could change: say what is missing and
  // which kind of file to choose instead.
  std::string kinds;
  // Three entries gpx, fit and tcx give ".gpx, .fit or .tcx"; two give ".gpx or .fit".
  for (size_t i = 0; i < allowed.size(); ++i)
    kinds += (i == 0 ? "" : i + 1 == allowed.size() ? " or " : ", ") + ("." + allowed[i]);
  if (kinds.empty()) return fail("Mavikord doesn't handle files without an extension here.");
  return fail(fmt::format("Mavikord doesn't handle files without an extension here: choose a {} file.", kinds));
}

std::optional<std::int64_t> parse_ymd_date(std::string_view text) {
  std::int64_t parts[3];
  size_t pos = 0;
  for (int k = 0; k < 3; ++k) {
    if (pos > text.size()) return std::nullopt;
    size_t dash = text.find('-', pos);
    std::string_view piece = text.substr(pos, dash == std::string_view::npos ? std::string_view::npos : dash - pos);
    // One plus sign is dropped; the digit test below then refuses a second one. Leading zeros
    // aren't required, so "2024-3-1" reads too.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    for (char c : piece)
      if (c < '0' || c > '9') return std::nullopt;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[k]);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    if (dash == std::string_view::npos) {
      if (k < 2) return std::nullopt;
      pos = text.size() + 1;
    } else {
      pos = dash + 1;
    }
  }
  std::int64_t y = parts[0], m = parts[1], d = parts[2];
  if (y < 0 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  // The year is counted from March: January and February become months 10 and 11 of the year
  // before. The leap day then comes last, and (153 * mm + 2) / 5 gives the days before a month
  // without a table.
  std::int64_t yy = m <= 2 ? y - 1 : y;
  std::int64_t mm = m <= 2 ? m + 9 : m - 3;
  // January of year 0 makes yy -1; the shift by 399 rounds it down to era -1, which keeps yoe
  // within 0 to 399.
  std::int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  std::int64_t yoe = yy - era * 400;
  std::int64_t doy = (153 * mm + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years, or 146097 days. For 1970-01-01: yy 1969, mm 10, era 4, yoe 369, doy 306,
  // doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

std::string json_text(const nlohmann::json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  // The same text as nlohmann's dump, written without recursion: the value may come from outside
  // nested however deep.
  return compact_json(value);
}

const nlohmann::json& json_member(const nlohmann::json& obj, const char* key) {
  // Static, so the reference handed back for a missing member stays valid; one to a found member
  // lives only as long as `obj` keeps it.
  static const nlohmann::json missing;
  if (!obj.is_object()) return missing;
  auto it = obj.find(key);
  return it == obj.end() ? missing : *it;
}

std::string percent_encode_path(std::string_view text) {
  static constexpr std::string_view keep = "!'()*-._~";
  std::string out;
  // Unsigned, so a byte from 0x80 up formats as two hex digits: "é" becomes "%C3%A9". A "/" is
  // encoded as well, to "%2F".
  for (unsigned char c : text) {
    bool k = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || keep.find(static_cast<char>(c)) != std::string_view::npos;
    if (k) out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

bool is_system_drive_windows(std::string_view path) {
  auto norm = [](std::string_view s) {
    while (!s.empty() && is_sep(s.back())) s.remove_suffix(1);
    std::string out(s);
    for (auto& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
  };
  const char* env = std::getenv("SystemDrive");
  std::string sys = env && is_valid_utf8(env) ? env : "C:";
  return norm(path) == norm(sys);
}

bool is_system_drive(const std::string& path) {
  auto root = mount_point_of("/");
  if (!root) return false;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p == *root;
}

}  // namespace mk
