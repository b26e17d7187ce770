#pragma once
// The library's one database file and the connections to it. Every library command borrows a
// connection for the length of one call (kept open between calls, see open_library_db_path), so
// a connection and its statements are used by one thread at a time.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/services.h"
#include "base/result.h"

namespace mk {

// An open connection, closed when it goes.
class LibraryDb {
 public:
  LibraryDb() = default;
  explicit LibraryDb(sqlite3* db) : db_(db) {}
  LibraryDb(LibraryDb&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  LibraryDb& operator=(LibraryDb&& o) noexcept;
  LibraryDb(const LibraryDb&) = delete;
  LibraryDb& operator=(const LibraryDb&) = delete;
  ~LibraryDb();

  sqlite3* get() const { return db_; }
  // SQLite's text for the connection's last failure.
  std::string error() const;
  // Runs statements that take no values; fails with SQLite's text.
  Status exec(const char* sql) const;

 private:
  sqlite3* db_ = nullptr;
};

// One prepared statement, finalized when it goes. Values are bound by number from 1.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Prepares `sql` on `db`; fails with SQLite's text.
  static Result<Statement> prepare(const LibraryDb& db, std::string_view sql);

  Status bind(int n, std::string_view text);
  // Binds without copying: `text` must stay as it is until the statement is reset.
  Status bind_kept(int n, std::string_view text);
  Status bind(int n, std::int64_t value);
  Status bind(int n, std::optional<double> value);  // none binds NULL

  // One step: true when a row is there, false when the statement is done.
  Result<bool> step();
  // Steps to the end, for statements that give no rows.
  Status run();
  // Ready to run again with new values.
  void reset();
  sqlite3_stmt* raw() const { return stmt_; }

  // The row's column `i` (from 0). Fails when it holds another kind of value, as a
  // column that should be text but is not would otherwise read as an empty text.
  Result<std::string> text(int i) const;
  Result<std::int64_t> integer(int i) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* s) : db_(db), stmt_(s) {}
  Status check(int rc) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// A transaction that rolls back when it goes without commit(), unless SQLite already ended
// it. A failed rollback is passed over: the connection is closed right after, which ends the
// transaction anyway.
class WriteTransaction {
 public:
  // Starts a transaction that takes the write lock at once (waiting under the busy timeout).
  static Result<WriteTransaction> begin(const LibraryDb& db);
  WriteTransaction(WriteTransaction&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  ~WriteTransaction();
  Status commit();

 private:
  explicit WriteTransaction(const LibraryDb* db) : db_(db) {}
  void rollback_if_open();
  const LibraryDb* db_ = nullptr;
};

inline constexpr int kLibraryOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;  // 0x8046
inline constexpr int kLibraryBusyTimeoutMs = 5000;
inline constexpr const char* kLibraryFileName = "library.sqlite";

// The statements every open runs; each only creates what is missing.
extern const char* const kLibrarySchema;

// Opens the database at `path` with the library's settings and schema, making its folder
// (with every missing level) first. Fails with the operating system's text when the folder
// can't be made, "Couldn't open the library: …" when SQLite refuses the file, SQLite's text
// when the busy timeout can't be set and "Couldn't set up the library: …" when the schema
// can't be applied (a file that is no database). Never removes or rewrites the file.
Result<LibraryDb> open_library(const std::filesystem::path& path);

// A connection to the library lent for one call; given back to be kept when it goes.
// REQUIRES: External synchronization (one thread at a time), as every connection.
class LibraryConnection {
 public:
  struct Kept;
  explicit LibraryConnection(std::unique_ptr<Kept> kept);
  LibraryConnection(LibraryConnection&&) noexcept;
  LibraryConnection& operator=(LibraryConnection&&) = delete;
  LibraryConnection(const LibraryConnection&) = delete;
  ~LibraryConnection();

  const LibraryDb& db() const;
  operator const LibraryDb&() const { return db(); }
  // Closes the connection when it goes instead of keeping it: after a failure the next call
  // starts from a fresh open, as if no connection had been kept.
  void discard() { discard_ = true; }

 private:
  std::unique_ptr<Kept> kept_;
  bool discard_ = false;
};

// A connection to "library.sqlite" in the support folder; "No home folder." without one, and
// then nothing is touched; else what open_library fails with. Connections are kept open between
// calls, one for each call that runs at once, and one is used again only while the file is the
// one it opened (not removed or replaced), no other connection wrote to it since and it holds
// no transaction; otherwise it is closed and a new one opened. Safe for concurrent use by
// multiple threads.
Result<LibraryConnection> open_library_db_path(const Folders& folders = {});

// A library call's failure text for the user: a damaged file (SQLite's "database disk image
// is malformed", "vtable constructor failed: …", "malformed database schema"), a read-only
// one ("attempt to write a readonly database") and a file in the way of its folder ("Not a
// directory") are said with where the file is and what to do, after "Couldn't open the
// library: " or "Couldn't set up the library: " when the text began with one, else after "The
// library couldn't be used: ". Any other text comes back unchanged, among them the set-up
// sentence with "file is not a database" for a file that is no database at all.
std::string library_failure_text(const std::filesystem::path& file, const std::string& text);

}  // namespace mk
