#include "library/library_db.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "library/texts.h"
#include "platform/file_identity.h"

namespace mk {

// The statements every open runs.
const char* const kLibrarySchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS jobs (
  id INTEGER PRIMARY KEY,
  job_file TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  client TEXT NOT NULL DEFAULT '',
  indexed_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS files (
  id INTEGER PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  file_name TEXT NOT NULL,
  volume TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL DEFAULT 'still',
  day TEXT NOT NULL DEFAULT '',
  place TEXT NOT NULL DEFAULT '',
  estate TEXT NOT NULL DEFAULT '',
  town TEXT NOT NULL DEFAULT '',
  country TEXT NOT NULL DEFAULT '',
  lat REAL, lon REAL,
  camera TEXT NOT NULL DEFAULT '',
  stars INTEGER NOT NULL DEFAULT 0,
  keywords TEXT NOT NULL DEFAULT '',
  caption TEXT NOT NULL DEFAULT '',
  headline TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT '',
  preview TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS files_job ON files(job_id);
CREATE VIRTUAL TABLE IF NOT EXISTS files_text USING fts5(
  file_name, keywords, caption, headline, place, summary, transcript,
  tokenize = 'unicode61 remove_diacritics 2'
);
)sql";

// Two indexes that let a search walk jobs by name and each job's files by day and name, so the
// usual searches stop at their limit instead of sorting every file; the stars ride along so a
// minimum is tested in the index, without reading each candidate's row. Results and their order
// are the same without them, so a library they can't be added to (tables from an older program
// without those columns) opens all the same.
const char* const kLibrarySpeedIndexes = R"sql(
CREATE INDEX IF NOT EXISTS jobs_name ON jobs(name);
CREATE INDEX IF NOT EXISTS files_job_day_name ON files(job_id, day, file_name, stars);
)sql";

// Written into the file's header once the schema and the speed indexes are all in place. An open
// that finds it runs only the per-connection setting instead of the whole batch, which costs a
// read of the file for each statement; a library from an earlier program, or one the speed
// indexes could not be added to, carries no mark and gets the batch every time as before.
constexpr int kLibrarySchemaMark = 1;

// ---- LibraryDb ----

LibraryDb& LibraryDb::operator=(LibraryDb&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

LibraryDb::~LibraryDb() {
  if (db_) sqlite3_close_v2(db_);
}

std::string LibraryDb::error() const { return db_ ? sqlite3_errmsg(db_) : "out of memory"; }

Status LibraryDb::exec(const char* sql) const {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string text = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return fail(std::move(text));
}

// ---- Statement ----

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Result<Statement> Statement::prepare(const LibraryDb& db, std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return fail(db.error());
  }
  return Statement(db.get(), s);
}

Status Statement::check(int rc) const {
  if (rc == SQLITE_OK) return {};
  return fail(sqlite3_errmsg(db_));
}

Status Statement::bind(int n, std::string_view text) {
  return check(sqlite3_bind_text64(stmt_, n, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_kept(int n, std::string_view text) {
  return check(sqlite3_bind_text64(stmt_, n, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Status Statement::bind(int n, std::int64_t value) { return check(sqlite3_bind_int64(stmt_, n, value)); }

Status Statement::bind(int n, std::optional<double> value) {
  return check(value ? sqlite3_bind_double(stmt_, n, *value) : sqlite3_bind_null(stmt_, n));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(db_));
}

Status Statement::run() {
  for (;;) {
    MK_ASSIGN(row, step());
    if (!row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Result<std::string> Statement::text(int i) const {
  if (sqlite3_column_type(stmt_, i) != SQLITE_TEXT)
    return fail(fmt::format("column {} of the library holds no text", sqlite3_column_name(stmt_, i)));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

Result<std::int64_t> Statement::integer(int i) const {
  if (sqlite3_column_type(stmt_, i) != SQLITE_INTEGER)
    return fail(fmt::format("column {} of the library holds no whole number", sqlite3_column_name(stmt_, i)));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i));
}

// ---- WriteTransaction ----

Result<WriteTransaction> WriteTransaction::begin(const LibraryDb& db) {
  // IMMEDIATE, not DEFERRED: a deferred transaction that reads first and then wants to write
  // can't wait for a WAL writer to finish (SQLite answers "database is locked" at once to avoid
  // a deadlock), so two overlapping index calls would fail instead of taking turns.
  MK_TRY(db.exec("BEGIN IMMEDIATE"));
  return WriteTransaction(&db);
}

void WriteTransaction::rollback_if_open() {
  if (db_ && !sqlite3_get_autocommit(db_->get())) (void)db_->exec("ROLLBACK");
  db_ = nullptr;
}

WriteTransaction::~WriteTransaction() { rollback_if_open(); }

Status WriteTransaction::commit() {
  auto done = db_->exec("COMMIT");
  if (!done) {
    rollback_if_open();
    return done;
  }
  db_ = nullptr;
  return {};
}

// ---- opening ----

namespace {

// Called after each commit with the number of pages in the write-ahead log. Every call opens and
// closes its own connection, and by default the last one out copies the whole log into the
// database, waits for the disk and deletes the log: once per indexed job, where one connection
// kept open would do it every thousand pages. So while the log is short it is left in place when
// the connection closes (the rows in it are as safe as in the database, and the next open reads
// it); once it holds a few hundred pages it is copied in at once, as SQLite's own automatic
// checkpoint does, and removed by the last connection to close. Not longer: a connection that
// opens after a log was left reads every page of it through again before its first statement.
int keep_short_log(void*, sqlite3* db, const char* name, int pages) {
  constexpr int kLongLog = 300;
  if (pages < kLongLog) {
    (void)sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return SQLITE_OK;
  }
  (void)sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

// Whether the file carries the mark of a finished set-up. Any failure here is left for the
// schema batch to meet and report.
bool set_up_before(const LibraryDb& db) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db.get(), "PRAGMA user_version", -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return false;
  }
  bool marked = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int64(s, 0) == kLibrarySchemaMark;
  sqlite3_finalize(s);
  return marked;
}

// The settings of one connection, which the file doesn't keep. The log is kept when the last
// connection closes, emptied rather than deleted once everything in it is in the database: a
// new log file would cost a sync of the folder on the next call (SQLite makes that sync so a
// new log's name survives a power cut), and an emptied one costs the next open nothing to read
// through.
Status set_up_connection(const LibraryDb& db) {
  int keep = 1;
  (void)sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  return db.exec("PRAGMA foreign_keys = ON; PRAGMA journal_size_limit = 4194304;");
}

Status set_up(const LibraryDb& db) {
  if (set_up_before(db)) return set_up_connection(db);
  if (auto set_up = db.exec(kLibrarySchema); !set_up)
    return fail(fmt::format(fmt::runtime(library_text::kCantSetUp), set_up.error()));
  if (db.exec(kLibrarySpeedIndexes)) (void)db.exec(fmt::format("PRAGMA user_version = {}", kLibrarySchemaMark).c_str());
  return set_up_connection(db);
}

}  // namespace

Result<LibraryDb> open_library(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  std::string name = path.string();
  if (name.find('\0') != std::string::npos)
    return fail(fmt::format(fmt::runtime(library_text::kCantOpen), "the path holds a NUL character"));
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &raw, kLibraryOpenFlags, nullptr);
  LibraryDb db(raw);
  if (rc != SQLITE_OK) {
    std::string why = raw ? db.error() : sqlite3_errstr(rc);
    return fail(fmt::format(fmt::runtime(library_text::kCantOpen), why));
  }
  if (sqlite3_busy_timeout(db.get(), kLibraryBusyTimeoutMs) != SQLITE_OK) return fail(db.error());
  sqlite3_wal_hook(db.get(), keep_short_log, nullptr);
  MK_TRY(set_up(db));
  return db;
}

// ---- connections kept between calls ----
//
// Opened for every call, each indexed job paid for three opens of each database file, the
// shared-memory file emptied three times and a flush of the library's folder (SQLite syncs the
// folder after a log file is opened anew): 102 folder flushes in 100 jobs against the shell's
// 2, and 0.82 of the sqlite3 shell's rate at 200,000 files. So connections are kept and lent.

struct LibraryConnection::Kept {
  LibraryDb db;
  std::string path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t data_version = 0;
};

namespace {

// How many idle connections are kept: as many as calls commonly run at once.
constexpr std::size_t kKeptConnections = 4;

struct Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<LibraryConnection::Kept>> idle;
};

// Never freed: a call still running when the program ends gives its connection back into a
// pool that is still there, and a connection left open loses nothing (every commit is in the log).
Pool& pool() {
  static Pool* kept = new Pool;
  return *kept;
}

// SQLite's count of commits by other connections; moves whenever anyone else wrote.
std::optional<std::int64_t> data_version(const LibraryDb& db) {
  sqlite3_stmt* s = nullptr;
  std::optional<std::int64_t> out;
  if (sqlite3_prepare_v2(db.get(), "PRAGMA data_version", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    out = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return out;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> identity(const std::string& path) {
  auto id = file_identity(path);
  if (!id) return std::nullopt;
  return std::pair(id->device, id->inode);
}

// Whether a kept connection may serve the next call: still the file at its path (the connection
// holds the file open, so its inode can't be given to another file meanwhile), nothing written
// by another connection since (someone else's change, a repair, a damage, is met by a fresh
// open, as it always was), and no transaction left open.
bool still_good(const LibraryConnection::Kept& k) {
  if (!sqlite3_get_autocommit(k.db.get())) return false;
  if (identity(k.path) != std::pair(k.device, k.inode)) return false;
  return data_version(k.db) == k.data_version;
}

}  // namespace

LibraryConnection::LibraryConnection(std::unique_ptr<Kept> kept) : kept_(std::move(kept)) {}
LibraryConnection::LibraryConnection(LibraryConnection&& o) noexcept : kept_(std::move(o.kept_)), discard_(o.discard_) {}

const LibraryDb& LibraryConnection::db() const { return kept_->db; }

LibraryConnection::~LibraryConnection() {
  if (!kept_ || discard_ || !sqlite3_get_autocommit(kept_->db.get())) return;
  auto version = data_version(kept_->db);
  if (!version) return;
  kept_->data_version = *version;
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  if (p.idle.size() < kKeptConnections) p.idle.push_back(std::move(kept_));
}

Result<LibraryConnection> open_library_db_path(const Folders& folders) {
  auto dir = folders.support_dir();
  if (!dir) return fail(library_text::kNoHomeFolder);
  const std::string path = (*dir / kLibraryFileName).string();
  std::vector<std::unique_ptr<LibraryConnection::Kept>> closing;  // closed outside the lock
  std::unique_ptr<LibraryConnection::Kept> kept;
  {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    // Connections to another library (the support folder moved) are not kept.
    for (auto& k : p.idle)
      if (k->path != path) closing.push_back(std::move(k));
    std::erase(p.idle, nullptr);
    if (!p.idle.empty()) {
      kept = std::move(p.idle.back());
      p.idle.pop_back();
    }
  }
  if (kept && !still_good(*kept)) closing.push_back(std::move(kept));
  closing.clear();
  if (kept) return LibraryConnection(std::move(kept));

  MK_ASSIGN(db, open_library(path));
  kept = std::make_unique<LibraryConnection::Kept>();
  kept->db = std::move(db);
  kept->path = path;
  const auto id = identity(path);
  const auto version = data_version(kept->db);
  if (id) std::tie(kept->device, kept->inode) = *id;
  kept->data_version = version.value_or(0);
  LibraryConnection lent(std::move(kept));
  // A file that can't be told again is used for this call only.
  if (!id || !version) lent.discard();
  return lent;
}

std::string library_failure_text(const std::filesystem::path& file, const std::string& text) {
  std::string_view said = text;
  std::string prefix;
  for (const char* part : {library_text::kCantOpen, library_text::kCantSetUp}) {
    std::string_view head(part);
    head.remove_suffix(2);  // "{}"
    if (said.starts_with(head)) {
      prefix = std::string(head);
      said.remove_prefix(head.size());
    }
  }
  auto has = [&](std::string_view words) { return said.find(words) != std::string_view::npos; };
  const char* sentence = nullptr;
  std::string where = file.string();
  if (has("database disk image is malformed") || has("vtable constructor failed") || has("malformed database schema"))
    sentence = library_text::kDamaged;
  else if (has("readonly database"))
    sentence = library_text::kReadOnly;
  else if (has("Not a directory")) {
    sentence = library_text::kNotAFolder;
    where = file.parent_path().string();
  }
  if (!sentence) return text;
  std::string body = fmt::format(fmt::runtime(sentence), where, said);
  if (!prefix.empty()) return prefix + body;
  return fmt::format(fmt::runtime(library_text::kLibraryFailed), body);
}

}  // namespace mk
