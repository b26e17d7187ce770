/*
 * Pairs stills by comparing texts only. Items decoded by read_value go to still_pairs, where
 * shot_parts turns each path into a parent and lower-cased stem; that pair is the key of two maps,
 * one for raws and one for JPEGs. Keys holding exactly one of each then have to pass the time and
 * serial checks. Items that can't be split or timed drop out silently, without an error.
 */
#include "photos/still_pairs.h"

#include <algorithm>
#include <map>
#include <utility>

#include "common/text.h"
#include "metadata/still_files.h"
#include "tools/clip_text.h"

namespace mk {
namespace {


struct ShotParts {
  std::string parent;
  std::string stem;  // lower-cased
  std::string ext;   // lower-cased, "" when none
};

// Parent text (what precedes the last "/"), stem and extension of a POSIX path; none when
// the path has no parent or no file name.
std::optional<ShotParts> shot_parts(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  ShotParts parts;
  // For "/a.jpg" the text before the slash is empty, so the root is written out as "/".
  parts.parent = slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
  size_t dot = name.rfind('.');
  // A leading dot starts no extension: ".jpg" is all stem, while "a.b.JPG" gives stem "a.b" and
  // extension "jpg".
  if (dot == std::string_view::npos || dot == 0) {
    parts.stem = full_lower_utf8(name);
  } else {
    parts.stem = full_lower_utf8(name.substr(0, dot));
    parts.ext = full_lower_utf8(name.substr(dot + 1));
  }
  return parts;
}

std::optional<std::int64_t> capture_time(const PairInput& item) {
  // "YYYY:MM:DD hh:mm:ss" takes 19 characters; a shorter text counts as no time, which keeps the
  // item from pairing.
  if (!item.captured || item.captured->size() < 19) return std::nullopt;
  return exif_datetime_seconds(*item.captured);
}

std::string length_text(size_t n) { return std::to_string(n); }

}  // namespace

strict::Check read_value(strict::Value v, PairInput& out) {
  // Clears a reused `out`, so an array of one value leaves the serial empty and the capture time
  // unset.
  out = PairInput{};
  if (v->kind == strict::Kind::object)
    return strict::read_record(v, "PairInput", {strict::required("path", out.path), strict::defaulted("serial", out.serial),
                                                strict::optional("captured", out.captured)});
  if (v->kind == strict::Kind::array) {
    const auto& items = v->items;
    if (items.empty()) return strict::refuse("invalid length 0, expected struct PairInput with 1 to 3 elements");
    if (items.size() > 3)
      return strict::refuse("invalid length " + length_text(items.size()) + ", expected struct PairInput with 1 to 3 elements");
    if (auto r = read_value(v.child(items[0]), out.path); !r) return r;
    if (items.size() > 1)
      if (auto r = read_value(v.child(items[1]), out.serial); !r) return r;
    if (items.size() > 2)
      if (auto r = read_value(v.child(items[2]), out.captured); !r) return r;
    return {};
  }
  return strict::invalid_type(v, "struct PairInput");
}

void from_json(const nlohmann::json& j, PairInput& out) { strict::from_json_or_throw(j, out); }

void to_json(nlohmann::ordered_json& j, const StillPair& p) { j = nlohmann::ordered_json{{"raw", p.raw}, {"jpeg", p.jpeg}}; }

bool operator==(const StillPair& a, const StillPair& b) { return a.raw == b.raw && a.jpeg == b.jpeg; }

std::vector<StillPair> still_pairs(const std::vector<PairInput>& items) {
  using Key = std::pair<std::string, std::string>;
  // The pointers refer into `items`, which must stay unchanged until the rows are built.
  std::map<Key, std::vector<const PairInput*>> raws, jpegs;
  for (const auto& item : items) {
    auto parts = shot_parts(item.path);
    if (!parts) continue;
    // Only parent and stem are moved from; the extension is still read below.
    Key key{std::move(parts->parent), std::move(parts->stem)};
    if (parts->ext == "jpg" || parts->ext == "jpeg") jpegs[std::move(key)].push_back(&item);
    else if (is_raw_still_extension(parts->ext)) raws[std::move(key)].push_back(&item);
  }
  std::vector<StillPair> rows;
  for (const auto& [key, raw_items] : raws) {
    auto j = jpegs.find(key);
    // "A.JPG" and "a.jpeg" in one folder share a key, and so does a path listed twice; either
    // makes the count two and the shot gives no row.
    if (j == jpegs.end() || raw_items.size() != 1 || j->second.size() != 1) continue;
    const PairInput& raw = *raw_items.front();
    const PairInput& jpeg = *j->second.front();
    auto a = capture_time(raw), b = capture_time(jpeg);
    if (!a || !b) continue;
    // A gap of exactly 2 seconds still pairs, 3 does not.
    if ((*a > *b ? *a - *b : *b - *a) > 2) continue;
    // Two empty serials count as equal; one empty and one filled do not.
    if (trim_unicode_white_space(raw.serial) != trim_unicode_white_space(jpeg.serial)) continue;
    rows.push_back(StillPair{raw.path, jpeg.path});
  }
  // The map ran in order of lower-cased stems, with "a" before "b"; byte order puts "B" before
  // "a".
  std::ranges::stable_sort(rows, [](const StillPair& x, const StillPair& y) { return x.raw < y.raw; });
  return rows;
}

}  // namespace mk
