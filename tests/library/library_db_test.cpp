// The library's database file: where it lies, what every connection carries, and that opening
// never harms a file that is already there.
#include <chrono>
#include <thread>

#include "library/library_db.h"
#include "library_fixture.h"

namespace mk::test {
namespace {

TEST_F(LibraryTest, SqliteHasFullTextSearch) {
  EXPECT_EQ(one("SELECT COUNT(*) FROM pragma_compile_options WHERE compile_options = 'ENABLE_FTS5'"), "1");
}

TEST_F(LibraryTest, FirstCommandMakesTheFolderAndTheSchema) {
  std::filesystem::remove_all(home.support());
  auto jobs = host.call("library_jobs");
  ASSERT_TRUE(jobs) << jobs.error();
  EXPECT_EQ(*jobs, nlohmann::json::array());
  ASSERT_TRUE(std::filesystem::exists(db_path()));

  EXPECT_EQ(column("SELECT name FROM sqlite_master WHERE name NOT LIKE 'files_text_%' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"files", "files_job", "files_job_day_name", "files_text", "jobs", "jobs_name"}));
  EXPECT_EQ(one("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(one("PRAGMA foreign_keys"), "1");
  EXPECT_EQ(column("SELECT name FROM pragma_table_info('files') ORDER BY cid"),
            (std::vector<std::string>{"id", "job_id", "path", "file_name", "volume", "kind", "day", "place", "estate",
                                      "town", "country", "lat", "lon", "camera", "stars", "keywords", "caption",
                                      "headline", "summary", "preview"}));
  EXPECT_EQ(column("SELECT name FROM pragma_table_info('files_text') ORDER BY cid"),
            (std::vector<std::string>{"file_name", "keywords", "caption", "headline", "place", "summary", "transcript"}));
}

TEST_F(LibraryTest, ReopeningKeepsEveryRow) {
  ASSERT_TRUE(index(job_record("/jobs/a.job", "A", "", {file_record("a.jpg")})));
  for (int i = 0; i < 2; ++i) {
    auto db = open_library(db_path());
    ASSERT_TRUE(db) << db.error();
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM files"), "1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM files_text"), "1");
}

// A library made before the speed indexes (the schema alone, no mark in its header) is brought
// up to date by the next call and keeps its rows; one that carries the mark is taken as it is.
TEST_F(LibraryTest, ALibraryFromAnEarlierVersionGetsTheSpeedIndexes) {
  std::filesystem::create_directories(home.support());
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &raw), SQLITE_OK);
    LibraryDb db(raw);
    ASSERT_TRUE(db.exec(kLibrarySchema));
    ASSERT_TRUE(db.exec("INSERT INTO jobs (job_file, name, indexed_at) VALUES ('/jobs/old.job', 'Old', '1')"));
  }
  auto speed_indexes = [&] {
    return column("SELECT name FROM sqlite_master WHERE name IN ('jobs_name', 'files_job_day_name') ORDER BY name");
  };
  auto jobs = host.call("library_jobs");
  ASSERT_TRUE(jobs) << jobs.error();
  EXPECT_EQ(jobs->size(), 1u);
  EXPECT_EQ(speed_indexes(), (std::vector<std::string>{"files_job_day_name", "jobs_name"}));
  EXPECT_EQ(one("PRAGMA user_version"), "1");

  // Once marked, an open doesn't run the batch again: an index taken away stays away.
  ASSERT_TRUE(peek().exec("DROP INDEX jobs_name"));
  ASSERT_TRUE(host.call("library_jobs"));
  EXPECT_EQ(speed_indexes(), (std::vector<std::string>{"files_job_day_name"}));
}

TEST_F(LibraryTest, AFileThatIsNoDatabaseIsRefusedAndLeftAlone) {
  std::filesystem::create_directories(home.support());
  std::string bytes(4096, 'x');
  write_file(db_path(), bytes);
  for (const char* command : {"library_jobs", "library_search"}) {
    auto r = host.call(command, {{"query", nlohmann::json::object()}});
    ASSERT_FALSE(r) << command;
    EXPECT_EQ(r.error(), "Couldn't set up the library: file is not a database") << command;
  }
  auto r = index(job_record("/jobs/a.job", "A", "", nlohmann::json::array()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't set up the library: file is not a database");
  EXPECT_EQ(read_file(db_path()), bytes);
}

TEST_F(LibraryTest, ASupportFolderThatCantBeMadeGivesTheSystemsReason) {
  std::filesystem::create_directories(home.path() / "plain");
  write_file(home.path() / "plain" / "file", "x");
  auto db = open_library(home.path() / "plain" / "file" / "library.sqlite");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "Not a directory");
}

// A damaged library, one whose search table lost a part, and a file where the library's
// folder should be: each answer names the file (or folder), what happened and what to do,
// then SQLite's or the system's words. The file is left as it was.
TEST_F(LibraryTest, ADamagedOrMisplacedLibrarySaysWhereItIsAndWhatToDo) {
  const std::string file = db_path().string();
  const std::string damaged = "the library file " + file + " is damaged. Move it out of that folder and Mavikord "
                              "starts a new, empty library, which each job joins again when you open it. SQLite said: ";
  // Page one's tree header overwritten: SQLite can't read the schema.
  std::filesystem::create_directories(home.support());
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  std::string bytes = read_file(db_path());
  bytes[100] = '\0';
  write_file(db_path(), bytes);
  auto r = host.call("library_jobs");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't set up the library: " + damaged + "database disk image is malformed");
  EXPECT_EQ(read_file(db_path()), bytes);

  // A library whose search table lost its settings part: searches fail once the rows are there.
  std::filesystem::remove(db_path());
  ASSERT_TRUE(index(job_record("/jobs/a.job", "A", "", {file_record("a.jpg")})));
  {
    LibraryDb db = peek();
    ASSERT_TRUE(db.exec("PRAGMA writable_schema = ON; DELETE FROM sqlite_master WHERE name = 'files_text_config';"));
  }
  auto found = search({{"text", "a"}});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "The library couldn't be used: " + damaged + "vtable constructor failed: files_text");

  // A plain file where the support folder should be.
  std::filesystem::remove_all(home.support());
  write_file(home.support(), "not a folder");
  auto in_the_way = host.call("library_jobs");
  ASSERT_FALSE(in_the_way);
  EXPECT_EQ(in_the_way.error(), "The library couldn't be used: the library is kept in " + home.support().string() +
                                    ", but part of that path is a file, not a folder. Move that file away and try "
                                    "again. The system said: Not a directory");
}

TEST(LibraryTexts, SqlitesWordsForADamagedOrReadOnlyFileGainWhereAndWhat) {
  const std::filesystem::path f = "/home/u/.local/share/Mavikord/library.sqlite";
  struct Case {
    std::string text, want;
  };
  const std::string damaged = "the library file " + f.string() + " is damaged. Move it out of that folder and Mavikord "
                              "starts a new, empty library, which each job joins again when you open it. SQLite said: ";
  const std::string read_only = "the library file " + f.string() + " is read-only. Let your account write to it and "
                                "to its folder (Files \u203A Properties \u203A Permissions), then try again. SQLite said: ";
  const Case cases[] = {
      {"Couldn't set up the library: database disk image is malformed",
       "Couldn't set up the library: " + damaged + "database disk image is malformed"},
      {"Couldn't open the library: malformed database schema (files) - x",
       "Couldn't open the library: " + damaged + "malformed database schema (files) - x"},
      {"vtable constructor failed: files_text", "The library couldn't be used: " + damaged + "vtable constructor failed: files_text"},
      {"attempt to write a readonly database", "The library couldn't be used: " + read_only + "attempt to write a readonly database"},
      {"Not a directory", "The library couldn't be used: the library is kept in /home/u/.local/share/Mavikord, but "
                          "part of that path is a file, not a folder. Move that file away and try again. The system "
                          "said: Not a directory"},
      // As they stand: the set-up sentence for a file that is no database, a busy library.
      {"Couldn't set up the library: file is not a database", "Couldn't set up the library: file is not a database"},
      {"database is locked", "database is locked"},
  };
  for (const Case& c : cases) EXPECT_EQ(library_failure_text(f, c.text), c.want) << c.text;
}

TEST_F(LibraryTest, ATableMadeWithFewerColumnsIsNotAltered) {
  std::filesystem::create_directories(home.support());
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &raw), SQLITE_OK);
    LibraryDb db(raw);
    ASSERT_TRUE(db.exec("CREATE TABLE jobs (id INTEGER PRIMARY KEY, job_file TEXT NOT NULL UNIQUE)"));
  }
  auto r = index(job_record("/jobs/a.job", "A", "", nlohmann::json::array()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "table jobs has no column named name");
  EXPECT_EQ(column("SELECT name FROM pragma_table_info('jobs')"), (std::vector<std::string>{"id", "job_file"}));
  // Not marked as set up, so every open tries the speed indexes again.
  EXPECT_EQ(one("PRAGMA user_version"), "0");
}

// A writer that holds the lock for a moment is waited for; one that holds it past the five
// seconds is reported as SQLite reports it, and nothing is written.
TEST_F(LibraryTest, ABusyLibraryIsWaitedForUpToFiveSeconds) {
  LibraryDb other = peek();
  auto hold_for = [&](std::chrono::milliseconds hold) {
    EXPECT_TRUE(other.exec("BEGIN IMMEDIATE"));
    std::jthread release([&, hold] {
      std::this_thread::sleep_for(hold);
      EXPECT_TRUE(other.exec("COMMIT"));
    });
    auto start = std::chrono::steady_clock::now();
    auto r = index(job_record("/jobs/a.job", "A", "", {file_record("a.jpg")}));
    auto waited = std::chrono::steady_clock::now() - start;
    return std::pair(r, waited);
  };

  auto [short_wait, short_time] = hold_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(short_wait) << short_wait.error();
  EXPECT_GE(short_time, std::chrono::milliseconds(700));
  EXPECT_EQ(one("SELECT COUNT(*) FROM files"), "1");

  auto [long_wait, long_time] = hold_for(std::chrono::milliseconds(6500));
  ASSERT_FALSE(long_wait);
  EXPECT_EQ(long_wait.error(), "database is locked");
  EXPECT_GE(long_time, std::chrono::milliseconds(4800));
  EXPECT_LT(long_time, std::chrono::milliseconds(6400));
}

}  // namespace
}  // namespace mk::test

namespace mk::test {
namespace {

// A connection is kept between calls and lent again, but only to the file it opened, untouched
// by anyone else since: a library removed, replaced or written by another connection, and a
// call that failed, each get a fresh open, so no call ever writes into a file that is gone.
TEST_F(LibraryTest, KeptConnectionsServeOnlyTheFileTheyOpenedAsTheyLeftIt) {
  // A connection is told by a table of its own (a temporary table lives in one connection only).
  auto mark = [] {
    auto c = open_library_db_path();
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(c->db().exec("CREATE TEMP TABLE IF NOT EXISTS lent (x)"));
  };
  auto marked = [] {
    auto c = open_library_db_path();
    EXPECT_TRUE(c) << c.error();
    if (!c) return false;
    Statement s = *Statement::prepare(c->db(), "SELECT count(*) FROM temp.sqlite_master WHERE name = 'lent'");
    return *s.step() && *s.integer(0) == 1;
  };
  mark();
  EXPECT_TRUE(marked());
  {
    // Two calls at once each have a connection of their own.
    auto a = open_library_db_path();
    auto b = open_library_db_path();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->db().get(), b->db().get());
  }

  // The library moved aside and a new one started: indexing goes into the new file.
  ASSERT_TRUE(index(job_record("/jobs/a.job", "A", "", {file_record("a.jpg")})));
  const std::filesystem::path aside = home.path() / "old.sqlite";
  for (const char* end : {"", "-wal", "-shm"})
    if (std::filesystem::exists(db_path().string() + end))
      std::filesystem::rename(db_path().string() + end, aside.string() + end);
  ASSERT_TRUE(index(job_record("/jobs/b.job", "B", "", {file_record("b.jpg")})));
  EXPECT_EQ(column("SELECT job_file FROM jobs"), (std::vector<std::string>{"/jobs/b.job"}));
  EXPECT_EQ(names({{"text", "a"}}), std::vector<std::string>{});

  // Another connection's change is met by a fresh open.
  mark();
  EXPECT_TRUE(marked());
  ASSERT_TRUE(peek().exec("INSERT INTO jobs (job_file, name, indexed_at) VALUES ('/jobs/c.job', 'C', '1')"));
  EXPECT_FALSE(marked());

  // A failed call closes its connection.
  mark();
  {
    auto c = open_library_db_path();
    ASSERT_TRUE(c);
    c->discard();
  }
  EXPECT_FALSE(marked());
  auto jobs = host.call("library_jobs");
  ASSERT_TRUE(jobs) << jobs.error();
  EXPECT_EQ(jobs->size(), 2u);
}

}  // namespace
}  // namespace mk::test
