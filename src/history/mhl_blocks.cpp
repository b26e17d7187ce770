// The blocks of a hash list: one forward pass over its text, each "<hash>" block's wanted
// elements picked out and made into a record whose path lies below the list's root.
#include <cstring>
#include <initializer_list>

#include "history/mhl_reading.h"

namespace mk::mhl_reading {
namespace {

// The listed path as a path below the list's root with "/" between its pieces, written into
// `relative`; false when it is absolute (a drive, a share, "/…"), climbs with "..", holds a
// NUL or names nothing: a list written elsewhere must not make the scan look at files outside
// the folder it describes. Deliberate, even for a list that names its files by absolute path:
// such a list speaks of a computer and a drive other than the one scanned. Built as text: every piece is a plain name, so the path lies below
// the root by construction, and a hundred thousand entries need no path algebra. A listed
// path is UTF-8 (its list is), and so is what is made of it.
bool listed_path_below(std::string_view listed, std::string& relative) {
  if (listed.empty() || listed.find('\0') != std::string_view::npos) return false;
  if (listed.front() == '/' || listed.front() == '\\') return false;
  if (listed.size() >= 2 && listed[1] == ':' && ((listed[0] | 0x20) >= 'a' && (listed[0] | 0x20) <= 'z'))
    return false;
  relative.clear();
  std::size_t piece = 0;
  for (std::size_t k = 0; k <= listed.size(); ++k) {
    if (k < listed.size() && listed[k] != '/' && listed[k] != '\\') continue;
    std::string_view p = listed.substr(piece, k - piece);
    piece = k + 1;
    if (p == "..") return false;
    if (p.empty() || p == ".") continue;
    if (!relative.empty()) relative += '/';
    relative.append(p);
  }
  return !relative.empty();
}

// The elements a block is read from: the path (v2 "path", v1 "file"), v1's "size" and
// "hashdate", then the hash names in order of preference.
constexpr std::size_t kSlotPath = 0, kSlotFile = 1, kSlotSize = 2, kSlotHashDate = 3, kSlotHashes = 4;
constexpr std::size_t kSlotCount = kSlotHashes + kHashNames.size();
constexpr std::array<std::string_view, kSlotCount> kSlotNames = [] {
  std::array<std::string_view, kSlotCount> names{"path", "file", "size", "hashdate"};
  for (std::size_t k = 0; k < kHashNames.size(); ++k) names[kSlotHashes + k] = kHashNames[k];
  return names;
}();

int slot_of(std::string_view name) {
  for (std::size_t k = 0; k < kSlotCount; ++k)
    if (kSlotNames[k] == name) return static_cast<int>(k);
  return -1;
}

// The first element of each wanted name in one "<hash>" block: its start tag (from "<" up to
// ">") and its content up to its end tag; `closed` once that end tag was met in the block.
struct Slot {
  std::string_view tag;
  const char* content = nullptr;
  std::string_view text;
  bool open = false;
  bool closed = false;
};
using Slots = std::array<Slot, kSlotCount>;

// The double-quoted value of `attribute` in a start tag, as written.
std::optional<std::string_view> tag_attribute(std::string_view tag, std::string_view attribute_eq_quote) {
  const std::size_t k = tag.find(attribute_eq_quote);
  if (k == std::string_view::npos) return std::nullopt;
  const std::size_t from = k + attribute_eq_quote.size();
  const std::size_t quote = tag.find('"', from);
  if (quote == std::string_view::npos) return std::nullopt;
  return tag.substr(from, quote - from);
}

std::optional<std::string_view> slot_text(const Slots& slots, std::size_t k) {
  if (!slots[k].closed) return std::nullopt;
  return trim_unicode(slots[k].text);
}

// One record from a block's elements, its path full and not yet looked up on disk.
std::optional<MhlRecord> record_of(const Slots& slots, bool v2, RecordMaker& maker) {
  const std::optional<std::string_view> path_text = slot_text(slots, v2 ? kSlotPath : kSlotFile);
  if (!path_text) return std::nullopt;
  std::size_t hash_slot = 0;
  for (std::size_t k = kSlotHashes; k < kSlotCount && hash_slot == 0; ++k)
    if (slots[k].closed) hash_slot = k;
  if (hash_slot == 0) return std::nullopt;
  std::string_view listed = *path_text;
  // Deliberately decoded, numeric character references included, rather than kept as
  // written: tools write a name's accented or non-Latin letters as "&#233;" and the like, and
  // the file on the drive carries the letter itself, so a reference kept as written would show
  // every such file as missing.
  if (listed.find('&') != std::string_view::npos) {
    maker.decoded = decode_xml_entities(listed);
    listed = maker.decoded;
  }
  if (!listed_path_below(listed, maker.relative)) return std::nullopt;
  MhlRecord r;
  r.list = maker.list;
  r.algorithmIndex = static_cast<std::uint8_t>(hash_slot - kSlotHashes);
  const std::string_view hash = *slot_text(slots, hash_slot);
  std::optional<std::string_view> size_text =
      v2 ? (slots[kSlotPath].open ? tag_attribute(slots[kSlotPath].tag, "size=\"") : std::nullopt)
         : slot_text(slots, kSlotSize);
  if (size_text) r.size = plain_size(*size_text);
  std::optional<std::string_view> date = tag_attribute(slots[hash_slot].tag, "hashdate=\"");
  if (!date) date = slot_text(slots, kSlotHashDate);
  // The three texts one after the other, each with its NUL.
  const std::string_view relative = maker.relative;
  char* at = maker.store->take(relative.size() + hash.size() + (date ? date->size() + 3 : 2));
  r.texts = at;
  r.relativeSize = static_cast<std::uint32_t>(relative.size());
  r.hashSize = static_cast<std::uint32_t>(hash.size());
  for (std::string_view t : {relative, hash, date.value_or(std::string_view())}) {
    if (!t.empty()) std::memcpy(at, t.data(), t.size());
    at[t.size()] = '\0';
    at += t.size() + 1;
  }
  if (date) r.hashedAtSize = static_cast<std::uint32_t>(date->size());
  // A verification that found the file changed is written with the hash it found and
  // action="failed"; with several hashes in the block, any that failed makes the block a failure.
  for (std::size_t k = kSlotHashes; k < kSlotCount; ++k)
    if (slots[k].closed && tag_attribute(slots[k].tag, "action=\"") == std::string_view("failed")) r.failed = true;
  if (r.failed) r.failedList = maker.list->number;
  r.text = maker.store;
  return r;
}

}  // namespace

std::size_t scan_blocks(std::string_view text, bool last, bool v2, RecordMaker& maker, std::vector<MhlRecord>& out) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  Slots slots{};
  bool in_block = false;
  const char* block = nullptr;  // the "<" of the open block
  const char* at = begin;
  // Where to go on from when the text ends before what began at `lt` does.
  const auto cut_short = [&](const char* lt) {
    if (last) return text.size();
    return static_cast<std::size_t>((in_block ? block : lt) - begin);
  };
  while (at < end) {
    const char* lt = static_cast<const char*>(std::memchr(at, '<', static_cast<std::size_t>(end - at)));
    if (lt == nullptr) break;
    const char* p = lt + 1;
    if (p < end && *p == '/') {
      const char* name = p + 1;
      const char* gt = name;
      while (gt < end && *gt != '>') ++gt;
      if (gt == end) return cut_short(lt);
      const std::string_view closing(name, static_cast<std::size_t>(gt - name));
      if (in_block) {
        if (closing == "hash") {
          in_block = false;
          ++maker.blocks;
          if (auto r = record_of(slots, v2, maker)) out.push_back(std::move(*r));
        } else if (int k = slot_of(closing); k >= 0 && slots[k].open && !slots[k].closed) {
          slots[k].text = std::string_view(slots[k].content, static_cast<std::size_t>(lt - slots[k].content));
          slots[k].closed = true;
        }
      }
      at = gt + 1;
      continue;
    }
    const char* name_end = p;
    while (name_end < end && *name_end != ' ' && *name_end != '\t' && *name_end != '\n' && *name_end != '\r' &&
           *name_end != '/' && *name_end != '>' && *name_end != '<')
      ++name_end;
    if (name_end == end) return cut_short(lt);
    const std::string_view name(p, static_cast<std::size_t>(name_end - p));
    at = name_end;
    if (name == "hash") {
      if (!in_block && (*name_end == '>' || *name_end == ' ')) {
        in_block = true;
        block = lt;
        slots = Slots{};
      }
      continue;
    }
    if (!in_block) continue;
    const int k = slot_of(name);
    if (k < 0 || slots[k].open) continue;
    const char* gt = static_cast<const char*>(std::memchr(name_end, '>', static_cast<std::size_t>(end - name_end)));
    if (gt == nullptr) return cut_short(lt);
    slots[k].open = true;
    slots[k].tag = std::string_view(lt, static_cast<std::size_t>(gt - lt));
    slots[k].content = gt + 1;
    at = gt + 1;
  }
  return in_block && !last ? static_cast<std::size_t>(block - begin) : text.size();
}

}  // namespace mk::mhl_reading
