#include "history/history_index.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <unordered_set>

#include <fmt/format.h>

#include "common/atomic_write.h"
#include "history/live_offloads.h"
#include "history/record_file.h"
#include "platform/disk_space.h"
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

// The byte ranges of the top-level array's elements, for a file the strict reader refused
// as a whole (a row with a key twice, a torn or hand-edited file). Stops at the first range
// it cannot delimit; `complete` tells whether the closing bracket was reached.
struct Pieces {
  std::vector<std::string_view> elements;
  bool is_array = false;
  bool complete = false;
};

Pieces split_top_array(std::string_view t) {
  Pieces out;
  size_t i = 0;
  if (t.starts_with("\xEF\xBB\xBF")) i = 3;
  while (i < t.size() && is_json_space(t[i])) ++i;
  if (i == t.size() || t[i] != '[') return out;
  out.is_array = true;
  ++i;
  while (true) {
    while (i < t.size() && (is_json_space(t[i]) || t[i] == ',')) ++i;
    if (i == t.size()) return out;
    if (t[i] == ']') {
      out.complete = true;
      return out;
    }
    size_t start = i;
    int depth = 0;
    bool in_string = false;
    for (; i < t.size(); ++i) {
      char c = t[i];
      if (in_string) {
        if (c == '\\') ++i;
        else if (c == '"') in_string = false;
        continue;
      }
      if (c == '"') in_string = true;
      else if (c == '{' || c == '[') ++depth;
      else if (c == '}' || c == ']') {
        if (depth == 0) break;  // the array's own closing bracket
        --depth;
      } else if (c == ',' && depth == 0) break;
    }
    if (i >= t.size() && (depth != 0 || in_string)) {
      out.elements.push_back(t.substr(start));  // torn at the end; it won't read
      return out;
    }
    size_t end = i;
    while (end > start && is_json_space(t[end - 1])) --end;
    out.elements.push_back(t.substr(start, end - start));
  }
}

void note_bad_row(HistoryFile& f, std::size_t index, const std::string& why) {
  if (f.bad_rows == 0) f.problem = fmt::format("row {}: {}", index + 1, why);
  ++f.bad_rows;
}

void salvage_rows(HistoryFile& f, std::string_view text) {
  Pieces p = split_top_array(text);
  if (!p.is_array) return;
  for (std::size_t k = 0; k < p.elements.size(); ++k) {
    auto row = strict::from_text<HistoryRow>(p.elements[k]);
    if (!row) note_bad_row(f, k, row.error());
    else f.rows.push_back(std::move(*row));
  }
  if (!p.complete && f.bad_rows == 0) note_bad_row(f, p.elements.size(), "the file ends before the list does");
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

HistoryFile read_history_file(const std::string& path) {
  HistoryFile f;
  auto bytes = read_whole_file(path);
  if (!bytes) {
    f.state = HistoryFile::State::unreadable;
    f.problem = bytes.error();
    return f;
  }
  if (!*bytes) return f;
  f.state = HistoryFile::State::damaged;
  const std::string& text = **bytes;
  auto doc = strict::parse(text);
  if (!doc) {
    f.problem = strict::describe(doc.error(), text);
    salvage_rows(f, text);
    return f;
  }
  if (doc->kind != strict::Kind::array) {
    f.problem = "the file does not hold a list of rows";
    return f;
  }
  f.rows.reserve(doc->items.size());
  for (std::size_t k = 0; k < doc->items.size(); ++k) {
    HistoryRow row;
    auto r = read_value(strict::Value{&doc->items[k], false}, row);
    if (!r) note_bad_row(f, k, strict::describe(r.error(), text));
    else f.rows.push_back(std::move(row));
  }
  if (f.bad_rows == 0) f.state = HistoryFile::State::whole;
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

Guarded<HistoryLockState>& history_lock() {
  static Guarded<HistoryLockState> lock;
  return lock;
}

namespace {

Status update_history_locked(const std::string& folder, const HistoryRow& row) {
  auto held = history_lock().lock();
  if (held.poisoned()) return fail(kHistoryBusy);
  const std::string path = (fs::path(folder) / kHistoryFileName).string();
  HistoryFile f = read_history_file(path);
  if (f.state == HistoryFile::State::unreadable)
    return fail(fmt::format("Couldn't read the offload history {}: {}", path, f.problem));
  if (f.state == HistoryFile::State::damaged) {
    MK_ASSIGN(aside, set_aside(path));
    std::fprintf(stderr,
                 "mavikord: the offload history %s didn't read whole (%s); it was kept as %s and its %zu readable "
                 "rows were carried over\n",
                 path.c_str(), f.problem.c_str(), aside.c_str(), f.rows.size());
  }
  bool replaced = false;
  for (HistoryRow& r : f.rows) {
    if (r.id == row.id) {
      r = row;
      replaced = true;
      break;
    }
  }
  if (!replaced) f.rows.push_back(row);
  MK_ASSIGN(text, history_file_text(f.rows));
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

Result<std::string> history_file_text(const std::vector<HistoryRow>& rows) {
  ordered_json list = ordered_json::array();
  for (const HistoryRow& r : rows) {
    ordered_json j;
    to_json(j, r);
    list.push_back(std::move(j));
  }
  try {
    return list.dump(2);
  } catch (const ordered_json::exception& e) {
    return fail(e.what());
  }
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

bool is_volume_root(std::string_view path) {
  if (is_volume_root_text(path)) return true;
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p == "/" || p[0] != '/') return false;
  std::error_code ec;
  if (!fs::is_directory(p, ec)) return false;
  auto mount = mount_point_of(p);
  if (!mount) return false;
  fs::path real = fs::canonical(p, ec);
  return !ec && real.string() == *mount;
}

}  // namespace mk
