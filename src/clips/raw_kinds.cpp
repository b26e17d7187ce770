/*
 * Tells clips apart by their names, by codec and maker texts and by what the file system lists.
 * The name helpers split at the last dot in the same way, so a stem and its extension fit
 * together. The proxy search reduces the clip's stem and each candidate's stem with proxy_stem and
 * compares the results, so both sides must go through the same reduction. File system errors read
 * as "not there" or as a shorter listing.
 */
#include "clips/raw_kinds.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "common/text.h"

namespace mk {
namespace fs = std::filesystem;
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string final_name(std::string_view path) {
  fs::path p{std::string(path)};
  return lossy_utf8(p.filename().string());
}

// The final name without its last extension, as `lowercase_extension` splits it.
std::string file_stem_of(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// stat follows symbolic links, so a link to a regular file counts as a file.
bool is_file(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The order is whatever the file system gives, so callers must sort or pick a minimum themselves.
// An error midway keeps the entries read so far.
std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

bool is_proxy_folder(const std::string& lower) {
  return lower == "low res" || lower == "lowres" || lower == "sub" || lower == "prx" || lower.find("proxy") != std::string::npos ||
         lower.find("proxies") != std::string::npos;
}

std::optional<unsigned> hex_byte(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : t) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    v = v * 16 + d;
    // Testing after each digit keeps v from overflowing on long input: "100" reaches 256 and is
    // refused, while "0001" gives 1.
    if (v > 255) return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<std::string> raw_format_name(std::string_view extension, std::string_view codec, std::string_view maker) {
  std::string ext = ascii_lower(extension), c = ascii_lower(codec), m = ascii_lower(maker);
  if (ext == "braw") return "Blackmagic RAW";
  if (ext == "r3d") return "RED R3D";
  if (ext == "nev") return "Nikon N-RAW";
  if (ext == "crm") return "Canon Cinema RAW Light";
  // The extensions above win over the codec. ProRes RAW is told by codec alone, whatever the
  // extension.
  if (c == "prores_raw") return "ProRes RAW";
  // An MXF file counts as raw only when no codec was named for it; the maker then picks the kind.
  if (ext == "mxf" && (c.empty() || c == "unknown" || c == "none")) {
    if (m.find("arri") != std::string::npos) return "ARRIRAW";
    if (m.find("sony") != std::string::npos) return "Sony X-OCN";
    return "Camera raw";
  }
  return std::nullopt;
}

std::string lowercase_extension(std::string_view path) {
  std::string name = final_name(path);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return ascii_lower(name.substr(dot + 1));
}

bool is_r3d_continuation(std::string_view path) {
  if (lowercase_extension(path) != "r3d") return false;
  std::string stem = file_stem_of(final_name(path));
  // Five bytes leave at least one character before the "_NNN" tail. For "A001_C002_003.r3d" the
  // tail is "_003", a later span; "_001" is the first span and gives false.
  if (stem.size() < 5) return false;
  std::string_view tail = std::string_view(stem).substr(stem.size() - 4);
  return tail[0] == '_' && is_digit(tail[1]) && is_digit(tail[2]) && is_digit(tail[3]) && tail.substr(1) != "001";
}

std::string proxy_stem(std::string_view stem) {
  struct Row {
    std::string_view suffix;
    // The shortest stem the row applies to, set so that at least three characters stay after the
    // cut.
    size_t least;
  };
  static constexpr std::array<Row, 9> kRows = {{{"_proxy", 9}, {"-proxy", 9}, {" proxy", 9}, {".proxy", 9}, {"_prx", 7},
                                                {"_lowres", 10}, {"_p", 5}, {"-p", 5}, {"_001", 7}}};
  std::string s = ascii_lower(stem);
  bool removed = true;
  // Taking one suffix off can uncover another from an earlier row: "clip_proxy_001" loses "_001"
  // in the first pass and "_proxy" in the second, leaving "clip". Each repeat follows a cut, so
  // the loop ends.
  while (removed) {
    removed = false;
    for (const auto& row : kRows) {
      if (s.size() >= row.least && s.ends_with(row.suffix)) {
        s.resize(s.size() - row.suffix.size());
        removed = true;
      }
    }
    size_t n = s.size();
    // The digit before the "s" is required: "c0001s03" becomes "c0001", but "cars03" stays whole.
    if (n >= 5 && s[n - 3] == 's' && is_digit(s[n - 2]) && is_digit(s[n - 1]) && is_digit(s[n - 4])) {
      s.resize(n - 3);
      removed = true;
    }
  }
  return s;
}

std::optional<std::string> find_proxy(const std::string& clip) {
  fs::path cp(clip);
  std::string stem = file_stem_of(final_name(clip));
  if (cp.filename().empty() || stem.empty()) return std::nullopt;
  fs::path folder = cp.parent_path();
  if (folder.empty()) return std::nullopt;
  std::vector<fs::path> bases = {folder};
  // The root folder is its own parent; the comparison keeps it from being searched twice.
  if (folder.has_parent_path() && folder.parent_path() != folder) bases.push_back(folder.parent_path());
  std::string wanted = proxy_stem(stem);

  std::vector<fs::path> proxy_folders;
  for (const auto& base : bases)
    for (const auto& e : entries_of(base))
      if (is_proxy_folder(ascii_lower(lossy_utf8(e.filename().string()))) && is_folder(e)) proxy_folders.push_back(e);
  // Sorting makes the choice between several proxy folders independent of the listing order.
  std::sort(proxy_folders.begin(), proxy_folders.end());

  auto candidate = [&](const fs::path& p) {
    std::string name = lossy_utf8(p.filename().string());
    std::string ext = lowercase_extension(p.string());
    return !name.starts_with(".") && (ext == "mp4" || ext == "mov" || ext == "mxf") && p != cp &&
           proxy_stem(file_stem_of(name)) == wanted && is_file(p);
  };
  std::vector<fs::path> order = proxy_folders;
  order.insert(order.end(), bases.begin(), bases.end());
  for (const auto& f : order) {
    std::vector<fs::path> found;
    for (const auto& e : entries_of(f))
      if (candidate(e)) found.push_back(e);
    // The first folder with a match settles the search, and the smallest path in it wins.
    if (!found.empty()) return std::min_element(found.begin(), found.end())->string();
  }
  return std::nullopt;
}

bool is_timecode_text(std::string_view t) {
  if (t.size() != 11) return false;
  for (size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 9u, 10u})
    if (!is_digit(t[i])) return false;
  return t[2] == ':' && t[5] == ':' && (t[8] == ':' || t[8] == ';');
}

std::optional<std::string> dng_timecode_text(std::string_view text) {
  std::array<unsigned, 4> b{};
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    // After a piece with no dot behind it, `at` is one past the size, so too few pieces end here.
    // A trailing dot instead yields an empty piece, which hex_byte refuses.
    if (at > text.size()) return std::nullopt;
    size_t dot = text.find('.', at);
    std::string_view piece = text.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    auto v = hex_byte(piece);
    if (!v) return std::nullopt;
    b[static_cast<size_t>(i)] = *v;
    at = dot == std::string_view::npos ? text.size() + 1 : dot + 1;
  }
  unsigned frames = (b[0] & 0x0F) + ((b[0] >> 4) & 0x03) * 10;
  unsigned seconds = (b[1] & 0x0F) + ((b[1] >> 4) & 0x07) * 10;
  unsigned minutes = (b[2] & 0x0F) + ((b[2] >> 4) & 0x07) * 10;
  unsigned hours = (b[3] & 0x0F) + ((b[3] >> 4) & 0x03) * 10;
  if (seconds > 59 || minutes > 59 || hours > 23) return std::nullopt;
  char out[16];
  std::snprintf(out, sizeof out, "%02u:%02u:%02u:%02u", hours, minutes, seconds, frames);
  return std::string(out);
}

}  // namespace mk
