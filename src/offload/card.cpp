/*
 * Turns a card's file listing into an identity that can be stored as JSON and compared later.
 * scan_card makes one pass for totals and times, then hands the same entries to the fingerprint,
 * the format detection and the clip search. compare_listings works on two raw listings instead and
 * sorts their differences into kinds. System entries are left out of every one of these results,
 * so files an operating system drops on a card don't make it look like another one.
 */
#include "offload/card.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "common/path_checks.h"
#include "offload/hashes.h"
#include "offload/system_entry.h"
#include "platform/volumes.h"

namespace mk {

namespace {

// One template serves both JSON types. ordered_json keeps the order of these assignments, so
// moving a line changes the written text; plain json sorts its keys.
template <class J>
void clip_json(J& j, const ClipRef& c) {
  j = J::object();
  j["name"] = c.name;
  j["rel"] = c.rel;
  j["files"] = c.files;
  j["bytes"] = c.bytes;
  j["firstS"] = c.firstS;
  j["lastS"] = c.lastS;
  j["sequence"] = c.sequence;
}

// Writes a missing time as null, so the key is present either way.
template <class J>
J opt_i64(const std::optional<std::int64_t>& v) {
  return v ? J(*v) : J(nullptr);
}

template <class J>
void identity_json(J& j, const CardIdentity& c) {
  j = J::object();
  j["volumeName"] = c.volumeName;
  j["volumeSerial"] = c.volumeSerial ? J(*c.volumeSerial) : J(nullptr);
  j["files"] = c.files;
  j["bytes"] = c.bytes;
  j["fingerprint"] = c.fingerprint;
  j["structures"] = c.structures;
  J clips = J::array();
  for (const auto& clip : c.clips) {
    J one;
    clip_json(one, clip);
    clips.push_back(std::move(one));
  }
  j["clips"] = std::move(clips);
  j["firstS"] = opt_i64<J>(c.firstS);
  j["lastS"] = opt_i64<J>(c.lastS);
}

// The lists written depend on the kind: "grown" has only "added", "changed" has all three, while
// "same" and "different" have none, so a reader must look at "kind" first.
template <class J>
void diff_json(J& j, const CardDiff& d) {
  j = J::object();
  switch (d.kind) {
    case CardDiffKind::same: j["kind"] = "same"; break;
    case CardDiffKind::grown:
      j["kind"] = "grown";
      j["added"] = d.added;
      break;
    case CardDiffKind::changed:
      j["kind"] = "changed";
      j["gone"] = d.gone;
      j["changed"] = d.changed;
      j["added"] = d.added;
      break;
    case CardDiffKind::different: j["kind"] = "different"; break;
  }
}

// Changes only a to z, whatever the locale, so the bytes of UTF-8 names outside ASCII pass through
// as they are.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The result is a view into `rel` and must not outlive it.
std::string_view last_component(std::string_view rel) {
  auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// "DCIM/100/A.MP4" gives "DCIM/100"; a file at the top of the card gives an empty view, which
// find_clips relies on to recognise the card's root.
std::string_view folder_of(std::string_view rel) {
  auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

void to_json(nlohmann::ordered_json& j, const ClipRef& c) { clip_json(j, c); }
void to_json(nlohmann::json& j, const ClipRef& c) { clip_json(j, c); }
void to_json(nlohmann::ordered_json& j, const CardIdentity& c) { identity_json(j, c); }
void to_json(nlohmann::json& j, const CardIdentity& c) { identity_json(j, c); }
void to_json(nlohmann::ordered_json& j, const CardDiff& d) { diff_json(j, d); }
void to_json(nlohmann::json& j, const CardDiff& d) { diff_json(j, d); }

strict::Check read_value(strict::Value v, ClipRef& out) {
  using namespace strict;
  // Cleared first so that a reused `out` keeps nothing from an earlier record. The key names below
  // must match those clip_json writes, or stored clips can't be read back.
  out = ClipRef{};
  return read_record(v, "ClipRef",
                     {required("name", out.name), required("rel", out.rel), required("files", out.files),
                      required("bytes", out.bytes), required("firstS", out.firstS), required("lastS", out.lastS),
                      required("sequence", out.sequence)});
}

strict::Check read_value(strict::Value v, CardIdentity& out) {
  using namespace strict;
  out = CardIdentity{};
  return read_record(v, "CardIdentity",
                     {required("volumeName", out.volumeName), optional("volumeSerial", out.volumeSerial),
                      required("files", out.files), required("bytes", out.bytes), required("fingerprint", out.fingerprint),
                      required("structures", out.structures), required("clips", out.clips), optional("firstS", out.firstS),
                      optional("lastS", out.lastS)});
}

// Links never count as clips, even with a clip's extension.
bool is_clip_file(const Entry& e) {
  static const std::set<std::string, std::less<>> kClip = {"mxf", "mp4", "mov", "mts", "r3d", "ari", "arx", "crm", "nev",
                                                           "lrv", "wav", "bwf", "dng", "mpg", "avi", "m2ts", "braw", "insv"};
  if (e.kind != EntryKind::file || is_system_entry(e.rel)) return false;
  auto ext = file_extension(e.rel);
  return ext && kClip.contains(*ext);
}

// Groups the clip files by folder and extension, then turns each group into either one sequence or
// one clip per file. The result is ordered by first time, then by path, so it doesn't depend on
// the order of the listing.
std::vector<ClipRef> find_clips(const std::vector<Entry>& entries) {
  struct Group {
    // Points into `entries`, which must stay unchanged while the groups are in use.
    std::vector<const Entry*> files;
  };
  // A path can't contain '\0', so the first one in a key marks where the folder ends.
  std::unordered_map<std::string, Group> groups;  // key: folder + '\0' + extension
  std::vector<std::string> order;
  for (const auto& e : entries) {
    if (!is_clip_file(e)) continue;
    // The dereference relies on is_clip_file having found an extension just above.
    std::string key = std::string(folder_of(e.rel)) + '\0' + *file_extension(e.rel);
    auto [it, fresh] = groups.try_emplace(key);
    if (fresh) order.push_back(key);
    it->second.files.push_back(&e);
  }
  std::map<std::string, ClipRef> by_rel;
  for (const auto& key : order) {
    const Group& g = groups[key];
    std::string folder = key.substr(0, key.find('\0'));
    std::string ext = key.substr(key.find('\0') + 1);
    // Frames of one shot become a single clip named after their folder: 24 DNG files in "A/B001"
    // give one clip "B001", while 23 give 23 clips. Files at the card's root are never joined, as
    // there is no folder to name the clip after.
    if (ext == "dng" && g.files.size() >= 24 && !folder.empty()) {
      ClipRef c;
      c.name = std::string(last_component(folder));
      c.rel = folder;
      c.files = g.files.size();
      // Starting from a real file's time lets the min and max below work without a special first
      // step.
      c.firstS = g.files.front()->mtime_s;
      c.lastS = g.files.front()->mtime_s;
      for (const Entry* f : g.files) {
        c.bytes += f->size;
        c.firstS = std::min(c.firstS, f->mtime_s);
        c.lastS = std::max(c.lastS, f->mtime_s);
      }
      c.sequence = true;
      by_rel[c.rel] = std::move(c);
      continue;
    }
    for (const Entry* f : g.files) {
      std::string_view name = last_component(f->rel);
      ClipRef c;
      c.name = std::string(name.substr(0, name.rfind('.')));
      c.rel = f->rel;
      c.files = 1;
      c.bytes = f->size;
      c.firstS = c.lastS = f->mtime_s;
      c.sequence = false;
      by_rel[c.rel] = std::move(c);
    }
  }
  std::vector<ClipRef> clips;
  for (auto& [rel, c] : by_rel) clips.push_back(std::move(c));
  std::stable_sort(clips.begin(), clips.end(), [](const ClipRef& a, const ClipRef& b) {
    if (a.firstS != b.firstS) return a.firstS < b.firstS;
    return a.rel < b.rel;
  });
  return clips;
}

// Names are kept in the order first met, each once. An entry adds at most one name, because the
// tests form a single chain.
std::vector<std::string> detect_card_formats(const std::vector<Entry>& entries) {
  std::vector<std::string> found;
  auto add = [&](std::string name) {
    if (std::find(found.begin(), found.end(), name) == found.end()) found.push_back(std::move(name));
  };
  for (const auto& e : entries) {
    if (is_system_entry(e.rel)) continue;
    // Folder tests run on the upper-cased path, so "dcim/" matches as well. The order of the chain
    // matters: "DCIM/A.braw" is reported as Blackmagic RAW, since the general DCIM test comes
    // last.
    std::string u = upper_ascii(e.rel);
    std::string ext = file_extension(e.rel).value_or("");
    if (u.starts_with("XDROOT/")) add("Sony XDCAM / XAVC (XDROOT)");
    else if (u.starts_with("PRIVATE/M4ROOT/")) add("Sony XAVC S (M4ROOT)");
    else if (u.starts_with("CONTENTS/") && (contains(u, "/VIDEO/") || contains(u, "/CLIP/"))) add("Panasonic P2 (CONTENTS)");
    else if (u.starts_with("PRIVATE/AVCHD/")) add("AVCHD (BDMV)");
    else if (contains(u, "/BDMV/STREAM/")) add("AVCHD (BDMV)");
    else if (contains(u, ".RDM/") || contains(u, ".RDC/")) add("RED (.RDM/.RDC)");
    else if (ext == "braw") add("Blackmagic RAW");
    else if (ext == "r3d") add("RED (.RDM/.RDC)");
    else if (ext == "ari" || ext == "arx") add("ARRIRAW");
    else if (ext == "crm") add("Canon Cinema RAW Light");
    else if (ext == "nev") add("Nikon N-RAW");
    else if (u.starts_with("DCIM/")) add("DCIM (stills, drone or action camera)");
  }
  // A sequence shows only in a whole group of files, so it can't be found in the loop over single
  // entries.
  auto clips = find_clips(entries);
  if (std::any_of(clips.begin(), clips.end(), [](const ClipRef& c) { return c.sequence; }))
    add("Image sequence (one file per frame)");
  return found;
}

// Hashes one line per entry with path, kind, size and time, such as "DCIM/A.JPG", "F", "1024" and
// "1700000000" parted by tabs. Any change to this format alters every fingerprint, and those
// stored earlier stop matching.
std::string card_fingerprint(const std::vector<Entry>& entries) {
  std::vector<std::string> lines;
  for (const auto& e : entries) {
    if (is_system_entry(e.rel)) continue;
    lines.push_back(e.rel + '\t' + (e.kind == EntryKind::file ? "F" : e.kind == EntryKind::link ? "L" : "S") + '\t' + std::to_string(e.size) + '\t' +
                    std::to_string(e.mtime_s));
  }
  // Sorting makes the fingerprint independent of the order in which the folders were read.
  std::sort(lines.begin(), lines.end());
  std::string bytes;
  for (const auto& l : lines) {
    bytes += l;
    bytes += '\n';
  }
  return "fp1:" + sha256_hex(bytes);
}

bool is_empty_card_fingerprint(std::string_view fingerprint) { return fingerprint == kEmptyCardFingerprint; }

// Cards without entries all hash the same empty text, so equal fingerprints prove nothing there
// and are refused as a match.
bool same_card_fingerprint(std::string_view a, std::string_view b) { return a == b && !is_empty_card_fingerprint(a); }

// Gives no serial when the volume's facts can't be had; otherwise the overload below decides.
std::optional<std::string> card_volume_serial(const std::string& path) {
  auto facts = volume_facts(path);
  if (!facts) return std::nullopt;
  return card_volume_serial(*facts);
}

std::optional<std::string> card_volume_serial(const VolumeFacts& volume) {
  auto serial = volume_serial8(volume);
  if (!serial) return std::nullopt;
  return "serial:" + *serial;
}

// An empty path counts as a whole volume too.
bool is_whole_volume(std::string_view path) { return path.empty() || is_volume_root(path); }

CardIdentity scan_card(std::string volume_name, std::optional<std::string> volume_serial, const std::vector<Entry>& entries) {
  CardIdentity id;
  id.volumeName = std::move(volume_name);
  id.volumeSerial = std::move(volume_serial);
  for (const auto& e : entries) {
    // Totals count plain files only, whereas the fingerprint takes in links and other kinds as
    // well.
    if (e.kind != EntryKind::file || is_system_entry(e.rel)) continue;
    ++id.files;
    id.bytes += e.size;
    // A file with an earlier time still counts in files and bytes but doesn't move the card's time
    // range. If no file reaches the limit, both ends stay empty. The clips' own times have no such
    // limit.
    if (e.mtime_s >= 315619200) {
      id.firstS = id.firstS ? std::min(*id.firstS, e.mtime_s) : e.mtime_s;
      id.lastS = id.lastS ? std::max(*id.lastS, e.mtime_s) : e.mtime_s;
    }
  }
  id.fingerprint = card_fingerprint(entries);
  id.structures = detect_card_formats(entries);
  id.clips = find_clips(entries);
  return id;
}

CardDiff compare_listings(const std::vector<Entry>& earlier, const std::vector<Entry>& current) {
  // The keys are views into the paths of the two listings, so both must outlive the maps.
  std::map<std::string_view, const Entry*> before, now;
  for (const auto& e : earlier)
    if (!is_system_entry(e.rel)) before[e.rel] = &e;
  for (const auto& e : current)
    if (!is_system_entry(e.rel)) now[e.rel] = &e;
  CardDiff d;
  std::uint64_t unchanged = 0;
  // Size, time and kind must all be equal for a file to count as unchanged; contents are not read.
  for (const auto& [rel, e] : before) {
    auto it = now.find(rel);
    if (it == now.end()) d.gone.emplace_back(rel);
    else if (it->second->size != e->size || it->second->mtime_s != e->mtime_s || it->second->kind != e->kind)
      d.changed.emplace_back(rel);
    else
      ++unchanged;
  }
  for (const auto& [rel, e] : now)
    if (!before.contains(rel)) d.added.emplace_back(rel);
  // The maps iterate in byte order already, so the lists come out sorted.
  const std::uint64_t m = before.size(), g = now.size();
  if (m == 0 && g == 0) return CardDiff{};
  // With earlier entries present, fewer than half of them unchanged means another card. Of 5
  // entries, 2 unchanged gives 4 >= 4, so different; 3 gives 4 >= 6, which is false, and the tests
  // go on. Added files carry no weight here.
  if (m - 1 >= 2 * unchanged) return CardDiff{CardDiffKind::different, {}, {}, {}};
  if (!d.gone.empty() || !d.changed.empty()) {
    d.kind = CardDiffKind::changed;
    return d;
  }
  // Reached only when every earlier entry is still there unchanged, so additions alone make a card
  // grown.
  if (!d.added.empty()) return CardDiff{CardDiffKind::grown, {}, {}, std::move(d.added)};
  return CardDiff{};
}

void from_json(const nlohmann::json& j, ClipRef& out) { strict::from_json_or_throw(j, out); }
void from_json(const nlohmann::ordered_json& j, ClipRef& out) { strict::from_json_or_throw(j, out); }
void from_json(const nlohmann::json& j, CardIdentity& out) { strict::from_json_or_throw(j, out); }
void from_json(const nlohmann::ordered_json& j, CardIdentity& out) { strict::from_json_or_throw(j, out); }

}  // namespace mk
