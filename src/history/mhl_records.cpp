#include "history/mhl_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/compact_json.h"
#include "common/json.h"
#include "common/text.h"
#include "common/text_files.h"

namespace mk {

namespace fs = std::filesystem;

// One list as its records see it: what its paths are put after (its root and a separator)
// as the system names it and as shown, and what it says of itself.
struct MhlList {
  std::string prefix;
  std::string shownPrefix;  // as UTF-8
  std::string mhlFile;
  std::string tool;
  std::uint32_t rootId = 0;  // the same for every list with the same prefix
  std::uint32_t number = 0;  // its place among the read's lists
};

// Text kept in blocks that never move, so a record's texts stay where they are while the
// store lives: one allocation per block instead of four per record. The lists are kept in a
// deque for the same reason.
class MhlText {
 public:
  // Room for `n` bytes, all in one block.
  char* take(std::size_t n) {
    if (n > room_) {
      const std::size_t size = std::max(kBlock, n);
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      next_ = blocks_.back().get();
      room_ = size;
    }
    char* const at = next_;
    next_ += n;
    room_ -= n;
    return at;
  }

  const MhlList& list(std::uint32_t number) const { return lists_[number]; }

  // A new list whose paths go below `root` (a path without trailing separators, or "/").
  MhlList& add_list(std::string_view root, std::string mhl_file) {
    MhlList& list = lists_.emplace_back();
    list.prefix.assign(root);
    if (list.prefix.empty() || list.prefix.back() != '/') list.prefix += '/';
    list.shownPrefix = lossy_utf8(list.prefix);
    list.mhlFile = std::move(mhl_file);
    list.number = static_cast<std::uint32_t>(lists_.size() - 1);
    list.rootId = list.number;
    for (const MhlList& other : lists_)
      if (other.prefix == list.prefix) {
        list.rootId = other.rootId;
        break;
      }
    return list;
  }

 private:
  static constexpr std::size_t kBlock = 1024 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t room_ = 0;
  std::deque<MhlList> lists_;
};

namespace {

// Lists bigger than this are somebody else's problem: reading one whole would take the
// memory the scan needs for pictures.
constexpr std::uint64_t kHashListLimit = 256ull * 1024 * 1024;
// What a list file is read in: big enough that a list of tens of megabytes takes few reads.
constexpr std::size_t kPiece = 512 * 1024;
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
  // A character beyond ASCII begins and ends with a byte of 0x80 or more: any other byte
  // answers alone, as it does for nearly every text a list holds.
  const auto edge = static_cast<unsigned char>(back ? s.back() : s.front());
  if (edge < 0x80) return ascii_space(edge) ? 1 : 0;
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

std::string_view relative_of(const MhlRecord& r) { return {r.texts, r.relativeSize}; }

// Compares `a1` followed by `a2` with `b1` followed by `b2`, as std::string would.
int compare_joined(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2) {
  for (;;) {
    if (a1.empty()) {
      if (a2.empty()) return b1.empty() && b2.empty() ? 0 : -1;
      a1 = std::exchange(a2, {});
      continue;
    }
    if (b1.empty()) {
      if (b2.empty()) return 1;
      b1 = std::exchange(b2, {});
      continue;
    }
    const std::size_t n = std::min(a1.size(), b1.size());
    if (const int c = a1.substr(0, n).compare(b1.substr(0, n))) return c;
    a1.remove_prefix(n);
    b1.remove_prefix(n);
  }
}

// The order of two records' full paths, as the system names them.
int compare_paths(const MhlRecord& a, const MhlRecord& b) {
  if (a.list->rootId == b.list->rootId) return relative_of(a).compare(relative_of(b));
  return compare_joined(a.list->prefix, relative_of(a), b.list->prefix, relative_of(b));
}

// Looks listed files up on disk, one fstatat each against an open handle of its folder.
// Records come mostly folder by folder, so a few recent folders are kept open; a folder
// that isn't there answers for all its files without a call per file. Links are followed,
// as a plain stat would.
class FileLookup {
 public:
  FileLookup() = default;
  FileLookup(const FileLookup&) = delete;
  FileLookup& operator=(const FileLookup&) = delete;
  ~FileLookup() {
    for (Folder& f : folders_)
      if (f.fd >= 0) ::close(f.fd);
  }

  void fill(MhlRecord& r) {
    full_.assign(r.list->prefix);
    full_.append(relative_of(r));
    const std::string_view full = full_;
    struct stat st {};
    bool found = false;
    const std::size_t slash = full.rfind('/');
    if (slash == std::string::npos) {
      found = ::stat(full.data(), &st) == 0;
    } else {
      const int fd = folder_fd(full.substr(0, slash == 0 ? 1 : slash));
      if (fd >= 0) found = ::fstatat(fd, full.data() + slash + 1, &st, 0) == 0;
      else if (fd == kLookUpWhole) found = ::stat(full.data(), &st) == 0;
    }
    r.exists = found && S_ISREG(st.st_mode);
    r.sizeMatches = std::nullopt;
    if (r.exists && r.size) r.sizeMatches = static_cast<std::uint64_t>(st.st_size) == *r.size;
  }

 private:
  static constexpr int kAbsent = -1;       // the folder isn't there (or isn't a folder)
  static constexpr int kLookUpWhole = -2;  // it couldn't be opened for another reason
  struct Folder {
    std::string path;
    int fd = kAbsent;
    std::uint64_t used = 0;
  };

  int folder_fd(std::string_view folder) {
    ++clock_;
    for (Folder& f : folders_)
      if (f.used != 0 && f.path == folder) {
        f.used = clock_;
        return f.fd;
      }
    Folder* slot = &folders_[0];
    for (Folder& f : folders_)
      if (f.used < slot->used) slot = &f;
    if (slot->fd >= 0) ::close(slot->fd);
    slot->path.assign(folder);
    // A held folder handle for fstatat, which is why the lookups are not a platform call per file.
    slot->fd = ::open(slot->path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (slot->fd < 0) slot->fd = (errno == ENOENT || errno == ENOTDIR) ? kAbsent : kLookUpWhole;
    slot->used = clock_;
    return slot->fd;
  }

  std::array<Folder, 8> folders_{};
  std::uint64_t clock_ = 0;
  std::string full_;  // the path being looked up, NUL-terminated
};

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

// What a block's record is made with: the store its texts go to, and room for the decoded
// and the full path, reused from block to block.
struct RecordMaker {
  std::shared_ptr<MhlText> store;
  const MhlList* list = nullptr;  // the list being read
  std::string decoded;
  std::string relative;
  std::uint64_t blocks = 0;  // blocks closed so far, whatever they gave
};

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

// Every block's record in block order, in one forward pass over the text: each "<" is
// looked at once, blocks run from "<hash>" (or "<hash …>") to the next "</hash>", and inside
// one only the first element of each wanted name counts. Answers where a later pass must
// start again once more text has come: the text's end when nothing in it is left open, else
// the "<" of the block or tag the text ends inside of. With `last` (the text is all there is)
// whatever is left open gives nothing and the answer is the text's end. Outside a block the
// pass keeps nothing from before, and a block is read again from its start, so a list read in
// pieces gives what it gives read whole, wherever the pieces end.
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

// `root` as text without trailing separators ("/" stays "/").
std::string root_text(const fs::path& root) {
  std::string r = root.native();
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

// Of the `n` records one file has, oldest first (`at(i)` gives the i-th), the one that stands:
// the newest that isn't a failed verification, carrying the newest failure that came after
// it; the newest failure itself when no list ever vouched for the file. A failure that a later
// generation verified again no longer counts.
template <typename At>
std::size_t newest_standing(std::size_t n, At at) {
  std::size_t chosen = n - 1;
  while (chosen > 0 && at(chosen).failed) --chosen;
  if (at(chosen).failed) return n - 1;
  if (chosen + 1 < n) at(chosen).failedList = at(n - 1).failedList;
  return chosen;
}

// Every record's file looked up on disk. A long list is shared among a few threads, each
// taking a run of neighbours: on a drive where each look-up waits for the device or the
// network, they wait together.
void look_up_files(std::vector<MhlRecord>& records) {
  constexpr std::size_t kPerThread = 4096;
  const auto run = [&records](std::size_t from, std::size_t to) {
    FileLookup lookup;
    for (std::size_t k = from; k < to; ++k) lookup.fill(records[k]);
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min({std::size_t{4}, cores, std::max<std::size_t>(1, records.size() / kPerThread)});
  const std::size_t per = records.size() / threads;
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    const std::size_t from = t * per, to = t + 1 == threads ? records.size() : from + per;
    try {
      helpers.emplace_back(run, from, to);
    } catch (const std::system_error&) {
      run(from, to);  // no thread to be had: this one does it
    }
  }
  run(0, per);
}

// Room for the records of a list of `bytes` besides those `records` holds, so that they
// are not moved while it is read: the blocks tools write take well over a hundred bytes
// each (smaller ones only make the vector grow), and capacity never filled costs no memory.
void reserve_for(std::vector<MhlRecord>& records, std::size_t bytes) {
  const std::size_t wanted = records.size() + bytes / 100 + 16;
  if (wanted <= records.capacity()) return;
  records.reserve(std::max(wanted, 2 * records.capacity()));
  // Tens of megabytes of records are cheaper taken in large pages where the system offers
  // them: each small page is a fault of its own the first time it is written.
  const auto from = reinterpret_cast<std::uintptr_t>(records.data() + records.size());
  const auto to = reinterpret_cast<std::uintptr_t>(records.data() + records.capacity());
  constexpr std::uintptr_t kLarge = 2 * 1024 * 1024;
  const std::uintptr_t first = (from + kLarge - 1) & ~(kLarge - 1), last = to & ~(kLarge - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// What a list says of itself (whether it is version 2, which tool wrote it), found in its
// text given a piece at a time as is_version2 and creator_tool find it in the whole text. The
// words sought may run across pieces; an element is held from its start until it is whole.
class ListFacts {
 public:
  void add(std::string_view piece) {
    // Only the words that run across the last piece's end are looked for in a copy: the tail
    // of the text before and the start of this piece.
    boundary_.assign(tail_);
    boundary_.append(piece.substr(0, std::min(piece.size(), kTail)));
    if (!marker_) marker_ = find(piece, kMarker).has_value();
    follow(hashlist_, piece, "<hashlist");
    if (hashlist_.held && !hashlist_.done) {
      // mhl_attribute's reading: the first start tag, up to its first ">".
      const std::size_t gt = hashlist_.text.find('>', std::max<std::size_t>(9, hashlist_.searched));
      hashlist_.searched = hashlist_.text.size();
      if (gt != std::string::npos) {
        hashlist_.done = true;
        hashlist_v2_ = is_version2(std::string_view(hashlist_.text).substr(0, gt + 1));
      }
    }
    follow(creator_, piece, "<creatorinfo");
    if (creator_.held && !creator_.done) decide_tool();
    if (piece.size() >= kTail) {
      tail_.assign(piece.substr(piece.size() - kTail));
    } else {
      tail_.append(piece);
      if (tail_.size() > kTail) tail_.erase(0, tail_.size() - kTail);
    }
  }

  // Once true, true for good; false may still turn true with a later piece.
  bool version2() const { return marker_ || hashlist_v2_; }
  // After the last piece.
  std::string tool() const { return creator_.done ? tool_ : std::string(); }

 private:
  static constexpr std::string_view kMarker = "urn:ASC:MHL:v2";
  static constexpr std::size_t kTail = 16;  // longer than any word sought
  struct Held {
    bool held = false, done = false;
    std::string text;  // from the element's "<" on
    std::size_t searched = 0;
  };

  // Where the first `word` of the text before and `piece` begins that wasn't found before:
  // as an offset into the tail (negative, from its end) or into `piece`.
  std::optional<std::ptrdiff_t> find(std::string_view piece, std::string_view word) const {
    const std::size_t across = std::string_view(boundary_).find(word);
    if (across != std::string_view::npos && across < tail_.size())
      return static_cast<std::ptrdiff_t>(across) - static_cast<std::ptrdiff_t>(tail_.size());
    const std::size_t at = piece.find(word);
    if (at == std::string_view::npos) return std::nullopt;
    return static_cast<std::ptrdiff_t>(at);
  }

  // Starts holding `h` at the first `open` in the text, and keeps adding to it.
  void follow(Held& h, std::string_view piece, std::string_view open) const {
    if (h.done) return;
    if (h.held) {
      h.text.append(piece);
    } else if (const auto at = find(piece, open)) {
      h.held = true;
      if (*at < 0) {
        h.text.assign(std::string_view(tail_).substr(tail_.size() - static_cast<std::size_t>(-*at)));
        h.text.append(piece);
      } else {
        h.text.assign(piece.substr(static_cast<std::size_t>(*at)));
      }
    }
  }

  // mhl_element_text's reading of the first "<creatorinfo": refused at a character other than
  // white space, "/" or ">" after the name, found once its end tag is there.
  void decide_tool() {
    constexpr std::size_t kName = 12;
    const std::string& t = creator_.text;
    if (t.size() <= kName) return;
    const char c = t[kName];
    if (c != '\t' && c != '\n' && c != '\r' && c != ' ' && c != '/' && c != '>') {
      creator_.done = true;
      return;
    }
    const std::size_t gt = t.find('>', kName);
    if (gt == std::string::npos) return;
    constexpr std::string_view kClose = "</creatorinfo>";
    const std::size_t from = std::max(gt + 1, creator_.searched > kClose.size() ? creator_.searched - kClose.size() : 0);
    creator_.searched = t.size();
    if (t.find(kClose, from) == std::string::npos) return;
    creator_.done = true;
    tool_ = creator_tool(t);
  }

  std::string boundary_, tail_;
  bool marker_ = false, hashlist_v2_ = false;
  Held hashlist_, creator_;
  std::string tool_;
};

// Whether a text given a piece at a time is UTF-8 as a whole: a character cut by the end of a
// piece is checked with the next one.
class Utf8Pieces {
 public:
  bool add(std::string_view piece) {
    if (!held_.empty()) {
      // Complete the character the last piece cut, and check it alone.
      const std::size_t need = sequence_length(static_cast<unsigned char>(held_[0]));
      const std::size_t take = std::min(piece.size(), need - held_.size());
      held_.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (held_.size() < need) return true;
      if (!is_valid_utf8(held_)) return false;
      held_.clear();
    }
    // The last character's lead byte lies at most three bytes back.
    std::size_t whole = piece.size();
    for (std::size_t back = 1; back <= std::min<std::size_t>(4, piece.size()); ++back) {
      const auto c = static_cast<unsigned char>(piece[piece.size() - back]);
      if ((c & 0xC0) == 0x80) continue;
      if (sequence_length(c) > back) whole = piece.size() - back;
      break;
    }
    held_.assign(piece.substr(whole));
    return is_valid_utf8(piece.substr(0, whole));
  }
  // After the last piece: nothing left cut short.
  bool whole() const { return held_.empty(); }

 private:
  // The length a sequence with this lead byte claims; 1 for a byte that leads none, which
  // is_valid_utf8 then refuses.
  static std::size_t sequence_length(unsigned char c) {
    return c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  }
  std::string held_;  // the start of a character the last piece cut
};

// Where a list's bytes come from: `read` answers as ::read does (0 at the end, negative on a
// failure), `rewind` goes back to the list's first byte.
struct ListSource {
  std::function<ssize_t(char*, std::size_t)> read;
  std::function<bool()> rewind;
};

// Reads one list from `source`, `piece` bytes at a time or more, into `buffer` and appends its
// records to `all`: a list of a hundred thousand files is tens of megabytes, and holding it
// whole costs more in fresh memory than reading it does. What a piece leaves open (a block, a
// tag) is kept for the next, so the list gives what it gives read whole. A list that can't be
// read whole, is bigger than the limit or isn't UTF-8 gives nothing. `list` is the list's own.
void read_list(const ListSource& source, std::size_t piece, MhlList& list, std::string& buffer, RecordMaker& maker,
               std::vector<MhlRecord>& all) {
  const std::size_t first = all.size();
  maker.list = &list;
  const auto give_up = [&] { all.erase(all.begin() + static_cast<std::ptrdiff_t>(first), all.end()); };
  piece = std::max<std::size_t>(1, piece);
  // Whether the list is version 2 is known for sure only at its end (a late namespace makes
  // it so); until then its blocks are read by what was seen so far. Should that turn out
  // wrong for a block already read, the list is read again from its start.
  bool v2 = false;
  for (bool again = true; again;) {
    again = false;
    give_up();
    if (!source.rewind()) return;
    ListFacts facts;
    Utf8Pieces utf8;
    std::uint64_t total = 0;
    const std::uint64_t blocks_before = maker.blocks;
    buffer.clear();
    for (bool end_of_file = false; !end_of_file;) {
      const std::size_t room = std::max(piece, buffer.size());
      const std::size_t held = buffer.size();
      buffer.resize(held + room);
      const ssize_t n = source.read(buffer.data() + held, room);
      if (n < 0) return give_up();
      buffer.resize(held + static_cast<std::size_t>(n));
      total += static_cast<std::uint64_t>(n);
      if (total > kHashListLimit) return give_up();
      end_of_file = n == 0;
      const std::string_view fresh(buffer.data() + held, static_cast<std::size_t>(n));
      if (!utf8.add(fresh) || (end_of_file && !utf8.whole())) return give_up();
      facts.add(fresh);
      if (facts.version2() && !v2) {
        v2 = true;
        if (maker.blocks != blocks_before) {
          again = true;
          break;
        }
      }
      buffer.erase(0, scan_blocks(buffer, end_of_file, v2, maker, all));
    }
    if (!again) list.tool = facts.tool();
  }
}

// The list file of `c` read as read_list reads it.
void read_list_file(const MhlCandidate& c, std::size_t piece, std::string& buffer, RecordMaker& maker,
                    std::vector<MhlRecord>& all) {
  // Read here, not with read_regular_file, because it goes a piece at a time (see above).
  // O_NONBLOCK: a FIFO posing as a list must not wait for a writer.
  const int fd = ::open(c.list.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kHashListLimit) return;
  MhlList& list = maker.store->add_list(root_text(c.root), lossy_utf8(c.list.native()));
  reserve_for(all, static_cast<std::size_t>(st.st_size));
  const ListSource source{[fd](char* into, std::size_t n) {
                            ssize_t got;
                            do got = ::read(fd, into, n);
                            while (got < 0 && errno == EINTR);
                            return got;
                          },
                          [fd] { return ::lseek(fd, 0, SEEK_SET) == 0; }};
  read_list(source, piece, list, buffer, maker, all);
}

}  // namespace

std::string MhlRecord::path() const {
  if (list == nullptr) return {};
  std::string p;
  p.reserve(list->shownPrefix.size() + relativeSize);
  p = list->shownPrefix;
  p.append(relative_of(*this));
  return p;
}

std::string_view MhlRecord::algorithm() const { return texts ? kHashNames[algorithmIndex] : std::string_view(); }

std::string_view MhlRecord::hash() const { return texts ? std::string_view(texts + relativeSize + 1, hashSize) : std::string_view(); }

std::optional<std::string_view> MhlRecord::hashedAt() const {
  if (texts == nullptr || hashedAtSize == kNoHashDate) return std::nullopt;
  return std::string_view(texts + relativeSize + 1 + hashSize + 1, hashedAtSize);
}

std::string_view MhlRecord::tool() const { return list ? std::string_view(list->tool) : std::string_view(); }

std::string_view MhlRecord::mhlFile() const { return list ? std::string_view(list->mhlFile) : std::string_view(); }

std::optional<std::string> MhlRecord::failure() const {
  if (failedList == kNoList || text == nullptr) return std::nullopt;
  const std::string_view file = text->list(failedList).mhlFile;
  const std::string_view name = file.substr(file.rfind('/') + 1);
  // Generations are named by their zero-padded number ("0002_A002R2EC_….mhl").
  std::size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  std::uint64_t generation = 0;
  if (digits != 0 && std::from_chars(name.data(), name.data() + digits, generation).ec == std::errc())
    return fmt::format("The hash list {} (generation {}) records that this file failed its verification.", name,
                       generation);
  return fmt::format("The hash list {} records that this file failed its verification.", name);
}

void to_json(nlohmann::ordered_json& j, const MhlRecord& r) {
  j = nlohmann::ordered_json::object();
  j["path"] = r.path();
  j["size"] = r.size;
  j["algorithm"] = r.algorithm();
  j["hash"] = r.hash();
  j["hashedAt"] = r.hashedAt();
  j["tool"] = r.tool();
  j["mhlFile"] = r.mhlFile();
  j["exists"] = r.exists;
  j["sizeMatches"] = r.sizeMatches;
  // Only on the records it speaks of: a million files read back without a failure don't each
  // carry a null for it.
  if (auto failure = r.failure()) j["failure"] = std::move(*failure);
}

namespace {

// The answer's text, counted (with no buffer) or appended to a buffer with room for it taken
// beforehand, byte for byte as compact_json writes the records' to_json values. `good` turns
// false at a text that isn't UTF-8, which the library's replacement rules then write instead.
class AnswerText {
 public:
  explicit AnswerText(std::vector<std::uint8_t>* out) : out_(out) {}
  std::size_t size() const { return n_; }
  bool good() const { return good_; }

  void raw(std::string_view s) {
    if (out_ != nullptr) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
      out_->insert(out_->end(), bytes, bytes + s.size());
    }
    n_ += s.size();
  }
  // The pieces one after the other, as one JSON string.
  void string(std::initializer_list<std::string_view> pieces) {
    raw("\"");
    for (std::string_view s : pieces) escaped(s);
    raw("\"");
  }
  void optional_string(std::optional<std::string_view> s) {
    if (s) string({*s});
    else raw("null");
  }
  void number(std::uint64_t v) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    raw(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }

 private:
  void escaped(std::string_view s) {
    if (!json_escaped_pieces(s, [this](std::string_view piece) { raw(piece); })) good_ = false;
  }

  std::vector<std::uint8_t>* out_;
  std::size_t n_ = 0;
  bool good_ = true;
};

// One record's object, with no separator.
void write_record(AnswerText& t, const MhlRecord& r) {
  t.raw("{\"path\":");
  if (r.list != nullptr) t.string({r.list->shownPrefix, relative_of(r)});
  else t.string({});
  t.raw(",\"size\":");
  if (r.size) t.number(*r.size);
  else t.raw("null");
  t.raw(",\"algorithm\":");
  t.string({r.algorithm()});
  t.raw(",\"hash\":");
  t.string({r.hash()});
  t.raw(",\"hashedAt\":");
  t.optional_string(r.hashedAt());
  t.raw(",\"tool\":");
  t.string({r.tool()});
  t.raw(",\"mhlFile\":");
  t.string({r.mhlFile()});
  t.raw(r.exists ? ",\"exists\":true,\"sizeMatches\":" : ",\"exists\":false,\"sizeMatches\":");
  t.raw(!r.sizeMatches ? "null" : *r.sizeMatches ? "true" : "false");
  if (const std::optional<std::string> failure = r.failure()) {
    t.raw(",\"failure\":");
    t.string({*failure});
  }
  t.raw("}");
}

}  // namespace

nlohmann::ordered_json mhl_records_answer(std::vector<MhlRecord> records) {
  AnswerText count(nullptr);
  count.raw("[");
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (k != 0) count.raw(",");
    write_record(count, records[k]);
  }
  count.raw("]");
  if (!count.good()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const MhlRecord& r : records) list.push_back(r);
    return list;
  }
  // Room for the whole text taken at once but filled as it is written, while each record is
  // let go of once written and the records' room given back each time it is half empty: a
  // million records and their whole answer never lie in memory at once (taking it zeroed, or
  // writing it after the records, cost a third more than the list's four times). The records
  // are turned around so that the first to write is the last in the vector.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(count.size());
  AnswerText text(&bytes);
  std::reverse(records.begin(), records.end());
  text.raw("[");
  for (bool first = true; !records.empty(); first = false) {
    if (!first) text.raw(",");
    write_record(text, records.back());
    records.pop_back();
    if (records.capacity() > 4096 && records.size() < records.capacity() / 2) records.shrink_to_fit();
  }
  text.raw("]");
  return prewritten_json(std::move(bytes));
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
  reserve_for(records, text.size());
  RecordMaker maker{std::make_shared<MhlText>(), nullptr, {}, {}};
  MhlList& list = maker.store->add_list(root_text(root), mhl_file);
  list.tool = creator_tool(text);
  maker.list = &list;
  scan_blocks(text, true, is_version2(text), maker, records);
  FileLookup lookup;
  for (MhlRecord& r : records) lookup.fill(r);
  return records;
}

std::vector<MhlRecord> read_mhl_list(const MhlCandidate& c, std::size_t piece) {
  std::vector<MhlRecord> records;
  std::string buffer;
  RecordMaker maker{std::make_shared<MhlText>(), nullptr, {}, {}};
  read_list_file(c, piece, buffer, maker, records);
  FileLookup lookup;
  for (MhlRecord& r : records) lookup.fill(r);
  return records;
}

std::vector<MhlRecord> read_mhl_pieces(std::string_view text, const fs::path& root, const std::string& mhl_file,
                                       std::size_t piece) {
  std::vector<MhlRecord> records;
  reserve_for(records, text.size());
  std::string buffer;
  RecordMaker maker{std::make_shared<MhlText>(), nullptr, {}, {}};
  MhlList& list = maker.store->add_list(root_text(root), mhl_file);
  std::size_t at = 0;
  const ListSource source{[&](char* into, std::size_t n) {
                            n = std::min(n, text.size() - at);
                            if (n != 0) std::memcpy(into, text.data() + at, n);
                            at += n;
                            return static_cast<ssize_t>(n);
                          },
                          [&] {
                            at = 0;
                            return true;
                          }};
  read_list(source, piece, list, buffer, maker, records);
  FileLookup lookup;
  for (MhlRecord& r : records) lookup.fill(r);
  return records;
}

void find_ascmhl_folders(const fs::path& folder, std::uint32_t depth, std::vector<MhlCandidate>& found) {
  // Read with the system's own listing: a destination folder may hold a hundred thousand
  // files, and the listing tells most of them apart from folders without a call each
  // (folder_entry_names gives names only).
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  const int dir_fd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name.empty() || name.front() == '.') continue;
    bool is_folder = e->d_type == DT_DIR;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {  // links are followed
      struct stat st {};
      is_folder = ::fstatat(dir_fd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_folder) {
      if (name == "ascmhl") add_ascmhl_lists(folder / name, folder, found);
      else if (depth != 0) find_ascmhl_folders(folder / name, depth - 1, found);
    } else if (has_mhl_extension(name)) {
      found.push_back({folder / name, folder});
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
  std::string buffer;
  RecordMaker maker{std::make_shared<MhlText>(), nullptr, {}, {}};
  for (const MhlCandidate& c : candidates) {
    read_list_file(c, kPiece, buffer, maker, all);
  }
  // One record per path: a stable sort keeps reading order among equal paths, so the last
  // of each run is the newest generation's (or a list's later block) and the one kept,
  // unless it is a failed verification (see newest_standing).
  // Indices are sorted, so each record is moved once; a single list written in path order
  // needs no sort at all.
  std::vector<std::uint32_t> order(all.size());
  for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  const auto by_path = [&all](std::uint32_t a, std::uint32_t b) { return compare_paths(all[a], all[b]) < 0; };
  std::vector<MhlRecord> out;
  if (std::is_sorted(order.begin(), order.end(), by_path)) {
    // Already in order: the duplicates are dropped in place, with no second copy.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < all.size();) {
      std::size_t end = k + 1;
      while (end < all.size() && compare_paths(all[end], all[k]) == 0) ++end;
      const std::size_t chosen = newest_standing(end - k, [&](std::size_t i) -> MhlRecord& { return all[k + i]; });
      if (kept != k + chosen) all[kept] = std::move(all[k + chosen]);
      ++kept;
      k = end;
    }
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(kept), all.end());
    out = std::move(all);
  } else {
    std::stable_sort(order.begin(), order.end(), by_path);
    out.reserve(order.size());
    for (std::size_t k = 0; k < order.size();) {
      std::size_t end = k + 1;
      while (end < order.size() && compare_paths(all[order[end]], all[order[k]]) == 0) ++end;
      const std::size_t chosen = newest_standing(end - k, [&](std::size_t i) -> MhlRecord& { return all[order[k + i]]; });
      out.push_back(std::move(all[order[k + chosen]]));
      k = end;
    }
  }
  // Each file is looked up once, however many generations name it, and in path order, so
  // the files of one folder come together.
  look_up_files(out);
  return out;
}

}  // namespace mk
