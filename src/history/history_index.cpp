#include "history/history_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <xxhash.h>

#include <fmt/format.h>

#include "common/atomic_write.h"
#include "common/large_block.h"
#include "common/text.h"
#include "history/live_offloads.h"
#include "history/offload_id.h"
#include "history/record_file.h"
#include "platform/volumes.h"
#include "platform/folders.h"
#include "platform/sys_error.h"

namespace mk {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

Result<std::string> offloads_folder(const Folders& folders) {
  auto dir = folders.app_data_dir();
  if (!dir) return fail("unknown path");
  return (*dir / "offloads").string();
}

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The history is read row by row: the list's elements are delimited here and each is read
// by the strict reader on its own. Besides being the fast way through a large history, this
// lets one row that doesn't read (or a torn end) cost that row only. `problem` is set for
// any fault of the list itself (a byte-order mark, a stray or missing comma, text after the
// closing bracket, a torn end); the elements found are kept either way.
struct Pieces {
  std::vector<std::string_view> elements;
  bool is_array = false;
  std::string problem;
};

// The end of the element starting at `i` (a string, literal, number, object or array),
// tracking strings and nesting only; none when the text ends first.
std::optional<size_t> element_end(std::string_view t, size_t i) {
  const size_t start = i;
  int depth = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '"') {
      // A string's end is its first quote not escaped, that is not after an odd run of
      // backslashes: found with memchr instead of byte by byte, as most of a row is strings.
      const size_t open = i;
      size_t q = i + 1;
      for (;;) {
        const void* hit = q < t.size() ? std::memchr(t.data() + q, '"', t.size() - q) : nullptr;
        if (!hit) return std::nullopt;
        q = static_cast<size_t>(static_cast<const char*>(hit) - t.data());
        size_t slashes = 0;
        while (q - slashes - 1 > open && t[q - slashes - 1] == '\\') ++slashes;
        if (slashes % 2 == 0) break;
        ++q;
      }
      i = q;
      if (depth == 0) return i + 1;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') {
      // The list's own closing bracket ends a scalar; a stray one where an element should
      // start is taken as an element (a row that doesn't read) so the split moves on.
      if (depth == 0) return i == start ? i + 1 : i;
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || is_json_space(c))) return i;
  }
  if (depth == 0) return t.size();
  return std::nullopt;
}

Pieces split_top_array(std::string_view t) {
  Pieces out;
  auto note = [&](std::string why) {
    if (out.problem.empty()) out.problem = std::move(why);
  };
  size_t i = 0;
  if (t.starts_with("\xEF\xBB\xBF")) {
    note("the file starts with a byte-order mark");
    i = 3;
  }
  auto skip = [&] {
    while (i < t.size() && is_json_space(t[i])) ++i;
  };
  skip();
  if (i == t.size() || t[i] != '[') {
    note("the file does not hold a list of rows");
    return out;
  }
  out.is_array = true;
  ++i;
  skip();
  if (i < t.size() && t[i] == ']') {
    ++i;
  } else {
    while (true) {
      skip();
      if (i == t.size()) {
        note("the file ends before the list does");
        return out;
      }
      if (t[i] == ',' || t[i] == ']') {
        note("a list element is missing");
        if (t[i] == ']') {
          ++i;
          break;
        }
        ++i;
        continue;
      }
      auto end = element_end(t, i);
      if (!end) {
        note("the file ends before the list does");
        out.elements.push_back(t.substr(i));
        return out;
      }
      out.elements.push_back(t.substr(i, *end - i));
      i = *end;
      skip();
      if (i == t.size()) {
        note("the file ends before the list does");
        return out;
      }
      if (t[i] == ']') {
        ++i;
        break;
      }
      if (t[i] == ',') {
        ++i;
        skip();
        if (i < t.size() && t[i] == ']') note("a list element is missing");
        continue;
      }
      note("a comma is missing between rows");
    }
  }
  skip();
  if (i < t.size()) note("trailing characters after the list");
  return out;
}


std::string utc_stamp_for_name() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// Keeps a copy of a damaged index's bytes under a name that is not taken, before the new
// index is written over it. A copy and not a rename: if writing the new index then fails,
// the damaged one is still in its place and the next store reads its good rows again.
Result<std::string> keep_aside_copy(const std::string& path, std::string_view bytes) {
  const std::string base = path + ".damaged-" + utc_stamp_for_name();
  std::string aside = base;
  std::error_code ec;
  for (int n = 2; fs::exists(aside, ec) || ec; ++n) {
    if (n > 1000) return fail(fmt::format("Couldn't set aside the damaged offload history {}: no free name", path));
    aside = fmt::format("{}-{}", base, n);
  }
  if (auto saved = write_file_locked(aside, bytes); !saved)
    return fail(fmt::format("Couldn't set aside the damaged offload history {}: {}", path, saved.error()));
  return aside;
}

}  // namespace

namespace {

// The pretty text of one row as it stands inside "index.json" ("  {" … "  }"), or none when
// a text in it is not valid UTF-8.
std::optional<std::string> pretty_row(const HistoryRow& row);
// The row of an element written exactly as pretty_row writes rows (without the first
// line's indent); none for anything else, which the strict reader then reads.
std::optional<HistoryRow> read_written_row(std::string_view text);

// One row as last read: where its text stands in the file's bytes, what it says, and how it
// is written back. Parsing is by far the dearest part of reading a large history, and a
// history mostly changes by one row at a time, so rows are remembered by their exact text
// between reads: a row whose text is unchanged is taken from here instead of being parsed
// again. Only the text decides, so this can never give anything but what parsing would.
struct KnownRow {
  std::string_view text;  // the element, inside the bytes it was read from
  std::shared_ptr<const HistoryRow> row;
  // "  {" … "  }" when `text` is in another layout than the one the store writes; rows in
  // that layout are written back as they stand.
  std::shared_ptr<const std::string> pretty;
};
struct RowMemo {
  std::shared_ptr<const FileBytes> bytes;  // what the texts point into
  std::unordered_map<std::uint64_t, KnownRow> rows;
};

std::mutex& memo_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const RowMemo>& memo_slot() {
  static std::shared_ptr<const RowMemo> memo;
  return memo;
}

struct IndexRead {
  HistoryFile::State state = HistoryFile::State::missing;
  std::string problem;
  std::size_t bad_rows = 0;
  std::shared_ptr<const FileBytes> bytes;  // keeps the entries' texts
  std::vector<KnownRow> entries;
};

// Memory for the rows of one large read: ten thousand rows take megabytes of fresh memory,
// so rows parsed in bulk are placed in one large block (see large_block.h). The block is
// freed once the last row placed in it is.
class RowArena {
 public:
  explicit RowArena(std::size_t bytes) : base_(static_cast<char*>(allocate_large_block(bytes))), size_(bytes) {}
  ~RowArena() { std::free(base_); }
  RowArena(const RowArena&) = delete;
  RowArena& operator=(const RowArena&) = delete;

  // Room for `n` bytes, or none when the block is full.
  void* take(std::size_t n, std::size_t align) {
    if (!base_) return nullptr;
    std::size_t at = (used_ + align - 1) / align * align;
    if (at + n > size_) return nullptr;
    used_ = at + n;
    return base_ + at;
  }
  bool holds(const void* p) const { return base_ && p >= base_ && p < base_ + size_; }

 private:
  char* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
};

template <class T>
struct ArenaAllocator {
  using value_type = T;
  std::shared_ptr<RowArena> arena;
  explicit ArenaAllocator(std::shared_ptr<RowArena> a) : arena(std::move(a)) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) : arena(other.arena) {}
  T* allocate(std::size_t n) {
    if (void* p = arena->take(n * sizeof(T), alignof(T))) return static_cast<T*>(p);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    if (!arena->holds(p)) std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const ArenaAllocator<U>& other) const { return arena == other.arena; }
};

// Makes the shared rows of one read: from an arena when many rows are parsed at once.
class RowMaker {
 public:
  explicit RowMaker(std::size_t rows) {
    // What one row takes with its count of owners, and some room for the allocator's rounding.
    constexpr std::size_t kPerRow = sizeof(HistoryRow) + 64;
    if (rows >= 256) arena_ = std::make_shared<RowArena>(rows * kPerRow);
  }
  std::shared_ptr<const HistoryRow> make(HistoryRow&& row) {
    if (arena_) return std::allocate_shared<const HistoryRow>(ArenaAllocator<HistoryRow>(arena_), std::move(row));
    return std::make_shared<const HistoryRow>(std::move(row));
  }

 private:
  std::shared_ptr<RowArena> arena_;
};

// Reads one element: the written layout directly, anything else through the strict reader.
std::optional<KnownRow> read_row(std::string_view piece, RowMaker& maker, std::string& problem) {
  if (auto written = read_written_row(piece)) return KnownRow{piece, maker.make(std::move(*written)), nullptr};
  auto row = strict::from_text<HistoryRow>(piece);
  if (!row) {
    problem = row.error();
    return std::nullopt;
  }
  auto pretty = pretty_row(*row);
  if (!pretty) {
    problem = "path contains invalid UTF-8 characters";
    return std::nullopt;
  }
  return KnownRow{piece, maker.make(std::move(*row)), std::make_shared<const std::string>(std::move(*pretty))};
}

IndexRead read_index(const std::string& path) {
  IndexRead f;
  auto read = read_file_bytes(path);
  if (!read) {
    f.state = HistoryFile::State::unreadable;
    f.problem = read.error();
    return f;
  }
  if (!*read) return f;
  f.bytes = std::make_shared<const FileBytes>(std::move(**read));
  Pieces p = split_top_array(f.bytes->view());
  f.problem = p.problem;
  std::shared_ptr<const RowMemo> known;
  {
    std::lock_guard lock(memo_mutex());
    known = memo_slot();
  }
  auto next = std::make_shared<RowMemo>();
  next->bytes = f.bytes;
  next->rows.reserve(p.elements.size());
  f.entries.reserve(p.elements.size());
  // Rows not remembered are parsed; when that is most of them, they share one arena.
  RowMaker maker(known && known->rows.size() * 2 > p.elements.size() ? 0 : p.elements.size());
  for (std::size_t k = 0; k < p.elements.size(); ++k) {
    const std::string_view piece = p.elements[k];
    const std::uint64_t h = XXH3_64bits(piece.data(), piece.size());
    std::optional<KnownRow> e;
    if (known) {
      auto it = known->rows.find(h);
      if (it != known->rows.end() && it->second.text == piece) e = KnownRow{piece, it->second.row, it->second.pretty};
    }
    if (!e) {
      std::string why;
      e = read_row(piece, maker, why);
      if (!e) {
        if (f.bad_rows == 0 && f.problem.empty()) f.problem = fmt::format("row {}: {}", k + 1, why);
        ++f.bad_rows;
        continue;
      }
    }
    f.entries.push_back(*e);
    next->rows.emplace(h, std::move(*e));
  }
  {
    std::lock_guard lock(memo_mutex());
    memo_slot() = std::move(next);
  }
  f.state = f.problem.empty() && f.bad_rows == 0 ? HistoryFile::State::whole : HistoryFile::State::damaged;
  return f;
}

}  // namespace

HistoryFile read_history_file(const std::string& path) {
  IndexRead r = read_index(path);
  HistoryFile f;
  f.state = r.state;
  f.problem = std::move(r.problem);
  f.bad_rows = r.bad_rows;
  f.rows.reserve(r.entries.size());
  for (const auto& e : r.entries) f.rows.push_back(*e.row);
  return f;
}

HistoryRows load_history(const std::string& folder) {
  const std::string path = (fs::path(folder) / kHistoryFileName).string();
  IndexRead f = read_index(path);
  if (f.state == HistoryFile::State::damaged || f.state == HistoryFile::State::unreadable)
    std::fprintf(stderr, "mavikord: the offload history in %s doesn't read whole (%s); showing the %zu rows that do\n",
                 folder.c_str(), f.problem.c_str(), f.entries.size());
  HistoryRows::Shared rows;
  rows.reserve(f.entries.size());
  std::optional<std::unordered_set<std::string>> live;
  for (const KnownRow& e : f.entries) {
    if (e.row->status != HistoryStatus::running) {
      rows.push_back(e.row);
      continue;
    }
    if (!live) {
      const auto ids = live_offload_ids();
      live.emplace(ids.begin(), ids.end());
    }
    if (live->contains(e.row->id)) {
      rows.push_back(e.row);
      continue;
    }
    auto stopped = std::make_shared<HistoryRow>(*e.row);
    stopped->status = HistoryStatus::stopped;
    if (!stopped->error) stopped->error = kResumableNote;
    rows.push_back(std::move(stopped));
  }
  return HistoryRows(std::move(rows));
}

std::vector<std::pair<HistoryRow, std::optional<EngineProgress>>> history_rows_for_cards(const std::string& folder) {
  auto live = live_offload_progress();
  std::vector<std::pair<HistoryRow, std::optional<EngineProgress>>> out;
  if (live.empty()) return out;
  const auto rows = load_history(folder);
  for (auto& [id, progress] : live) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const HistoryRow& r) { return r.id == id; });
    if (it != rows.end()) out.emplace_back(*it, std::move(progress));
  }
  return out;
}

Guarded<HistoryLockState>& history_lock() {
  static Guarded<HistoryLockState> lock;
  return lock;
}

namespace {

// Stores `row` into the index just read as `f`; the caller holds the history lock.
Status store_row_locked(const std::string& path, const IndexRead& f, const HistoryRow& row);

Status update_history_locked(const std::string& folder, const HistoryRow& row) {
  auto held = history_lock().lock();
  if (held.poisoned()) return fail(kHistoryBusy);
  const std::string path = (fs::path(folder) / kHistoryFileName).string();
  IndexRead f = read_index(path);
  if (f.state == HistoryFile::State::unreadable)
    return fail(fmt::format("Couldn't read the offload history {}: {}", path, f.problem));
  return store_row_locked(path, f, row);
}

Result<HistoryRow> change_history_row_locked(const std::string& folder, const std::string& id,
                                             const std::function<void(HistoryRow&)>& change,
                                             const std::string& not_found) {
  auto held = history_lock().lock();
  if (held.poisoned()) return fail(kHistoryBusy);
  const std::string path = (fs::path(folder) / kHistoryFileName).string();
  IndexRead f = read_index(path);
  if (f.state == HistoryFile::State::unreadable)
    return fail(fmt::format("Couldn't read the offload history {}: {}", path, f.problem));
  auto found = std::find_if(f.entries.begin(), f.entries.end(), [&](const KnownRow& e) { return e.row->id == id; });
  if (found == f.entries.end()) return fail(not_found);
  HistoryRow row = *found->row;
  if (row.status == HistoryStatus::running) {
    const auto live = live_offload_ids();
    if (std::find(live.begin(), live.end(), id) == live.end()) {
      row.status = HistoryStatus::stopped;
      if (!row.error) row.error = kResumableNote;
    }
  }
  change(row);
  MK_TRY(store_row_locked(path, f, row));
  return row;
}

Status store_row_locked(const std::string& path, const IndexRead& f, const HistoryRow& row) {
  auto pretty = pretty_row(row);
  if (!pretty) return fail("path contains invalid UTF-8 characters");
  if (f.state == HistoryFile::State::damaged) {
    MK_ASSIGN(aside, keep_aside_copy(path, f.bytes ? f.bytes->view() : std::string_view()));
    std::fprintf(stderr,
                 "mavikord: the offload history %s didn't read whole (%s); it was kept as %s and its %zu readable "
                 "rows were carried over\n",
                 path.c_str(), f.problem.c_str(), aside.c_str(), f.entries.size());
  }
  // The new text is the old one with one row changed or added: it is written as runs of the
  // bytes just read, with only the new row in between, instead of being copied together.
  std::vector<std::string_view> parts;
  parts.reserve(f.entries.size() / 64 + 8);
  auto emit = [&](std::string_view s) {
    if (!parts.empty() && parts.back().data() + parts.back().size() == s.data())
      parts.back() = std::string_view(parts.back().data(), parts.back().size() + s.size());
    else
      parts.push_back(s);
  };
  const std::string_view all = f.bytes ? f.bytes->view() : std::string_view();
  // `text` with what precedes it in the file, when that is `lead`.
  auto with_lead = [&](std::string_view text, std::string_view lead) -> std::optional<std::string_view> {
    const size_t at = static_cast<size_t>(text.data() - all.data());
    if (at < lead.size() || all.substr(at - lead.size(), lead.size()) != lead) return std::nullopt;
    return std::string_view(text.data() - lead.size(), text.size() + lead.size());
  };
  bool replaced = false;
  for (std::size_t k = 0; k < f.entries.size(); ++k) {
    const KnownRow& e = f.entries[k];
    const std::string_view sep = k == 0 ? "[\n" : ",\n";
    if (!replaced && e.row->id == row.id) {
      replaced = true;
      emit(sep);
      emit(*pretty);
    } else if (e.pretty) {
      emit(sep);
      emit(*e.pretty);
    } else if (auto in_place = with_lead(e.text, k == 0 ? "[\n  " : ",\n  ")) {
      emit(*in_place);
    } else {
      emit(sep);
      emit("  ");
      emit(e.text);
    }
  }
  if (!replaced) {
    emit(f.entries.empty() ? "[\n" : ",\n");
    emit(*pretty);
  }
  const std::string_view last = f.entries.empty() ? std::string_view() : f.entries.back().text;
  const size_t after = last.empty() ? 0 : static_cast<size_t>(last.data() - all.data()) + last.size();
  if (!last.empty() && all.substr(after, 2) == "\n]") emit(all.substr(after, 2));
  else emit("\n]");
  return write_file_locked(path, std::span<const std::string_view>(parts));
}

}  // namespace

Result<HistoryRow> change_history_row(const std::string& folder, const std::string& id,
                                      const std::function<void(HistoryRow&)>& change, const std::string& not_found) {
  try {
    return change_history_row_locked(folder, id, change, not_found);
  } catch (const std::exception& e) {
    return fail(fmt::format("Couldn't update the offload history: {}", e.what()));
  }
}

Status update_history(const std::string& folder, const HistoryRow& row) {
  // The lock's guard is gone by the time an escaping failure lands here, which leaves the
  // poisoned mark on it: the index may be half-changed in memory, so later stores refuse.
  try {
    return update_history_locked(folder, row);
  } catch (const std::exception& e) {
    return fail(fmt::format("Couldn't update the offload history: {}", e.what()));
  }
}

namespace {

// The characters a string escapes with a letter of their own, and the letters, as the JSON
// library writes them; every other control character is written "\u00xx".
constexpr std::array<std::pair<char, char>, 7> kShortEscapes = {
    {{'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}}};
char short_escape_of(char c) {
  for (auto [plain, letter] : kShortEscapes)
    if (plain == c) return letter;
  return 0;
}

// A row's fields in the order "index.json" holds them. One list serves the writer and the
// reader of that layout, so the two cannot drift apart.
template <class Form, class Row>
void each_field(Form& f, Row& r) {
  f.text("id", r.id);
  f.text("started", r.started);
  f.opt("finished", r.finished);
  f.status("status", r.status);
  f.text("source", r.source);
  f.text("volumeName", r.volumeName);
  f.text("fingerprint", r.fingerprint);
  f.opt("volumeSerial", r.volumeSerial);
  f.text("rollPath", r.rollPath);
  f.list("dests", r.dests);
  f.count("files", r.files);
  f.count("bytes", r.bytes);
  f.count("verifiedEverywhere", r.verifiedEverywhere);
  f.flag("safe", r.safe);
  f.flag("acknowledged", r.acknowledged);
  f.opt("cardLabel", r.cardLabel);
  f.evidence("evidence", r.evidence);
  f.list("notSafeBecause", r.notSafeBecause);
  f.opt("error", r.error);
  f.list("reports", r.reports);
  f.list("speedSummary", r.speedSummary);
}

template <class Form, class Evidence>
void each_evidence_field(Form& f, Evidence& e) {
  f.evidence_field("cameraMake", e.cameraMake);
  f.evidence_field("cameraModel", e.cameraModel);
  f.evidence_field("cameraSerial", e.cameraSerial);
  f.evidence_field("cameraCode", e.cameraCode);
  f.evidence_field("firstClip", e.firstClip);
  f.evidence_field("lastClip", e.lastClip);
  f.evidence_field("person", e.person);
}

// The pretty form of "index.json", written straight into one string: with thousands of
// rows, building a JSON tree first costs more than the rest of a store together. The
// output is byte for byte what the JSON library's dump(2) gives for the same row.
class PrettyRows {
 public:
  explicit PrettyRows(std::string& out) : out_(out) {}
  bool good() const { return good_; }

  void row(const HistoryRow& r) {
    out_ += "  {\n";
    first_ = true;
    each_field(*this, r);
    out_ += "\n  }";
  }

  void text(std::string_view k, std::string_view v) {
    key(k);
    string(v);
  }
  void status(std::string_view k, HistoryStatus s) { text(k, history_status_text(s)); }
  void opt(std::string_view k, const std::optional<std::string>& v) {
    key(k);
    if (v) string(*v);
    else out_ += "null";
  }
  void count(std::string_view k, std::uint64_t v) {
    key(k);
    out_ += fmt::format_int(v).str();
  }
  void flag(std::string_view k, bool v) {
    key(k);
    out_ += v ? "true" : "false";
  }
  void list(std::string_view k, const std::vector<std::string>& v) {
    key(k);
    if (v.empty()) {
      out_ += "[]";
      return;
    }
    out_ += "[\n";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out_ += ",\n";
      out_ += "      ";
      string(v[i]);
    }
    out_ += "\n    ]";
  }
  void evidence(std::string_view k, const std::optional<CardEvidence>& e) {
    key(k);
    if (!e) {
      out_ += "null";
      return;
    }
    any_ = false;
    each_evidence_field(*this, *e);
    out_ += any_ ? "\n    }" : "{}";
  }
  void evidence_field(std::string_view name, const std::optional<std::string>& value) {
    if (!value) return;
    out_ += any_ ? ",\n" : "{\n";
    any_ = true;
    out_ += "      \"";
    out_ += name;
    out_ += "\": ";
    string(*value);
  }

 private:
  std::string& out_;
  bool first_ = true;
  bool any_ = false;
  bool good_ = true;

  void key(std::string_view k) {
    if (!first_) out_ += ",\n";
    first_ = false;
    out_ += "    \"";
    out_ += k;
    out_ += "\": ";
  }
  static bool plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }
  void string(std::string_view s) {
    bool ascii = true;
    for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii && !is_valid_utf8(s)) good_ = false;
    out_ += '"';
    // Runs that need no escape are copied whole.
    for (size_t i = 0; i < s.size();) {
      size_t run = i;
      while (run < s.size() && plain(static_cast<unsigned char>(s[run]))) ++run;
      if (run != i) {
        out_.append(s.data() + i, run - i);
        i = run;
        continue;
      }
      const char c = s[i++];
      if (char letter = short_escape_of(c)) {
        out_ += '\\';
        out_ += letter;
      } else {
        out_ += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
      }
    }
    out_ += '"';
  }
};

// Reads back exactly what PrettyRows writes, byte for byte: the same keys in the same order,
// the same indents and line breaks, and strings escaped only as the writer escapes them.
// Anything else, however valid, is not taken here (the strict reader reads it), so a row
// read here is known to be written back unchanged.
class WrittenRow {
 public:
  explicit WrittenRow(std::string_view t) : t_(t) {}

  std::optional<HistoryRow> read() {
    HistoryRow r;
    if (!take({"{\n"})) return std::nullopt;
    each_field(*this, r);
    if (!ok_ || !take({"\n  }"}) || i_ != t_.size()) return std::nullopt;
    return r;
  }

  void text(std::string_view k, std::string& v) {
    key(k);
    string(v);
  }
  void status(std::string_view k, HistoryStatus& s) {
    key(k);
    std::string name;
    string(name);
    auto known = parse_history_status(name);
    if (known) s = *known;
    else ok_ = false;
  }
  void opt(std::string_view k, std::optional<std::string>& v) {
    key(k);
    if (take({"null"})) {
      v.reset();
      return;
    }
    string(v.emplace());
  }
  void count(std::string_view k, std::uint64_t& v) {
    key(k);
    if (!ok_) return;
    const size_t start = i_;
    v = 0;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') {
      if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, unsigned(t_[i_] - '0'), &v)) {
        ok_ = false;
        return;
      }
      ++i_;
    }
    // At least one digit, and no leading zero.
    if (i_ == start || (t_[start] == '0' && i_ - start > 1)) ok_ = false;
  }
  void flag(std::string_view k, bool& v) {
    key(k);
    if (take({"true"})) v = true;
    else if (take({"false"})) v = false;
    else ok_ = false;
  }
  void list(std::string_view k, std::vector<std::string>& v) {
    key(k);
    v.clear();
    if (take({"[]"})) return;
    if (!take({"[\n"})) {
      ok_ = false;
      return;
    }
    while (ok_) {
      if (!take({"      "})) ok_ = false;
      string(v.emplace_back());
      if (take({",\n"})) continue;
      if (!take({"\n    ]"})) ok_ = false;
      return;
    }
  }
  void evidence(std::string_view k, std::optional<CardEvidence>& e) {
    key(k);
    if (take({"null"})) {
      e.reset();
      return;
    }
    if (take({"{}"})) {
      e.emplace();
      return;
    }
    if (!take({"{\n"})) {
      ok_ = false;
      return;
    }
    any_ = false;
    each_evidence_field(*this, e.emplace());
    if (!any_ || !take({"\n    }"})) ok_ = false;
  }
  void evidence_field(std::string_view name, std::optional<std::string>& value) {
    // An absent field is simply not there: the next one written follows.
    if (!take({any_ ? ",\n" : "", "      \"", name, "\": "})) return;
    any_ = true;
    string(value.emplace());
  }

 private:
  std::string_view t_;
  size_t i_ = 0;
  bool ok_ = true;
  bool first_ = true;
  bool any_ = false;

  // Takes the pieces when they follow in this order from here; nothing otherwise.
  bool take(std::initializer_list<std::string_view> pieces) {
    if (!ok_) return false;
    size_t j = i_;
    for (std::string_view p : pieces) {
      if (t_.substr(j).substr(0, p.size()) != p) return false;
      j += p.size();
    }
    i_ = j;
    return true;
  }
  void key(std::string_view k) {
    if (!take({first_ ? "" : ",\n", "    \"", k, "\": "})) ok_ = false;
    first_ = false;
  }
  void string(std::string& out) {
    if (!take({"\""})) {
      ok_ = false;
      return;
    }
    bool ascii = true;
    for (;;) {
      size_t run = i_;
      while (run < t_.size()) {
        const auto c = static_cast<unsigned char>(t_[run]);
        if (c < 0x20 || c == '"' || c == '\\') break;
        ascii = ascii && c < 0x80;
        ++run;
      }
      out.append(t_.data() + i_, run - i_);
      i_ = run;
      // What ends a run: the closing quote, an escape, a bare control character or the end.
      if (i_ + 1 >= t_.size()) break;
      const char c = t_[i_];
      if (c == '"') {
        ++i_;
        if (!ascii && !is_valid_utf8(out)) ok_ = false;
        return;
      }
      if (c != '\\') break;
      const char e = t_[i_ + 1];
      i_ += 2;
      if (e != 'u') {
        auto known = std::find_if(kShortEscapes.begin(), kShortEscapes.end(), [&](auto& p) { return p.second == e; });
        if (known == kShortEscapes.end()) break;
        out += known->first;
        continue;
      }
      // "\u00xx" in lower case, and only for the control characters without a short escape.
      auto hex = [](char h) { return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1; };
      if (i_ + 4 > t_.size() || t_[i_] != '0' || t_[i_ + 1] != '0') break;
      const int hi = hex(t_[i_ + 2]), lo = hex(t_[i_ + 3]);
      if (hi < 0 || hi > 1 || lo < 0) break;
      const char v = static_cast<char>(hi * 16 + lo);
      if (short_escape_of(v)) break;
      out += v;
      i_ += 4;
    }
    ok_ = false;
  }
};

std::optional<HistoryRow> read_written_row(std::string_view text) { return WrittenRow(text).read(); }

std::optional<std::string> pretty_row(const HistoryRow& row) {
  std::string out;
  out.reserve(1024);
  PrettyRows w(out);
  w.row(row);
  if (!w.good()) return std::nullopt;
  return out;
}

}  // namespace

Result<std::string> history_file_text(const std::vector<HistoryRow>& rows) {
  if (rows.empty()) return std::string("[]");
  std::string out;
  out.reserve(rows.size() * 900);
  out += "[\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ",\n";
    auto p = pretty_row(rows[i]);
    if (!p) return fail("path contains invalid UTF-8 characters");
    out += *p;
  }
  out += "\n]";
  return out;
}

Status save_json_file(const std::string& path, const ordered_json& value) {
  std::string text;
  try {
    text = value.dump(2);
  } catch (const ordered_json::exception& e) {
    return fail(e.what());
  }
  return write_file_locked(path, text);
}

namespace {

__extension__ typedef __int128 i128;

std::optional<std::int64_t> parse_i64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  // Accumulate negatively so the smallest value fits.
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, c - '0', &v)) return std::nullopt;
  }
  if (!neg) {
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

}  // namespace

std::optional<std::int64_t> parse_utc_timestamp(std::string_view text) {
  size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  auto date = split(text.substr(0, t), '-');
  if (date.size() < 3) return std::nullopt;
  std::string_view time = text.substr(t + 1);
  while (!time.empty() && time.back() == 'Z') time.remove_suffix(1);
  if (size_t dot = time.find('.'); dot != std::string_view::npos) time = time.substr(0, dot);
  auto hms = split(time, ':');
  if (hms.size() < 2) return std::nullopt;
  auto y = parse_i64(date[0]), m = parse_i64(date[1]), d = parse_i64(date[2]);
  auto hh = parse_i64(hms[0]), mm = parse_i64(hms[1]);
  std::optional<std::int64_t> ss = hms.size() >= 3 ? parse_i64(hms[2]) : std::optional<std::int64_t>(0);
  if (!y || !m || !d || !hh || !mm || !ss) return std::nullopt;
  // Days from the civil date (proleptic Gregorian), computed in 128 bits: no range checks
  // are made, so absurd pieces must not overflow on the way.
  i128 yy = *y - (*m <= 2 ? 1 : 0);
  i128 era = (yy >= 0 ? yy : yy - 399) / 400;
  i128 yoe = yy - 400 * era;
  i128 mp = *m > 2 ? *m - 3 : *m + 9;
  i128 doy = (153 * mp + 2) / 5 + *d - 1;
  i128 doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  i128 days = 146097 * era + doe - 719468;
  i128 secs = days * 86400 + i128(*hh) * 3600 + i128(*mm) * 60 + *ss;
  if (secs < 0 || secs > INT64_MAX) return std::nullopt;
  return static_cast<std::int64_t>(secs);
}

namespace {

// Stops at the first thing that isn't the top-level "wholeVolume" key or its boolean.
struct WholeVolumeKey : nlohmann::json_sax<nlohmann::json> {
  int depth = 0;
  bool wanted = false;
  std::optional<bool> value;

  bool null() override { return false; }
  bool boolean(bool v) override {
    if (wanted) value = v;
    return false;
  }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool string(string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return ++depth == 1; }
  bool key(string_t& k) override { return wanted = depth == 1 && k == "wholeVolume"; }
  bool end_object() override { return false; }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

std::optional<bool> read_card_whole_volume(const std::string& card_path) {
  // O_NONBLOCK: a FIFO in the file's place must not wait for a writer.
  const int fd = ::open(card_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string head(4096, '\0');
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    do n = ::read(fd, head.data(), head.size());
    while (n < 0 && errno == EINTR);
  }
  ::close(fd);
  if (n <= 0) return std::nullopt;
  head.resize(static_cast<std::size_t>(n));
  WholeVolumeKey sax;
  (void)nlohmann::json::sax_parse(head, &sax, nlohmann::json::input_format_t::json, false);
  return sax.value;
}

bool offload_was_whole_volume(const std::string& folder, const HistoryRow& row) {
  std::optional<bool> recorded;
  if (is_offload_id(row.id)) recorded = read_card_whole_volume((std::filesystem::path(folder) / (row.id + ".card.json")).string());
  return recorded ? *recorded : is_whole_volume_source(row.source);
}

bool is_volume_root_text(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  if (path.empty()) return false;
  if (path.size() == 2 && path[1] == ':') return true;
  constexpr std::string_view vols = "/Volumes/";
  if (path.size() > vols.size() && path.starts_with(vols)) return path.substr(vols.size()).find('/') == std::string_view::npos;
  return false;
}

bool is_whole_volume_source(std::string_view path) {
  if (is_volume_root_text(path)) return true;
  bool only_separators = path.find_first_not_of("/\\") == std::string_view::npos;
  return !only_separators && is_volume_root(path);
}

}  // namespace mk
