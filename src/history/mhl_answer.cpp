// What a record says, and the answer of a list of records as the page receives it, written
// straight into one buffer of its exact size.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>

#include <fmt/format.h>

#include "common/compact_json.h"
#include "common/json.h"
#include "history/mhl_reading.h"

namespace mk {

using mhl_reading::kHashNames;
using mhl_reading::relative_of;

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

// The answer's text, counted (with nowhere to go), appended to a buffer with room for it taken
// beforehand, or sent to a stream a piece at a time, byte for byte as compact_json writes the
// records' to_json values. `good` turns false at a text that isn't UTF-8, which the library's
// replacement rules then write instead; `gone` once the stream's receiver has gone.
class AnswerText {
 public:
  explicit AnswerText(std::vector<std::uint8_t>* out) : out_(out) {}
  // Sent `piece` bytes at a time.
  AnswerText(AnswerStream& stream, std::size_t piece) : out_(nullptr), stream_(&stream), piece_size_(piece) {
    piece_.reserve(piece);
  }
  std::size_t size() const { return n_; }
  bool good() const { return good_; }
  bool gone() const { return gone_; }

  void raw(std::string_view s) {
    if (out_ != nullptr) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
      out_->insert(out_->end(), bytes, bytes + s.size());
    } else if (stream_ != nullptr) {
      piece_.append(s);
      if (piece_.size() >= piece_size_) send();
    }
    n_ += s.size();
  }
  // Sends what the stream's piece holds.
  void send() {
    if (stream_ == nullptr || piece_.empty()) return;
    if (!gone_ && !stream_->write(piece_)) gone_ = true;
    piece_.clear();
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
  AnswerStream* stream_ = nullptr;
  std::size_t piece_size_ = 0;
  std::string piece_;
  std::size_t n_ = 0;
  bool good_ = true;
  bool gone_ = false;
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

// Whether every text of the records is UTF-8, so that their answer can be written straight
// from them (AnswerText, counting only); `size` takes the answer's length.
bool writable_straight(const std::vector<MhlRecord>& records, std::size_t& size) {
  AnswerText count(nullptr);
  count.raw("[");
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (k != 0) count.raw(",");
    write_record(count, records[k]);
  }
  count.raw("]");
  size = count.size();
  return count.good();
}

nlohmann::ordered_json records_tree(const std::vector<MhlRecord>& records) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const MhlRecord& r : records) list.push_back(r);
  return list;
}

// The records written into `text` as the list of their objects, each let go of once written
// and the records' room given back each time it is half empty: a million records and their
// whole answer never lie in memory at once. The records are turned around so that the first
// to write is the last in the vector.
void write_records(AnswerText& text, std::vector<MhlRecord> records) {
  std::reverse(records.begin(), records.end());
  text.raw("[");
  for (bool first = true; !records.empty(); first = false) {
    if (!first) text.raw(",");
    write_record(text, records.back());
    records.pop_back();
    if (records.capacity() > 4096 && records.size() < records.capacity() / 2) records.shrink_to_fit();
  }
  text.raw("]");
}

}  // namespace

nlohmann::ordered_json mhl_records_answer(std::vector<MhlRecord> records) {
  std::size_t size = 0;
  if (!writable_straight(records, size)) return records_tree(records);
  // Room for the whole text taken at once but filled as it is written (taking it zeroed, or
  // writing it after the records, cost a third more than the list's four times).
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size);
  AnswerText text(&bytes);
  write_records(text, std::move(records));
  return prewritten_json(std::move(bytes));
}

void send_mhl_records(std::vector<MhlRecord> records, AnswerStream& stream) {
  std::size_t size = 0;
  if (!writable_straight(records, size)) {
    const nlohmann::ordered_json tree = records_tree(records);
    records = {};
    stream.write(compact_json(tree));
    return;
  }
  // The records stay until the end: their room given back while the text is held whole
  // (write_records) costs a copy of what is left each time, here the largest part of the peak
  // (214 MiB against 141 for a list of 1,250,000 stills).
  // A megabyte at a time, so a million records take few hand-overs; a thirty-second of a
  // short answer, so the pieces held on their way (the one written, the bridge's queue and the
  // one being sent) cost it little.
  AnswerText text(stream, std::clamp<std::size_t>(size / 32, 64 * 1024, 1024 * 1024));
  text.raw("[");
  for (std::size_t k = 0; k < records.size() && !text.gone(); ++k) {
    if (k != 0) text.raw(",");
    write_record(text, records[k]);
  }
  text.raw("]");
  text.send();
}

}  // namespace mk
