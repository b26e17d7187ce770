#pragma once
// What the files that read the hash lists share: where a read keeps its records' texts and
// lists, the hash names, and the steps each file does for the others (the list's text rules,
// its blocks, the look-ups on disk). Only for src/history's hash-list reading.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "history/mhl_records.h"

namespace mk {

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

namespace mhl_reading {

// The hash elements in the order they are preferred when a block holds several.
constexpr std::array<std::string_view, 12> kHashNames = {
    "xxh64", "xxh3", "xxh128", "c4", "md5", "sha1", "xxhash64be", "xxhash64", "xxhash", "sha256", "null", "crc32"};

inline std::string_view relative_of(const MhlRecord& r) { return {r.texts, r.relativeSize}; }

// What a block's record is made with: the store its texts go to, and room for the decoded
// and the full path, reused from block to block.
struct RecordMaker {
  std::shared_ptr<MhlText> store;
  const MhlList* list = nullptr;  // the list being read
  std::string decoded;
  std::string relative;
  std::uint64_t blocks = 0;  // blocks closed so far, whatever they gave
};

// The list's text rules (mhl_xml_text.cpp).
// `s` without the Unicode white space at either end.
std::string_view trim_unicode(std::string_view s);
// A name ending in ".mhl" (ASCII case ignored) that is more than the ending.
bool has_mhl_extension(std::string_view name);
// Only a plain decimal number, as a list writes a size; " 12", "-1" or "12 " are not sizes.
std::optional<std::uint64_t> plain_size(std::string_view s);
// "<name> <version>" of the list's creatorinfo tool, or empty.
std::string creator_tool(std::string_view text);
// Whether a list's text says it is version 2.
bool is_version2(std::string_view text);

// The blocks of a list (mhl_blocks.cpp).
// Every block's record in block order, in one forward pass over the text: each "<" is
// looked at once, blocks run from "<hash>" (or "<hash …>") to the next "</hash>", and inside
// one only the first element of each wanted name counts. Answers where a later pass must
// start again once more text has come: the text's end when nothing in it is left open, else
// the "<" of the block or tag the text ends inside of. With `last` (the text is all there is)
// whatever is left open gives nothing and the answer is the text's end. Outside a block the
// pass keeps nothing from before, and a block is read again from its start, so a list read in
// pieces gives what it gives read whole, wherever the pieces end.
std::size_t scan_blocks(std::string_view text, bool last, bool v2, RecordMaker& maker, std::vector<MhlRecord>& out);

// Reading list files (mhl_list_read.cpp).
// The "ascmhl" folder of `folder`, each of its lists a candidate with `folder` as root.
void add_ascmhl_lists(const std::filesystem::path& ascmhl, const std::filesystem::path& root,
                      std::vector<MhlCandidate>& found);
// Reads the list file of `c` a piece at a time into `buffer` and appends its records to
// `all`; a list that can't be read whole, is bigger than the limit or isn't UTF-8 gives
// nothing.
void read_list_file(const MhlCandidate& c, std::size_t piece, std::string& buffer, RecordMaker& maker,
                    std::vector<MhlRecord>& all);

// Looking the listed files up on disk (mhl_lookup.cpp).
// Looks listed files up on disk, one fstatat each against an open handle of its folder.
// Records come mostly folder by folder, so a few recent folders are kept open; a folder
// that isn't there answers for all its files without a call per file. Links are followed,
// as a plain stat would. One thread at a time.
class FileLookup {
 public:
  FileLookup() = default;
  FileLookup(const FileLookup&) = delete;
  FileLookup& operator=(const FileLookup&) = delete;
  ~FileLookup();

  // Sets the record's `exists` and `sizeMatches` from what is on disk now.
  void fill(MhlRecord& r);

 private:
  static constexpr int kAbsent = -1;       // the folder isn't there (or isn't a folder)
  static constexpr int kLookUpWhole = -2;  // it couldn't be opened for another reason
  struct Folder {
    std::string path;
    int fd = kAbsent;
    std::uint64_t used = 0;
  };

  int folder_fd(std::string_view folder);

  std::array<Folder, 8> folders_{};
  std::uint64_t clock_ = 0;
  std::string full_;  // the path being looked up, NUL-terminated
};

// Every record's file looked up on disk, a long list on a few threads.
void look_up_files(std::vector<MhlRecord>& records);

}  // namespace mhl_reading
}  // namespace mk
