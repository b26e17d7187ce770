/*
 * Turns offload records into lines of JSON and back, and folds the records read into the state a
 * run resumes from. Writing goes from append_journal_record through journal_line, where Encoder
 * fills in the fields, to a single append_sync. Reading goes from read_journal through
 * parse_journal_line to read_record_line, and replay_journal takes the result. Both directions
 * share kKinds. Writing refuses a whole batch over one bad record, while reading skips a bad line
 * and goes on.
 */
#include "offload/journal.h"

#include "common/strict_json.h"
#include "common/text.h"

namespace mk {

using OJ = nlohmann::ordered_json;

// Clears `out` first, so a field the object lacks ends up as none whatever `out` held before.
strict::Check read_value(strict::Value v, DriveAtStart& out) {
  out = DriveAtStart{};
  return strict::read_record(v, "DriveAtStart",
                             {strict::optional("device", out.device), strict::optional("volumeId", out.volumeId)});
}

namespace {

// The order is that of the alternatives of Record::v: journal_line picks the tag by the variant's
// index, and read_record_line switches on the position here. A new kind needs the same place in
// all three, or lines go out under another kind's tag.
constexpr std::string_view kKinds[] = {"start", "verified", "sourceVerified", "failed", "destStopped", "mhl", "done"};

struct Encoder {
  OJ& j;
  void operator()(const Record::Start& r) const {
    j["id"] = r.id;
    j["source"] = r.source;
    j["dests"] = r.dests;
    j["algorithm"] = r.algorithm;
    j["fullVerify"] = r.fullVerify;
    j["time"] = r.time;
    OJ files = OJ::array();
    for (const auto& e : r.files) files.push_back(OJ(e));
    j["files"] = std::move(files);
    // Left out altogether when absent. Within it each drive gets an entry with both keys, null for
    // what is unknown, so the entries stay lined up with `dests`.
    if (r.drives) {
      OJ drives = OJ::array();
      for (const auto& d : *r.drives) {
        OJ one = OJ::object();
        one["device"] = d.device ? OJ(*d.device) : OJ(nullptr);
        one["volumeId"] = d.volumeId ? OJ(*d.volumeId) : OJ(nullptr);
        drives.push_back(std::move(one));
      }
      j["drives"] = std::move(drives);
    }
  }
  void operator()(const Record::Verified& r) const {
    j["dest"] = r.dest;
    name_to_json(j, "rel", r.rel);
    j["size"] = r.size;
    j["hash"] = r.hash;
    j["existing"] = r.existing;
    if (r.cached) j["cached"] = true;
    if (r.identity) j["identity"] = OJ(*r.identity);
  }
  void operator()(const Record::SourceVerified& r) const {
    name_to_json(j, "rel", r.rel);
    j["hash"] = r.hash;
  }
  void operator()(const Record::Failed& r) const {
    j["dest"] = r.dest ? OJ(*r.dest) : OJ(nullptr);
    name_to_json(j, "rel", r.rel);
    j["reason"] = r.reason;
  }
  void operator()(const Record::DestStopped& r) const {
    j["dest"] = r.dest;
    j["reason"] = r.reason;
  }
  void operator()(const Record::Mhl& r) const {
    j["dest"] = r.dest;
    j["file"] = r.file;
  }
  void operator()(const Record::Done& r) const { j["time"] = r.time; }
};

// Fills a fresh record of the tagged kind and moves it into `out` only once its checks have
// passed, so a refused line leaves `out` as it was. `k` is the tag's position in kKinds.
strict::Check read_record_line(strict::Value v, Record& out) {
  using namespace strict;
  return read_tagged(v, "t", kKinds, "internally tagged enum Record", [&](std::size_t k, Value obj) -> Check {
    switch (k) {
      case 0: {
        Record::Start r;
        auto c = read_record(obj, "variant Record::Start",
                             {required("id", r.id), required("source", r.source), required("dests", r.dests),
                              required("algorithm", r.algorithm), required("fullVerify", r.fullVerify),
                              required("time", r.time), required("files", r.files), optional("drives", r.drives)});
        if (c) out.v = std::move(r);
        return c;
      }
      case 1: {
        Record::Verified r;
        std::optional<std::string> bytes;
        auto c = read_record(obj, "variant Record::Verified",
                             {required("dest", r.dest), required("rel", r.rel), required("size", r.size),
                              required("hash", r.hash), required("existing", r.existing), defaulted("cached", r.cached),
                              optional("identity", r.identity), optional("relBytes", bytes)});
        // Runs after read_record because it works on the `rel` and `relBytes` read there; a
        // refusal here refuses the whole line.
        if (c) c = name_from_bytes_field(bytes, r.rel);
        if (c) out.v = std::move(r);
        return c;
      }
      case 2: {
        Record::SourceVerified r;
        std::optional<std::string> bytes;
        auto c = read_record(obj, "variant Record::SourceVerified",
                             {required("rel", r.rel), required("hash", r.hash), optional("relBytes", bytes)});
        if (c) c = name_from_bytes_field(bytes, r.rel);
        if (c) out.v = std::move(r);
        return c;
      }
      case 3: {
        Record::Failed r;
        std::optional<std::string> bytes;
        auto c = read_record(obj, "variant Record::Failed",
                             {optional("dest", r.dest), required("rel", r.rel), required("reason", r.reason),
                              optional("relBytes", bytes)});
        if (c) c = name_from_bytes_field(bytes, r.rel);
        if (c) out.v = std::move(r);
        return c;
      }
      case 4: {
        Record::DestStopped r;
        auto c = read_record(obj, "variant Record::DestStopped", {required("dest", r.dest), required("reason", r.reason)});
        if (c) out.v = std::move(r);
        return c;
      }
      case 5: {
        Record::Mhl r;
        auto c = read_record(obj, "variant Record::Mhl", {required("dest", r.dest), required("file", r.file)});
        if (c) out.v = std::move(r);
        return c;
      }
      default: {
        Record::Done r;
        auto c = read_record(obj, "variant Record::Done", {required("time", r.time)});
        if (c) out.v = std::move(r);
        return c;
      }
    }
  });
}

}  // namespace

std::string journal_line(const Record& r) {
  OJ j = OJ::object();
  j["t"] = std::string(kKinds[r.v.index()]);
  std::visit(Encoder{j}, r.v);
  // Names that aren't UTF-8 are carried by name_to_json; any other such text is refused.
  return j.dump();  // throws on text that isn't UTF-8; append_journal_record catches it
}

// Encodes the whole batch before touching the file, so a record that can't be encoded leaves the
// journal as it was, even when good records came before it.
Status append_journal_record(const std::string& journal, const Io& io, const std::vector<Record>& records) {
  if (records.empty()) return {};
  std::string buffer;
  for (const auto& r : records) {
    try {
      buffer += journal_line(r);
    } catch (const nlohmann::json::exception&) {
      return fail("a journal record holds text that isn't valid UTF-8");
    }
    buffer += '\n';
  }
  // A crash can leave the last line cut short. Appending straight after it would glue the
  // first new record onto the torn text and lose it, so such a file first gets its line ended.
  if (auto last = io.read_tail(journal, 1); last && !last->empty() && last->back() != '\n') {
    // After a file ending in {"t":"do the buffer starts with a line feed, so the torn text stays a
    // line of its own, which read_journal skips. When the tail can't be read or the file is empty,
    // nothing is put in front.
    buffer.insert(buffer.begin(), '\n');
  }
  return io.append_sync(journal, buffer);
}

Result<Record> parse_journal_line(std::string_view line) {
  return strict::from_text_with<Record>(line, read_record_line);
}

std::vector<Record> read_journal(const Io& io, const std::string& journal) {
  auto bytes = io.read_all(journal);
  if (!bytes) return {};
  std::string text = lossy_utf8(*bytes);
  auto last = text.rfind('\n');
  if (last == std::string::npos) return {};
  // Cut just after the last line feed, so each search for one in the loop below is sure to find
  // it. Of "A\nB\nC" this keeps "A\nB\n" and leaves out C, which may be a line a crash cut short.
  std::string_view kept = std::string_view(text).substr(0, last + 1);
  std::vector<Record> out;
  std::size_t start = 0;
  while (start < kept.size()) {
    std::size_t nl = kept.find('\n', start);
    std::string_view line = kept.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto r = parse_journal_line(line)) out.push_back(std::move(*r));
    start = nl + 1;
  }
  return out;
}

// For the same key a later record wins over an earlier one, but the first start stays. Failed and
// done records match no branch and change nothing, so a copy verified before a failure keeps its
// entry.
ResumeState replay_journal(const std::vector<Record>& records) {
  ResumeState s;
  for (const auto& rec : records) {
    std::visit(
        [&](const auto& r) {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, Record::Start>) {
            if (!s.start) s.start = r;
          } else if constexpr (std::is_same_v<T, Record::Verified>) {
            s.verified[{r.dest, r.rel}] = {r.hash, r.size};
            // The identity follows the pair's latest verified line: if (0, "a.mov") is recorded
            // first with an identity and later without one, the erase keeps the older identity
            // from standing beside the newer hash.
            if (r.identity) s.verifiedIdentity[{r.dest, r.rel}] = *r.identity;
            else s.verifiedIdentity.erase({r.dest, r.rel});
          } else if constexpr (std::is_same_v<T, Record::SourceVerified>) {
            s.sourceVerified[r.rel] = r.hash;
          } else if constexpr (std::is_same_v<T, Record::DestStopped>) {
            s.stopped[r.dest] = r.reason;
          } else if constexpr (std::is_same_v<T, Record::Mhl>) {
            s.mhl[r.dest] = r.file;
          }
        },
        rec.v);
  }
  return s;
}

}  // namespace mk
