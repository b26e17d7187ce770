#pragma once
// "index.json" in the offloads folder: every offload started on this computer, one row each,
// in the order the ids were first stored. Rows are replaced or appended, never removed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/guarded.h"
#include "app/answer_stream.h"
#include "app/services.h"
#include "base/result.h"
#include "history/history_row.h"
#include "offload/progress.h"
#include "platform/file_lock.h"

namespace mk {

inline constexpr const char* kHistoryFileName = "index.json";
inline constexpr const char* kHistoryBusy = "Offload history is busy";
// Beside the index: the lock every program takes to write the offload records, so two
// programs never drop each other's rows.
inline constexpr const char* kHistoryLockFileName = "index.json.lock";
// How long a write of the records waits for another program's.
inline constexpr std::chrono::seconds kHistoryLockWait{30};
inline constexpr const char* kResumableNote =
    "Mavikord stopped before this offload finished (quit, crash or power cut). It can be resumed.";

// The offloads folder inside the app data folder of `folders` (by default the one the
// environment names); not created here. Fails with "unknown path" when there is none.
Result<std::string> offloads_folder(const Folders& folders = {});

// What reading "index.json" found.
struct HistoryFile {
  enum class State {
    missing,     // no file: an empty history
    whole,       // every row read
    damaged,     // the file is there but some of it (or all) doesn't read; `rows` are the good ones
    unreadable,  // the system refused to read it; `problem` says why
  };
  State state = State::missing;
  std::vector<HistoryRow> rows;
  std::size_t bad_rows = 0;  // rows that were there but didn't read (damaged only)
  std::string problem;       // the first fault, for the log
  bool stopped = false;      // the read was asked to stop before its end; `rows` are not all
};

// Reads a history file without any lock. One row that does not read is skipped, not the
// whole file: a damaged history still gives every row that reads. Never fails.
HistoryFile read_history_file(const std::string& path);

// Rows of the history as load_history hands them out: one list shared by every copy of the
// answer, so a copy costs no rows.
class HistoryRows {
 public:
  using List = std::vector<HistoryRow>;
  using iterator = List::const_iterator;
  using reverse_iterator = List::const_reverse_iterator;

  HistoryRows() = default;
  explicit HistoryRows(List rows) : rows_(std::make_shared<const List>(std::move(rows))) {}
  explicit HistoryRows(std::shared_ptr<const List> rows) : rows_(std::move(rows)) {}
  std::size_t size() const { return list().size(); }
  bool empty() const { return list().empty(); }
  const HistoryRow& operator[](std::size_t k) const { return list()[k]; }
  iterator begin() const { return list().begin(); }
  iterator end() const { return list().end(); }
  reverse_iterator rbegin() const { return list().rbegin(); }
  reverse_iterator rend() const { return list().rend(); }
  std::vector<HistoryRow> copies() const { return list(); }

 private:
  const List& list() const {
    static const List none;
    return rows_ ? *rows_ : none;
  }
  std::shared_ptr<const List> rows_;
};

// The rows of "index.json" in `folder`, in file order, with rows of runs that are not live in
// this process given as stopped with the resumable note. Read afresh on every call. Never
// fails, writes nothing. Safe for concurrent use by multiple threads.
HistoryRows load_history(const std::string& folder);

// What the page is answered for the history of `folder`: history_answer_text of load_history's
// rows, made once for each version of the file (the same file, size, and change and
// modification times, and settled for two seconds, with the same running rows live) and kept
// for later calls in an unnamed file of the cache folder, not in memory.
struct HistoryAnswer {
  // The kept version the text was made for, numbered from 1 as versions are made; 0 when this
  // call read a version that isn't kept (one that hasn't settled).
  std::uint64_t version = 0;
  // The compact answer; none when a text in the rows is not valid UTF-8 (the rows are then
  // answered as a tree), when it couldn't be written or read back, or when the read stopped.
  std::optional<std::vector<std::uint8_t>> text;
  bool stopped = false;  // `stop` was asked to stop before the read ended: nothing to answer
  bool sent = false;     // send_history_answer sent the text
};
// A call that finds nothing kept while another call's read is under way waits for that read
// and is answered from it. `each_read` sees every row, as answered, of a read this call makes
// (a call answered from another's read or from the kept version sees none). Once `stop` is
// asked to stop, the call ends within a row's read without an answer. Never fails, writes
// nothing but the kept answer. Safe for concurrent use by multiple threads.
HistoryAnswer load_history_answer(const std::string& folder, const std::function<void(const HistoryRow&)>& each_read = {},
                                  std::stop_token stop = {});
// The same without the text (`text` is none): the version now on disk made and kept, or found
// kept, for a later call. The program's start-up read, which has no one to answer: the
// answer of 100,000 rows is 128 MB, read back for nothing and held by the heap after.
HistoryAnswer keep_history_answer(const std::string& folder, const std::function<void(const HistoryRow&)>& each_read = {},
                                  std::stop_token stop = {});
// The same with the text sent to `stream` from its file a megabyte at a time, never held whole
// (10,000 rows answer 13 MB, which the heap kept once freed; 100,000 rows 128 MB), and `sent`
// set. Where there is no such text (see `text`) nothing is written and `sent` is false: the
// caller answers otherwise. Fails when the file stops reading once a piece went out (what was
// sent can't be taken back).
Result<HistoryAnswer> send_history_answer(const std::string& folder,
                                          const std::function<void(const HistoryRow&)>& each_read, AnswerStream& stream);

namespace detail {
// Tests set the clock the kept answer tells a file's age by (nanoseconds since 1970, as the
// files' times), so a file settles when the test says instead of two seconds later; none puts
// the wall clock back. Not while a read of the history runs.
void set_history_clock_for_tests(std::function<std::int64_t()> now_ns);
}  // namespace detail

// The card log's running offloads: for each live offload that has a row, in the registry's
// order, a copy of its row (as load_history gives it) and its latest progress. Never fails.
std::vector<std::pair<HistoryRow, std::optional<EngineProgress>>> history_rows_for_cards(const std::string& folder);

// Stores `row` in place of the stored row with the same id, or appends it, under the history
// lock for the whole read-modify-write. A damaged index is first copied aside beside itself
// (as "index.json.damaged-<time>") and its readable rows are carried over into the new
// index, which replaces it only once wholly written; an index the system
// refuses to read is left alone and the store fails. Fails with "Offload history is busy"
// once a holder of the lock failed, or with the save's sentence.
// Safe for concurrent use by multiple threads.
Status update_history(const std::string& folder, const HistoryRow& row);

// Changes the stored row `id` in place under the history lock, from the row as it stands in
// the file at that moment (a running row whose run is not live given as stopped, as
// load_history gives it), so a writer that stored the row since it was last read is never
// undone. Answers the row as stored. Fails with `not_found` (byte for byte) of kind rowGone
// when no row has that id, or with update_history's sentences. Safe for concurrent use by
// multiple threads.
Result<HistoryRow> change_history_row(const std::string& folder, const std::string& id,
                                      const std::function<void(HistoryRow&)>& change, const std::string& not_found);

// The process-wide lock of the offload records ("index.json" and "speeds.json"). Its poisoned
// mark is set when a holder left by an exception and stays for the life of the process.
struct HistoryLockState {};
Guarded<HistoryLockState>& history_lock();
// The lock between programs on the records of the offloads folder `folder`, taken while the
// process-wide one is held; makes the folder when missing and waits at most kHistoryLockWait.
// Fails as the records' writer does ("Bad path", "Couldn't create …"), or with "Couldn't
// update the offload history: " and the lock's reason.
Result<FileLock> take_history_file_lock(const std::string& folder);

// Saves `value` as pretty JSON (two-space indentation, no final line feed) through the atomic
// writer. Fails with the JSON writer's text (invalid UTF-8 in a string) or the writer's
// sentences ("Bad path", "Couldn't create …", "Couldn't save …").
Status save_json_file(const std::string& path, const nlohmann::ordered_json& value);

// The pretty text of a history, exactly as "index.json" holds it.
Result<std::string> history_file_text(const std::vector<HistoryRow>& rows);

// Seconds since 1970-01-01T00:00:00Z of a "YYYY-MM-DDThh:mm[:ss][.fff][Z]" text; none when a
// piece is missing or not a number, or the time lies before 1970. No range checks.
std::optional<std::int64_t> parse_utc_timestamp(std::string_view text);

// Whether an offload's source text names a whole volume: a drive root ("E:", "E:\") or
// "/Volumes/<name>" as other systems write them, or a folder that is a mount point on this
// computer (platform's is_volume_root). False for the empty text and a folder inside one.
bool is_whole_volume_source(std::string_view path);
// The test on the text alone: after trailing slashes and backslashes are cut, two bytes
// ending ":", or "/Volumes/" and a name without a further "/".
bool is_volume_root_text(std::string_view path);

// Whether the offload whose card file ("<id>.card.json") is `card_path` copied a whole
// volume, as recorded when it started; none when the file is missing, unreadable or from
// before that was kept. Reads only the head of the file, where the writer puts it.
std::optional<bool> read_card_whole_volume(const std::string& card_path);

// Whether offload `row` of the offloads folder `folder` copied a whole volume: what its card
// file recorded at the start, so that an ejected card stays a card; for an offload from before
// that was kept, is_whole_volume_source of its source.
bool offload_was_whole_volume(const std::string& folder, const HistoryRow& row);

}  // namespace mk
