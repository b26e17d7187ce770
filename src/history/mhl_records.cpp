#include "history/mhl_records.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

#include "common/text.h"
#include "common/text_files.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

// Lists bigger than this are somebody else's problem: reading one whole would take the
// memory the scan needs for pictures.
constexpr std::uint64_t kHashListLimit = 256ull * 1024 * 1024;
// Deep enough for a card's DCIM/100CANON/… and a job's day/camera/card folders.
constexpr std::uint32_t kWalkDepth = 6;

// The hash elements in the order they are preferred when a block holds several.
constexpr std::array<std::string_view, 12> kHashNames = {
    "xxh64", "xxh3", "xxh128", "c4", "md5", "sha1", "xxhash64be", "xxhash64", "xxhash", "sha256", "null", "crc32"};

bool ascii_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The length of the Unicode white space character that `s` begins (or, with `back`, ends)
// with, or 0. Beyond ASCII: U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000.
std::size_t space_at(std::string_view s, bool back) {
  if (s.empty()) return 0;
  if (ascii_space(static_cast<unsigned char>(back ? s.back() : s.front()))) return 1;
  auto is_space_seq = [](std::string_view c) {
    if (c == "\xC2\x85" || c == "\xC2\xA0" || c == "\xE1\x9A\x80" || c == "\xE2\x80\xA8" || c == "\xE2\x80\xA9" ||
        c == "\xE2\x80\xAF" || c == "\xE2\x81\x9F" || c == "\xE3\x80\x80")
      return true;
    return c.size() == 3 && c[0] == '\xE2' && c[1] == '\x80' && static_cast<unsigned char>(c[2]) >= 0x80 &&
           static_cast<unsigned char>(c[2]) <= 0x8A;
  };
  for (std::size_t n : {2u, 3u}) {
    if (s.size() < n) break;
    if (is_space_seq(back ? s.substr(s.size() - n) : s.substr(0, n))) return n;
  }
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = space_at(s, false)) s.remove_prefix(n);
  while (std::size_t n = space_at(s, true)) s.remove_suffix(n);
  return s;
}

bool has_mhl_extension(std::string_view name) {
  if (name.size() <= 4) return false;  // ".mhl" alone is a hidden name, not an extension
  std::string_view ext = name.substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] | 0x20) == 'm' && (ext[2] | 0x20) == 'h' && (ext[3] | 0x20) == 'l';
}

// Only a plain decimal number, as a list writes a size; " 12", "-1" or "12 " are not sizes.
std::optional<std::uint64_t> plain_size(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}


// The code point of the reference body after "&#" ("233" or "xE9"), when it is one a path
// can hold.
std::optional<char32_t> numeric_reference(std::string_view body) {
  int base = 10;
  if (!body.empty() && (body.front() == 'x' || body.front() == 'X')) {
    base = 16;
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, base);
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  if (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return std::nullopt;
  return static_cast<char32_t>(v);
}

// The "ascmhl" folder of `folder`, each of its lists a candidate with `folder` as root.
void add_ascmhl_lists(const fs::path& ascmhl, const fs::path& root, std::vector<MhlCandidate>& found) {
  std::error_code ec;
  fs::directory_iterator it(ascmhl, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    // Companion files of other systems ("._0001.mhl") are read too: they are skipped later
    // when they turn out not to be text.
    if (has_mhl_extension(it->path().filename().native())) found.push_back({it->path(), root});
  }
}

// A target as a folder path without trailing separators, so its parents are its parents.
fs::path plain_target(const std::string& target) {
  std::string_view t = target;
  while (t.size() > 1 && t.back() == '/') t.remove_suffix(1);
  return fs::path(t).lexically_normal();
}

// The listed path as a path below `root`, or none when it is absolute (a drive, a share,
// "/…"), climbs with "..", holds a NUL or names nothing: a list written elsewhere must not
// make the scan look at files outside the folder it describes.
std::optional<fs::path> listed_path_below(std::string_view listed, const fs::path& root) {
  if (listed.empty() || listed.find('\0') != std::string_view::npos) return std::nullopt;
  if (listed.front() == '/' || listed.front() == '\\') return std::nullopt;
  if (listed.size() >= 2 && listed[1] == ':' && ((listed[0] | 0x20) >= 'a' && (listed[0] | 0x20) <= 'z'))
    return std::nullopt;
  // The full path is built as text: every piece is a plain name, so the result lies below
  // the root by construction, and a hundred thousand entries need no path algebra.
  std::string full = root.native();
  if (full.empty() || full.back() != '/') full += '/';
  const std::size_t root_length = full.size();
  std::size_t piece = 0;
  for (std::size_t k = 0; k <= listed.size(); ++k) {
    if (k < listed.size() && listed[k] != '/' && listed[k] != '\\') continue;
    std::string_view p = listed.substr(piece, k - piece);
    piece = k + 1;
    if (p == "..") return std::nullopt;
    if (p.empty() || p == ".") continue;
    if (full.size() > root_length) full += '/';
    full.append(p);
  }
  if (full.size() == root_length) return std::nullopt;
  return fs::path(std::move(full));
}

void fill_presence(MhlRecord& r, const fs::path& full) {
  std::error_code ec;
  const fs::directory_entry entry(full, ec);  // one look-up, links followed
  r.exists = !ec && entry.is_regular_file(ec) && !ec;
  if (!r.exists || !r.size) return;
  const auto size = entry.file_size(ec);
  r.sizeMatches = !ec && size == *r.size;
}

std::string creator_tool(std::string_view text) {
  auto creator = mhl_element_text(text, "creatorinfo");
  if (!creator) return {};
  auto name = mhl_element_text(*creator, "tool");
  if (!name) return {};
  auto version = mhl_attribute(*creator, "tool", "version");
  std::string joined(*name);
  joined += ' ';
  if (version) joined += *version;
  return std::string(trim_unicode(decode_xml_entities(joined)));
}

bool is_version2(std::string_view text) {
  if (text.find("urn:ASC:MHL:v2") != std::string_view::npos) return true;
  auto v = mhl_attribute(text, "hashlist", "version");
  return v && !v->empty() && v->front() == '2';
}

// The next "<hash>" or "<hash …>" block at or after `from`: the text from "<hash" up to its
// "</hash>", and where the search goes on. One forward pass over the text in all.
std::optional<std::pair<std::string_view, std::size_t>> next_hash_block(std::string_view text, std::size_t from) {
  std::size_t at = from;
  while (true) {
    at = text.find("<hash", at);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t after = at + 5;
    if (after < text.size() && (text[after] == '>' || text[after] == ' ')) break;
    at = after;
  }
  const std::size_t end = text.find("</hash>", at);
  if (end == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(at, end - at), end + 7};
}

std::optional<MhlRecord> read_block(std::string_view block, bool v2, const fs::path& root) {
  std::optional<std::string_view> path_text = mhl_element_text(block, v2 ? "path" : "file");
  if (!path_text) return std::nullopt;
  std::optional<std::string_view> size_text = v2 ? mhl_attribute(block, "path", "size") : mhl_element_text(block, "size");
  MhlRecord r;
  for (std::string_view name : kHashNames) {
    if (auto h = mhl_element_text(block, name)) {
      r.algorithm = name;
      r.hash = *h;
      break;
    }
  }
  if (r.algorithm.empty()) return std::nullopt;
  auto full = listed_path_below(decode_xml_entities(*path_text), root);
  if (!full) return std::nullopt;
  if (size_text) r.size = plain_size(*size_text);
  if (auto d = mhl_attribute(block, r.algorithm, "hashdate")) r.hashedAt = std::string(*d);
  else if (auto e = mhl_element_text(block, "hashdate")) r.hashedAt = std::string(*e);
  r.path = is_valid_utf8(full->native()) ? full->native() : lossy_utf8(full->native());
  fill_presence(r, *full);
  return r;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const MhlRecord& r) {
  j = nlohmann::ordered_json::object();
  j["path"] = r.path;
  j["size"] = r.size ? nlohmann::ordered_json(*r.size) : nlohmann::ordered_json(nullptr);
  j["algorithm"] = r.algorithm;
  j["hash"] = r.hash;
  j["hashedAt"] = r.hashedAt ? nlohmann::ordered_json(*r.hashedAt) : nlohmann::ordered_json(nullptr);
  j["tool"] = r.tool;
  j["mhlFile"] = r.mhlFile;
  j["exists"] = r.exists;
  j["sizeMatches"] = r.sizeMatches ? nlohmann::ordered_json(*r.sizeMatches) : nlohmann::ordered_json(nullptr);
}

std::optional<std::string_view> mhl_element_text(std::string_view text, std::string_view name) {
  std::string open = "<";
  open += name;
  const std::size_t at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t after = at + open.size();
  if (after >= text.size()) return std::nullopt;
  const char c = text[after];
  if (c != '\t' && c != '\n' && c != '\r' && c != ' ' && c != '/' && c != '>') return std::nullopt;
  const std::size_t gt = text.find('>', after);
  if (gt == std::string_view::npos) return std::nullopt;
  std::string close = "</";
  close += name;
  close += '>';
  const std::size_t end = text.find(close, gt + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return trim_unicode(text.substr(gt + 1, end - gt - 1));
}

std::optional<std::string_view> mhl_attribute(std::string_view text, std::string_view element,
                                              std::string_view attribute) {
  std::string open = "<";
  open += element;
  const std::size_t at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t gt = text.find('>', at + open.size());
  if (gt == std::string_view::npos) return std::nullopt;
  const std::string_view tag = text.substr(at, gt - at);
  std::string key(attribute);
  key += "=\"";
  const std::size_t k = tag.find(key);
  if (k == std::string_view::npos) return std::nullopt;
  const std::size_t from = k + key.size();
  const std::size_t quote = tag.find('"', from);
  if (quote == std::string_view::npos) return std::nullopt;
  return tag.substr(from, quote - from);
}

std::string decode_xml_entities(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed = {
      {{"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"amp", '&'}}};
  std::string out;
  out.reserve(text.size());
  std::size_t k = 0;
  while (k < text.size()) {
    const std::size_t amp = text.find('&', k);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(k, amp - k));
    k = amp + 1;
    // The longest reference is "&#x10FFFF;" (8 characters between & and ;).
    const std::size_t semi = text.substr(k, 10).find(';');
    bool decoded = false;
    if (semi != std::string_view::npos) {
      const std::string_view body = text.substr(k, semi);
      if (!body.empty() && body.front() == '#') {
        if (auto c = numeric_reference(body.substr(1))) {
          append_utf8(out, *c);
          decoded = true;
        }
      } else {
        for (auto [name, c] : kNamed)
          if (body == name) {
            out += c;
            decoded = true;
            break;
          }
      }
      if (decoded) k += semi + 1;
    }
    if (!decoded) out += '&';
  }
  out.append(text.substr(std::min(k, text.size())));
  return out;
}

std::vector<MhlRecord> read_mhl_text(std::string_view text, const fs::path& root, const std::string& mhl_file) {
  std::vector<MhlRecord> records;
  records.reserve(text.size() / 256);  // a v2 block is a few hundred bytes
  const std::string tool = creator_tool(text);
  const bool v2 = is_version2(text);
  for (auto block = next_hash_block(text, 0); block; block = next_hash_block(text, block->second)) {
    auto r = read_block(block->first, v2, root);
    if (!r) continue;
    r->tool = tool;
    r->mhlFile = mhl_file;
    records.push_back(std::move(*r));
  }
  return records;
}

void find_ascmhl_folders(const fs::path& folder, std::uint32_t depth, std::vector<MhlCandidate>& found) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().native();
    if (name.empty() || name.front() == '.') continue;
    std::error_code kind;
    if (it->is_directory(kind)) {
      if (name == "ascmhl") add_ascmhl_lists(it->path(), folder, found);
      else if (depth != 0) find_ascmhl_folders(it->path(), depth - 1, found);
    } else if (has_mhl_extension(name)) {
      found.push_back({it->path(), folder});
    }
  }
}

std::vector<MhlRecord> read_mhl_hashlist(const std::vector<std::string>& targets) {
  std::vector<MhlCandidate> candidates;
  for (const std::string& t : targets) {
    const fs::path target = plain_target(t);
    find_ascmhl_folders(target, kWalkDepth, candidates);
    // A destination's lists lie beside the folder of its that is scanned, or one further up.
    fs::path up = target;
    for (int k = 0; k < 2 && up.has_relative_path(); ++k) {
      up = up.parent_path();
      add_ascmhl_lists(up / "ascmhl", up, candidates);
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const MhlCandidate& a, const MhlCandidate& b) {
    return a.list != b.list ? a.list < b.list : a.root < b.root;
  });
  candidates.erase(std::unique(candidates.begin(), candidates.end(),
                               [](const MhlCandidate& a, const MhlCandidate& b) {
                                 return a.list == b.list && a.root == b.root;
                               }),
                   candidates.end());
  // Generation files begin with their zero-padded number, so in this order a newer
  // generation's word on a file replaces an older one's.
  std::vector<MhlRecord> all;
  for (const MhlCandidate& c : candidates) {
    auto text = read_regular_file(c.list.string(), kHashListLimit);
    if (!text || !is_valid_utf8(*text)) continue;
    std::vector<MhlRecord> records = read_mhl_text(*text, c.root, lossy_utf8(c.list.native()));
    if (all.empty()) all = std::move(records);
    else all.insert(all.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  }
  // One record per path: a stable sort keeps reading order among equal paths, so the last
  // of each run is the newest generation's (or a list's later block) and the one kept.
  // Indices are sorted, so each record is moved once.
  std::vector<std::uint32_t> order(all.size());
  for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&all](std::uint32_t a, std::uint32_t b) { return all[a].path < all[b].path; });
  std::vector<MhlRecord> out;
  out.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k + 1 < order.size() && all[order[k + 1]].path == all[order[k]].path) continue;
    out.push_back(std::move(all[order[k]]));
  }
  return out;
}

}  // namespace mk
