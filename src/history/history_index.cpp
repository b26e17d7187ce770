#include "history/history_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "base/folder_path.h"
#include "common/atomic_write.h"
#include "common/keep_aside.h"
#include "history/record_file.h"
#include "history/history_file.h"
#include "history/live_offloads.h"
#include "history/offload_id.h"
#include "platform/volumes.h"
#include "platform/folders.h"
#include "platform/private_files.h"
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

// A running row whose run is not live in this process: it stopped without finishing.
void mark_stopped(HistoryRow& row) {
  row.status = HistoryStatus::stopped;
  if (!row.error) row.error = kResumableNote;
}

std::function<std::int64_t()>& history_clock_hook() {
  static std::function<std::int64_t()> now;
  return now;
}

// The clock a file's age is told by: the wall clock, which stamps the files, unless a test set
// its own.
std::int64_t history_now_ns() {
  if (const auto& now = history_clock_hook()) return now();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The ids of the offloads live in this process.
std::unordered_set<std::string> live_ids() {
  const auto ids = live_offload_ids();
  return {ids.begin(), ids.end()};
}

// ---- The kept answer ----
//
// The Offload screen reads the whole history each time it opens and after every finished
// offload. Read, checked and written out again every time, ten thousand rows (a 15 MB index)
// took 93 to 122 ms a call through the bridge, against 50 ms; so the answer one read made is
// kept and sent again while the file is the same version. It is kept in an unnamed file of the
// cache folder, not in memory: held in memory with its rows for the program's life, ten
// thousand rows cost an idle program 52 MiB and a hundred thousand 393 MiB, where the kernel
// may drop a file's pages and read them again.
//
// A version is told by the file's device and inode, size, and modification and change times
// to the nanosecond. A file that changed within the last two seconds isn't kept at all: file
// systems stamp times in coarse ticks (FAT in two seconds, others in a clock tick), and a
// rewrite of the same size within one tick would look unchanged, so such a file is read
// afresh until it has settled. The answer also depends on which of the rows stored as running
// are live, so that is part of the version.

constexpr std::int64_t kSettledNs = 2'000'000'000;
// What the answer is written to its file in: large enough that the writes cost nothing beside
// the rows, small enough to be nothing beside the index itself.
constexpr std::size_t kAnswerPiece = 1 << 20;

// One version of the history's answer.
struct KeptAnswer {
  std::uint64_t version = 0;  // 0: nothing kept
  std::string path;           // of the index
  FileStamp stamp;
  std::vector<std::string> running;  // the ids of the rows stored as running
  std::vector<std::string> stopped;  // those of them answered as stopped
  std::shared_ptr<const UnnamedFile> text;  // null when a text in the rows isn't UTF-8
};

Guarded<KeptAnswer>& kept_answer() {
  static Guarded<KeptAnswer> kept;
  return kept;
}

// Held by the one read that makes a version of the answer: a call that finds nothing kept
// while that read is under way waits for it and is answered from it, instead of reading the
// same file beside it. Timed, so a call asked to stop doesn't wait out another's read.
std::timed_mutex& history_reading() {
  static std::timed_mutex reading;
  return reading;
}

// Takes `reading`, giving up (false) once `stop` is asked to stop.
bool wait_for_reading(std::unique_lock<std::timed_mutex>& reading, const std::stop_token& stop) {
  while (!reading.try_lock_for(std::chrono::milliseconds(20)))
    if (stop.stop_requested()) return false;
  return true;
}

std::vector<std::string> stopped_among(const std::vector<std::string>& running) {
  std::vector<std::string> stopped;
  if (running.empty()) return stopped;
  const auto live = live_ids();
  for (const std::string& id : running)
    if (!live.contains(id)) stopped.push_back(id);
  return stopped;
}

// The kept answer when it is the version of the index at `path` as it stands now.
std::optional<KeptAnswer> kept_version(const std::string& path) {
  const std::optional<FileStamp> now = file_stamp(path);
  if (!now) return std::nullopt;
  KeptAnswer kept;
  {
    auto held = kept_answer().lock();
    if (held->version == 0 || held->path != path || held->stamp != *now) return std::nullopt;
    kept = *held;
  }
  if (stopped_among(kept.running) != kept.stopped) return std::nullopt;
  return kept;
}

// Where the answer's file is made: the program's cache folder.
std::optional<UnnamedFile> answer_file() {
  const auto dir = local_data_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  auto file = UnnamedFile::create(dir->string());
  if (!file) {
    std::fprintf(stderr, "mavikord: the offload history answer can't be kept in %s (%s)\n", dir->c_str(),
                 file.error().c_str());
    return std::nullopt;
  }
  return std::move(*file);
}

// Reads the index at `path` and writes its answer, row by row, into a new kept version (its
// number not yet given). None when `stop` was asked to stop. `settled` tells whether the file
// was old enough to be known again by its stamp.
struct MadeAnswer {
  KeptAnswer kept;
  bool settled = false;
};
std::optional<MadeAnswer> make_answer(const std::string& folder, const std::string& path,
                                      const std::function<void(const HistoryRow&)>& each_read, std::stop_token stop) {
  // Taken before the file is opened: a change made after this instant is never settled.
  const std::int64_t now = history_now_ns();
  const auto live = live_ids();
  std::optional<UnnamedFile> file = answer_file();
  MadeAnswer made;
  std::string piece = "[";
  piece.reserve(kAnswerPiece + 4096);
  bool first = true, utf8 = true;
  std::string write_failed;
  FileBytes bytes;
  const HistoryFile f = read_history_rows(
      path, bytes,
      [&](HistoryRow& row) {
        if (row.status == HistoryStatus::running) {
          made.kept.running.push_back(row.id);
          if (!live.contains(row.id)) {
            mark_stopped(row);
            made.kept.stopped.push_back(row.id);
          }
        }
        if (each_read) each_read(row);
        // Once the answer can't be made (a row that isn't UTF-8, a failed write), no more of it
        // is gathered.
        if (!utf8 || !file || !write_failed.empty()) return;
        if (!first) piece += ',';
        first = false;
        utf8 = append_history_answer_row(piece, row);
        if (piece.size() >= kAnswerPiece) {
          if (auto w = file->append(piece); !w) write_failed = w.error();
          piece.clear();
        }
      },
      {}, stop);
  if (f.stopped) return std::nullopt;
  if (f.state == HistoryFile::State::damaged || f.state == HistoryFile::State::unreadable)
    std::fprintf(stderr, "mavikord: the offload history in %s doesn't read whole (%s); showing the rows that do\n",
                 folder.c_str(), f.problem.c_str());
  made.kept.path = path;
  if (f.state == HistoryFile::State::whole || f.state == HistoryFile::State::damaged) {
    made.kept.stamp = bytes.stamp();
    made.settled = made.kept.stamp.modified_ns <= now - kSettledNs && made.kept.stamp.changed_ns <= now - kSettledNs;
  }
  piece += ']';
  if (file && utf8 && write_failed.empty()) {
    if (auto w = file->append(piece); !w) write_failed = w.error();
  }
  if (!write_failed.empty()) {
    std::fprintf(stderr, "mavikord: the offload history answer can't be kept (%s)\n", write_failed.c_str());
    made.settled = false;  // tried again by the next call
  }
  if (file && utf8 && write_failed.empty()) made.kept.text = std::make_shared<const UnnamedFile>(std::move(*file));
  if (!file) made.settled = false;
  return made;
}

}  // namespace

void detail::set_history_clock_for_tests(std::function<std::int64_t()> now_ns) { history_clock_hook() = std::move(now_ns); }

HistoryRows load_history(const std::string& folder) {
  const std::string path = (fs::path(folder) / kHistoryFileName).string();
  HistoryFile f = read_history_file(path);
  if (f.state == HistoryFile::State::damaged || f.state == HistoryFile::State::unreadable)
    std::fprintf(stderr, "mavikord: the offload history in %s doesn't read whole (%s); showing the %zu rows that do\n",
                 folder.c_str(), f.problem.c_str(), f.rows.size());
  std::optional<std::unordered_set<std::string>> live;
  for (HistoryRow& row : f.rows) {
    if (row.status != HistoryStatus::running) continue;
    if (!live) live = live_ids();
    if (!live->contains(row.id)) mark_stopped(row);
  }
  return HistoryRows(std::move(f.rows));
}

namespace {

// The version of the history in `folder` as it stands now and the file its text is kept in
// (null when none: see HistoryAnswer's `text`), made by this call when none is kept (see
// load_history_answer).
struct FoundAnswer {
  std::uint64_t version = 0;
  std::shared_ptr<const UnnamedFile> text;
  bool stopped = false;
};
FoundAnswer find_answer(const std::string& folder, const std::function<void(const HistoryRow&)>& each_read,
                        const std::stop_token& stop) {
  const std::string path = (fs::path(folder) / kHistoryFileName).string();
  if (auto kept = kept_version(path)) return {kept->version, kept->text};
  std::unique_lock reading(history_reading(), std::defer_lock);
  if (!wait_for_reading(reading, stop)) return {.stopped = true};
  if (auto kept = kept_version(path)) return {kept->version, kept->text};
  std::optional<MadeAnswer> made = make_answer(folder, path, each_read, stop);
  if (!made) return {.stopped = true};
  static std::uint64_t versions = 0;  // under `reading`
  std::uint64_t version = 0;
  {
    // A version that hasn't settled isn't kept, nor the one it replaced.
    auto kept = kept_answer().lock();
    if (made->settled) {
      version = ++versions;
      made->kept.version = version;
      *kept = made->kept;
    } else if (kept->path == path) {
      *kept = KeptAnswer{};
    }
  }
  return {version, made->kept.text};
}

void say_unreadable(const std::string& why) {
  std::fprintf(stderr, "mavikord: the kept offload history answer doesn't read back (%s)\n", why.c_str());
}

}  // namespace

HistoryAnswer load_history_answer(const std::string& folder, const std::function<void(const HistoryRow&)>& each_read,
                                  std::stop_token stop) {
  const FoundAnswer found = find_answer(folder, each_read, stop);
  HistoryAnswer out{.version = found.version, .stopped = found.stopped};
  if (!found.text) return out;
  if (auto bytes = found.text->read_all()) out.text = std::move(*bytes);
  else say_unreadable(bytes.error());
  return out;
}

HistoryAnswer keep_history_answer(const std::string& folder, const std::function<void(const HistoryRow&)>& each_read,
                                  std::stop_token stop) {
  const FoundAnswer found = find_answer(folder, each_read, stop);
  return {.version = found.version, .stopped = found.stopped};
}

Result<HistoryAnswer> send_history_answer(const std::string& folder,
                                          const std::function<void(const HistoryRow&)>& each_read, AnswerStream& stream) {
  const FoundAnswer found = find_answer(folder, each_read, {});
  HistoryAnswer out{.version = found.version};
  if (!found.text) return out;
  bool began = false;
  const Status read = found.text->read_pieces(kAnswerPiece, [&](std::string_view piece) {
    began = true;
    return stream.write(piece);
  });
  if (!read) {
    say_unreadable(read.error());
    if (began) return fail("Couldn't send the offload history: " + read.error());
    return out;
  }
  out.sent = true;
  return out;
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

Result<FileLock> take_history_file_lock(const std::string& folder) {
  // As the writer of the records fails, before any lock is looked for.
  if (folder.empty()) return fail("Bad path");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("Couldn't create {}: {}", folder, os_error_text(ec.value())));
  auto held = FileLock::take((fs::path(folder) / kHistoryLockFileName).string(), kHistoryLockWait);
  if (!held) return fail(fmt::format("Couldn't update the offload history: {}", held.error()));
  return held;
}

namespace {

// Rewrites the index at `path` with the row whose id is `id` (the first such) replaced by
// what `change` makes of it, or with `added` after the last row when there is none (and
// `added` is given): the rows are read and written one at a time, so a store holds no more
// than the new text. Fails with `not_found` of kind rowGone when there is no such row and
// nothing to add. The caller holds the history lock.
Result<HistoryRow> store_locked(const std::string& path, const std::string& id,
                                const std::function<void(HistoryRow&)>& change, const HistoryRow* added,
                                const std::string& not_found) {
  std::string text;
  std::string added_text;
  if (added && !append_history_row_text(added_text, *added)) return fail("path contains invalid UTF-8 characters");
  std::optional<HistoryRow> stored;
  std::size_t rows = 0;
  bool invalid = false;
  FileBytes bytes;
  const HistoryFile f = read_history_rows(path, bytes, [&](HistoryRow& row) {
    if (rows == 0) text.reserve(bytes.view().size() + added_text.size() + 8);
    text += rows++ ? ",\n" : "[\n";
    if (!stored && row.id == id) {
      stored = added ? *added : row;
      change(*stored);
      if (!added) invalid = invalid || !append_history_row_text(text, *stored);
      else text += added_text;
      return;
    }
    invalid = invalid || !append_history_row_text(text, row);
  });
  if (f.state == HistoryFile::State::unreadable)
    return fail(fmt::format("Couldn't read the offload history {}: {}", path, f.problem));
  if (!stored) {
    if (!added) return fail({not_found, Kind::rowGone});
    text += rows ? ",\n" : "[\n";
    text += added_text;
    stored = *added;
  }
  text += "\n]";
  if (invalid) return fail("path contains invalid UTF-8 characters");
  if (f.state == HistoryFile::State::damaged) {
    MK_ASSIGN(aside, keep_aside_copy(path, bytes.view(), "offload history"));
    std::fprintf(stderr,
                 "mavikord: the offload history %s didn't read whole (%s); it was kept as %s and its %zu readable "
                 "rows were carried over\n",
                 path.c_str(), f.problem.c_str(), aside.c_str(), rows);
  }
  MK_TRY(write_file_locked(path, text));
  return std::move(*stored);
}

Status update_history_locked(const std::string& folder, const HistoryRow& row) {
  auto held = history_lock().lock();
  if (held.poisoned()) return fail(kHistoryBusy);
  MK_ASSIGN(between_programs, take_history_file_lock(folder));
  const std::string path = (fs::path(folder) / kHistoryFileName).string();
  MK_TRY(store_locked(path, row.id, [](HistoryRow&) {}, &row, {}));
  return {};
}

Result<HistoryRow> change_history_row_locked(const std::string& folder, const std::string& id,
                                             const std::function<void(HistoryRow&)>& change,
                                             const std::string& not_found) {
  auto held = history_lock().lock();
  if (held.poisoned()) return fail(kHistoryBusy);
  MK_ASSIGN(between_programs, take_history_file_lock(folder));
  const std::string path = (fs::path(folder) / kHistoryFileName).string();
  return store_locked(
      path, id,
      [&](HistoryRow& row) {
        if (row.status == HistoryStatus::running) {
          const auto live = live_offload_ids();
          if (std::find(live.begin(), live.end(), id) == live.end()) mark_stopped(row);
        }
        change(row);
      },
      nullptr, not_found);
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

Status save_json_file(const std::string& path, const ordered_json& value) {
  std::string text;
  try {
    // A card's name that isn't UTF-8 may stand in a row's sentences: those are for reading, so
    // such bytes are kept as U+FFFD rather than cost the whole history.
    text = value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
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
  // Not read_regular_file: only the head is read, where the card record says wholeVolume,
  // however long the record is. O_NONBLOCK: a FIFO in the file's place must not wait for a writer.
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
  // Our separators are cut by the one folder rule; other systems' texts may end in "\\" too.
  while (true) {
    path = without_trailing_slashes(path);
    if (!path.ends_with('\\')) break;
    path.remove_suffix(1);
  }
  if (path.empty() || path == "/") return false;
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
