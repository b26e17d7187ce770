/*
 * Decides which identifiers and paths a phone or member folder may use, and reads day names and
 * two kinds of string-keyed maps. A path goes to phone_path_allowed, which settles the whole-path
 * rules first and then hands the parts below the top folder, in order, to component_allowed,
 * stopping at the first refusal. No state is kept between calls.
 */
#include "phone/phone_rules.h"

#include <algorithm>
#include <array>

#include "common/text.h"
#include "platform/file_reads.h"

namespace mk {

namespace fs = std::filesystem;

// With separators and dots ruled out, phone_phones_dir can append the text as a single folder
// name.
bool is_phone_id(std::string_view text) {
  if (text.size() != 16) return false;
  return std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

namespace {

constexpr std::size_t kLongestComponent = 255;

// A component Windows can create: the files land on this computer and, through shoots, on
// other crew members' computers too.
bool component_allowed(std::string_view c) {
  // An empty part comes from a doubled slash, as in "Days//a.gpx". The dot test also turns away
  // "." and "..", so a path can't climb out of its top folder.
  if (c.empty() || c.front() == '.') return false;
  // No file system here or on Windows holds a longer name: such a file could never be written,
  // and taking it in would fail on every sync.
  if (c.size() > kLongestComponent) return false;
  // Windows drops a trailing space or dot, so the file would land under another name.
  if (c.back() == ' ' || c.back() == '.') return false;
  // Compared as code points, not bytes: "À" is C3 80 in UTF-8, and its second byte alone would
  // look like a control character.
  const std::u32string cps = utf8_code_points(c);
  for (char32_t cp : cps) {
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (cp == '"' || cp == '*' || cp == ':' || cp == '<' || cp == '>' || cp == '?' || cp == '|') return false;
  }
  // Windows reserves device names whatever follows the first dot, so "con.old.gpx" is tested as
  // "CON".
  std::string stem(c.substr(0, c.find('.')));
  for (char& ch : stem)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return false;
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9')
    return false;
  return true;
}

}  // namespace

bool phone_path_allowed(std::string_view path) {
  if (path.empty() || path.size() > 400) return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  if (path.back() == '/') return false;
  if (path == "hello.json" || path == "index.json") return true;
  auto slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  static constexpr std::array<std::string_view, 5> kTops = {"Days", "Crew", "Photos", "Places", "Reports"};
  if (std::ranges::find(kTops, path.substr(0, slash)) == kTops.end()) return false;
  std::string_view rest = path.substr(slash + 1);
  while (true) {
    auto next = rest.find('/');
    if (!component_allowed(rest.substr(0, next))) return false;
    if (next == std::string_view::npos) return true;
    rest = rest.substr(next + 1);
  }
}

bool is_day_name(std::string_view text) {
  // The length test comes first, so that positions 4 and 7 exist.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return false;
  return true;
}

std::vector<std::string> days_subdir(const fs::path& folder) {
  std::vector<std::string> days;
  for (const std::string& raw : folder_entry_names((folder / "Days").string()).value_or(std::vector<std::string>{})) {
    std::string name = lossy_utf8(raw);
    if (name.size() == 14 && name.ends_with(".gpx")) days.push_back(name.substr(0, 10));
  }
  std::ranges::sort(days);
  return days;
}

namespace {
// Judges the spelling as well as the value: 1e3 or 5.0 is refused whatever kind the reader gives
// it.
bool plain_unsigned_literal(const strict::Node& n) {
  return n.kind == strict::Kind::integer && !n.negative &&
         n.text.find_first_of(".eE-+") == std::string::npos;
}
}  // namespace

// A refusal midway leaves the entries read so far in `out`, so use it only after success.
strict::Check read_seq_map(strict::Value v, std::map<std::string, std::uint64_t>& out) {
  out.clear();
  if (v->kind != strict::Kind::object) return strict::invalid_type(v, "a map");
  for (std::size_t i = 0; i < v->keys.size(); ++i) {
    const strict::Node& item = v->items[i];
    if (!plain_unsigned_literal(item)) return strict::invalid_type(v.child(item), "u64");
    out[v->keys[i]] = item.magnitude;
  }
  return {};
}

strict::Check read_keyed_object_map(strict::Value v, std::map<std::string, std::string>& out) {
  out.clear();
  if (v->kind != strict::Kind::object) return strict::invalid_type(v, "a map");
  for (std::size_t i = 0; i < v->keys.size(); ++i) {
    const strict::Node& item = v->items[i];
    if (item.kind != strict::Kind::string) return strict::invalid_type(v.child(item), "a string");
    out[v->keys[i]] = item.text;
  }
  return {};
}

}  // namespace mk
