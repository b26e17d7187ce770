#pragma once
// Reading back the ASC MHL hash lists (v2 manifests and v1 .mhl files) that an offload left
// in, below or just above the folders being scanned, and comparing what they record with the
// files on disk. Only reads: nothing is created, changed or deleted.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/answer_stream.h"

namespace mk {

// Where one read keeps its records' texts, and the lists they come from.
class MhlText;
struct MhlList;

// One listed file. A list of a hundred thousand files gives as many records, so a record holds
// little of its own: its texts are kept once per read in `text`, which every copy of a record
// shares, so a record stays whole for as long as any copy of it lives, whatever became of the
// read, the other records or the list. The texts are read through the functions.
struct MhlRecord {
  std::string path() const;  // full path on this computer, as text
  std::string_view algorithm() const;  // "xxh64", "md5", …
  std::string_view hash() const;       // as written, trimmed
  std::optional<std::string_view> hashedAt() const;
  std::string_view tool() const;  // "<name> <version>", or empty
  std::string_view mhlFile() const;

  std::optional<std::uint64_t> size;  // as the list recorded it; none when absent or not a plain number

  // What the functions read: the list, and in `text` the listed path below the list's root,
  // the hash and the hash date one after the other, each followed by a NUL.
  std::shared_ptr<const MhlText> text;
  const MhlList* list = nullptr;
  const char* texts = nullptr;
  std::uint32_t relativeSize = 0;
  std::uint32_t hashSize = 0;
  std::uint32_t hashedAtSize = kNoHashDate;
  // The list whose newest word on the file is a failed verification (its number among the
  // read's lists), or kNoList. A failure never stands as the file's record while an earlier
  // list vouches for it: that record is kept, and this names the list that says it no longer
  // holds.
  std::uint32_t failedList = kNoList;
  std::uint8_t algorithmIndex = 0;
  static constexpr std::uint32_t kNoHashDate = 0xFFFFFFFF;
  static constexpr std::uint32_t kNoList = 0xFFFFFFFF;

  bool exists = false;
  std::optional<bool> sizeMatches;  // none when `size` is none or the file isn't there

  // The block recorded a verification that failed (a hash written with action="failed"): the
  // file didn't match what an earlier generation vouched for.
  bool failed = false;
  // The sentence the page shows for `failedList`, or none; the answer's last key "failure",
  // there only when it is some.
  std::optional<std::string> failure() const;
};
void to_json(nlohmann::ordered_json& j, const MhlRecord& r);

// The records as the page receives them: the list of their to_json values. A list of a
// million files is written straight into one buffer of its exact size rather than built as a
// tree of a million objects (which took twenty times the list's size), and the records are let
// go of as it is written, so reading a list back takes memory of a small multiple of the list.
nlohmann::ordered_json mhl_records_answer(std::vector<MhlRecord> records);
// The same text written into `stream` a megabyte at a time while the records are let go of,
// so it is never held whole: reading a list back then takes little more than its records.
// Stops writing once the stream's receiver has gone. The call's own thread.
void send_mhl_records(std::vector<MhlRecord> records, AnswerStream& stream);

// A hash list and the folder its relative paths are resolved against.
struct MhlCandidate {
  std::filesystem::path list;
  std::filesystem::path root;
};

// Every record of the hash lists found for `targets`, one per listed file (a newer
// generation wins, except that a failed verification never replaces an earlier good record:
// it is carried on that record as its `failure`), sorted by path. Folders, lists and entries that cannot be read are left
// out; so is every listed path that is absolute or leaves the list's root. Never fails.
// Safe for concurrent use by multiple threads: no shared state.
std::vector<MhlRecord> read_mhl_hashlist(const std::vector<std::string>& targets);

// Appends the hash lists under `folder` (its "ascmhl" folders and loose .mhl files), going
// `depth` folders further down; hidden entries and anything inside "ascmhl" are not walked.
void find_ascmhl_folders(const std::filesystem::path& folder, std::uint32_t depth, std::vector<MhlCandidate>& found);

// The records of the one list `c`, in block order: the list read `piece` bytes at a time or
// more (the scan reads 512 KiB), which changes nothing in what it gives. Nothing when the list
// can't be read, is over the size limit or isn't UTF-8. Never fails.
std::vector<MhlRecord> read_mhl_list(const MhlCandidate& c, std::size_t piece);

// The records `text` gives as a list file read `piece` bytes at a time does (read_mhl_list).
std::vector<MhlRecord> read_mhl_pieces(std::string_view text, const std::filesystem::path& root,
                                       const std::string& mhl_file, std::size_t piece);

// The records one hash list's text gives against `root`, in block order.
std::vector<MhlRecord> read_mhl_text(std::string_view text, const std::filesystem::path& root,
                                     const std::string& mhl_file);

// The trimmed content of the first element `name`, or none. Plain text search: no comments,
// CDATA or namespace prefixes.
std::optional<std::string_view> mhl_element_text(std::string_view text, std::string_view name);
// The double-quoted value of `attribute` in the first start tag of `element`, as written.
std::optional<std::string_view> mhl_attribute(std::string_view text, std::string_view element,
                                              std::string_view attribute);
// The five predefined entities and numeric character references (&#NN; &#xHH;) decoded in
// one pass, so a text escaped twice comes out escaped once. A reference to a code point XML
// cannot carry (0, a surrogate, beyond U+10FFFF) is left as written.
std::string decode_xml_entities(std::string_view text);

}  // namespace mk
