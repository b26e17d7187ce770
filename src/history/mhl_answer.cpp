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

}  // namespace mk
