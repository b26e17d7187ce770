#include "history/history_index.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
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
#include "common/text.h"
#include "history/live_offloads.h"
#include "history/record_file.h"
#include "platform/volumes.h"
#include "platform/folders.h"
#include "platform/sys_error.h"

namespace mk {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

Result<std::string> offloads_folder() {
  auto dir = app_data_dir();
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

// Moves a damaged index out of the way under a name that is not taken, so nothing it held
// is lost when the readable rows are saved in its place.
Result<std::string> set_aside(const std::string& path) {
  const std::string base = path + ".damaged-" + utc_stamp_for_name();
  std::string aside = base;
  std::error_code ec;
  for (int n = 2; fs::exists(aside, ec) || ec; ++n) {
    if (n > 1000) return fail(fmt::format("Couldn't set aside the damaged offload history {}: no free name", path));
    aside = fmt::format("{}-{}", base, n);
  }
  fs::rename(path, aside, ec);
  if (ec) return fail(fmt::format("Couldn't set aside the damaged offload history {}: {}", path, os_error_text(ec.value())));
  return aside;
}

}  // namespace

namespace {

// The pretty text of one row as it stands inside "index.json" ("  {" … "  }"), or none when
// a text in it is not valid UTF-8.
std::optional<std::string> pretty_row(const HistoryRow& row);

// One row as last read: what it says and how it is written. Parsing is by far the dearest
// part of reading a large history, and a history mostly changes by one row at a time, so
// rows are remembered by their exact text between reads: a row whose text is unchanged is
// taken from here instead of being parsed again. Only the text decides, so this can never
// give anything but what parsing the text would.
struct RowEntry {
  std::string text;    // the element's text when it differs from `pretty` without its indent
  std::string pretty;  // "  {" … "  }"
  bool canonical = false;
  HistoryRow row;
  bool matches(std::string_view piece) const {
    return canonical ? std::string_view(pretty).substr(2) == piece : std::string_view(text) == piece;
  }
};
using RowMemo = std::unordered_map<std::uint64_t, std::shared_ptr<const RowEntry>>;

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
  std::vector<std::shared_ptr<const RowEntry>> entries;
};

std::shared_ptr<const RowEntry> make_entry(std::string_view piece, HistoryRow row, std::string& problem) {
  auto pretty = pretty_row(row);
  if (!pretty) {
    problem = "path contains invalid UTF-8 characters";
    return nullptr;
  }
  auto e = std::make_shared<RowEntry>();
  e->canonical = std::string_view(*pretty).substr(2) == piece;
  if (!e->canonical) e->text = std::string(piece);
  e->pretty = std::move(*pretty);
  e->row = std::move(row);
  return e;
}

IndexRead read_index(const std::string& path) {
  IndexRead f;
  auto bytes = read_whole_file(path);
  if (!bytes) {
    f.state = HistoryFile::State::unreadable;
    f.problem = bytes.error();
    return f;
  }
  if (!*bytes) return f;
  Pieces p = split_top_array(**bytes);
  f.problem = p.problem;
  std::shared_ptr<const RowMemo> known;
  {
    std::lock_guard lock(memo_mutex());
    known = memo_slot();
  }
  auto next = std::make_shared<RowMemo>();
  next->reserve(p.elements.size());
  f.entries.reserve(p.elements.size());
  auto bad = [&](std::size_t k, const std::string& why) {
    if (f.bad_rows == 0 && f.problem.empty()) f.problem = fmt::format("row {}: {}", k + 1, why);
    ++f.bad_rows;
  };
  for (std::size_t k = 0; k < p.elements.size(); ++k) {
    const std::string_view piece = p.elements[k];
    const std::uint64_t h = XXH3_64bits(piece.data(), piece.size());
    std::shared_ptr<const RowEntry> e;
    if (known) {
      auto it = known->find(h);
      if (it != known->end() && it->second->matches(piece)) e = it->second;
    }
    if (!e) {
      auto row = strict::from_text<HistoryRow>(piece);
      if (!row) {
        bad(k, row.error());
        continue;
      }
      std::string why;
      e = make_entry(piece, std::move(*row), why);
      if (!e) {
        bad(k, why);
        continue;
      }
    }
    f.entries.push_back(e);
    next->emplace(h, std::move(e));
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
  for (const auto& e : r.entries) f.rows.push_back(e->row);
  return f;
}

std::vector<HistoryRow> load_history(const std::string& folder) {
  HistoryFile f = read_history_file((fs::path(folder) / kHistoryFileName).string());
  if (f.state == HistoryFile::State::damaged || f.state == HistoryFile::State::unreadable)
    std::fprintf(stderr, "mavikord: the offload history in %s doesn't read whole (%s); showing the %zu rows that do\n",
                 folder.c_str(), f.problem.c_str(), f.rows.size());
  bool any_running = false;
  for (const HistoryRow& r : f.rows) any_running = any_running || r.status == HistoryStatus::running;
  if (!any_running) return std::move(f.rows);
  const auto ids = live_offload_ids();
  const std::unordered_set<std::string> live(ids.begin(), ids.end());
  for (HistoryRow& r : f.rows) {
    if (r.status != HistoryStatus::running || live.contains(r.id)) continue;
    r.status = HistoryStatus::stopped;
    if (!r.error) r.error = kResumableNote;
  }
  return std::move(f.rows);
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

Status update_history_locked(const std::string& folder, const HistoryRow& row) {
  auto held = history_lock().lock();
  if (held.poisoned()) return fail(kHistoryBusy);
  const std::string path = (fs::path(folder) / kHistoryFileName).string();
  IndexRead f = read_index(path);
  if (f.state == HistoryFile::State::unreadable)
    return fail(fmt::format("Couldn't read the offload history {}: {}", path, f.problem));
  auto pretty = pretty_row(row);
  if (!pretty) return fail("path contains invalid UTF-8 characters");
  if (f.state == HistoryFile::State::damaged) {
    MK_ASSIGN(aside, set_aside(path));
    std::fprintf(stderr,
                 "mavikord: the offload history %s didn't read whole (%s); it was kept as %s and its %zu readable "
                 "rows were carried over\n",
                 path.c_str(), f.problem.c_str(), aside.c_str(), f.entries.size());
  }
  std::size_t total = pretty->size() + 8;
  const std::string* replaced = nullptr;
  for (const auto& e : f.entries) {
    if (!replaced && e->row.id == row.id) replaced = &e->pretty;
    total += e->pretty.size() + 2;
  }
  std::string text;
  text.reserve(total);
  text += "[\n";
  bool first = true;
  auto put = [&](const std::string& p) {
    if (!first) text += ",\n";
    first = false;
    text += p;
  };
  for (const auto& e : f.entries) put(&e->pretty == replaced ? *pretty : e->pretty);
  if (!replaced) put(*pretty);
  text += "\n]";
  return write_file_locked(path, text);
}

}  // namespace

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
    text("id", r.id);
    text("started", r.started);
    opt("finished", r.finished);
    text("status", history_status_text(r.status));
    text("source", r.source);
    text("volumeName", r.volumeName);
    text("fingerprint", r.fingerprint);
    opt("volumeSerial", r.volumeSerial);
    text("rollPath", r.rollPath);
    list("dests", r.dests);
    count("files", r.files);
    count("bytes", r.bytes);
    count("verifiedEverywhere", r.verifiedEverywhere);
    flag("safe", r.safe);
    flag("acknowledged", r.acknowledged);
    opt("cardLabel", r.cardLabel);
    evidence(r.evidence);
    list("notSafeBecause", r.notSafeBecause);
    opt("error", r.error);
    list("reports", r.reports);
    list("speedSummary", r.speedSummary);
    out_ += "\n  }";
  }

 private:
  std::string& out_;
  bool first_ = true;
  bool good_ = true;

  void key(std::string_view k, int indent = 4) {
    if (!first_) out_ += ",\n";
    first_ = false;
    out_.append(static_cast<size_t>(indent), ' ');
    out_ += '"';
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
      char c = s[i++];
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) out_ += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
          else out_ += c;
      }
    }
    out_ += '"';
  }
  void text(std::string_view k, std::string_view v) {
    key(k);
    string(v);
  }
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
  void evidence(const std::optional<CardEvidence>& e) {
    key("evidence");
    if (!e) {
      out_ += "null";
      return;
    }
    const std::pair<std::string_view, const std::optional<std::string>*> fields[] = {
        {"cameraMake", &e->cameraMake}, {"cameraModel", &e->cameraModel}, {"cameraSerial", &e->cameraSerial},
        {"cameraCode", &e->cameraCode}, {"firstClip", &e->firstClip},     {"lastClip", &e->lastClip},
        {"person", &e->person}};
    bool any = false;
    for (auto& [name, value] : fields) {
      if (!*value) continue;
      out_ += any ? ",\n" : "{\n";
      any = true;
      out_ += "      \"";
      out_ += name;
      out_ += "\": ";
      string(**value);
    }
    out_ += any ? "\n    }" : "{}";
  }
};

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
