// Reading hash-list files: finding them in and around the folders scanned, and reading each
// a piece at a time, its version, tool and UTF-8 checked across the pieces.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

#include "base/folder_path.h"
#include "common/text.h"
#include "common/text_files.h"
#include "history/mhl_reading.h"

namespace mk {

namespace fs = std::filesystem;

namespace mhl_reading {
namespace {

// Lists bigger than this are somebody else's problem: reading one whole would take the
// memory the scan needs for pictures.
constexpr std::uint64_t kHashListLimit = 256ull * 1024 * 1024;

// `root` as text without trailing separators ("/" stays "/").
std::string root_text(const fs::path& root) { return std::string(without_trailing_slashes(root.native())); }

// Room for the records of a list of `bytes` besides those `records` holds, so that they
// are not moved while it is read (a move holds them twice at once): a block takes more than
// 48 bytes (a short path and one hash already do; smaller ones only make the vector grow),
// and capacity never filled costs no memory.
void reserve_for(std::vector<MhlRecord>& records, std::size_t bytes) {
  const std::size_t wanted = records.size() + bytes / 48 + 16;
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

}  // namespace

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

}  // namespace mhl_reading

using namespace mhl_reading;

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

}  // namespace mk
