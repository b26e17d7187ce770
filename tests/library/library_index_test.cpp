// Indexing and removing jobs: what lands in the three tables, that a job indexed again is
// replaced whole, that a failure leaves the library as it was, and how the job record is read.
#include <cstdint>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "library/library_index.h"
#include "library_fixture.h"

namespace mk::test {
namespace {

using nlohmann::json;

// Each job goes in through the command and is read back with plain SQL on the fixture's own
// connection, so the stored columns are checked and not the program's view of them.
TEST_F(LibraryTest, IndexingWritesEveryTableAsSent) {
  // The odd values each aim at one conversion: an empty kind is stored as "still", stars are held
  // to 0..5 (-3 becomes 0, 9 becomes 5), and the integer latitude 12 comes back as 12.0. Keys not
  // overridden keep the defaults of file_record.
  json files = {file_record("a.jpg", {{"kind", ""},
                                      {"stars", -3},
                                      {"town", "  town "},
                                      {"keywords", {"elephant", "dust"}},
                                      {"lat", 12},
                                      {"camera", "Canon EOS R5"},
                                      {"transcript", "the herd crossed"}}),
                file_record("b.mov", {{"kind", "clip"}, {"stars", 9}, {"lon", 36.5}}),
                file_record("c.jpg", {{"stars", 4}, {"path", "/media/pat/CARD/c.jpg"}})};
  auto r = index(job_record("/jobs/safari.job", "Safari", "Acme", files));
  ASSERT_TRUE(r) << r.error();
  // The answer of an index call is the number of files written.
  EXPECT_EQ(*r, 3);

  // In SQL, joining anything with NULL gives NULL, so lat and lon pass through ifnull; otherwise
  // one missing position would blank the whole row. An empty keyword list shows as two bars side
  // by side.
  EXPECT_EQ(column("SELECT kind || '|' || stars || '|' || keywords || '|' || ifnull(lat, 'NULL') || '|' || "
                   "ifnull(lon, 'NULL') FROM files ORDER BY id"),
            (std::vector<std::string>{"still|0|elephant, dust|12.0|NULL", "clip|5||NULL|36.5", "still|4||NULL|NULL"}));
  // The searchable place is place, estate, town and country joined by single spaces, with empty
  // parts kept. Here that is two separators, then "  town " with its own spaces, then one more
  // separator: four spaces before the word and two after it.
  EXPECT_EQ(one("SELECT '[' || place || ']' FROM files_text WHERE file_name = 'a.jpg'"), "[    town  ]");
  // The files table keeps the town exactly as sent, untrimmed.
  EXPECT_EQ(one("SELECT town FROM files WHERE file_name = 'a.jpg'"), "  town ");
  // The transcript is stored only in the full-text table; files has no column for it.
  EXPECT_EQ(one("SELECT transcript FROM files_text WHERE file_name = 'a.jpg'"), "the herd crossed");
  EXPECT_EQ(one("SELECT name || '|' || client FROM jobs"), "Safari|Acme");
  // indexed_at is text holding Unix seconds. Five seconds of slack allow for the time the call
  // itself takes.
  auto at = std::stoll(one("SELECT indexed_at FROM jobs"));
  EXPECT_NEAR(static_cast<double>(at), static_cast<double>(std::time(nullptr)), 5);
  expect_tables_agree();
}

TEST_F(LibraryTest, IndexingAJobAgainReplacesItsRows) {
  // Job b stands beside job a throughout, so a replacement that cleared more than its own job's
  // rows would show.
  ASSERT_TRUE(index(job_record("/jobs/a.job", "A", "", {file_record("1.jpg"), file_record("2.jpg")})));
  ASSERT_TRUE(index(job_record("/jobs/b.job", "B", "", {file_record("b.jpg")})));
  // The job file is what identifies a job: with the same path and a new name, the row of "A" is
  // replaced and no third job appears.
  auto again = index(job_record("/jobs/a.job", "A renamed", "Acme", {file_record("3.jpg", {{"caption", "zebra"}})}));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 1);
  EXPECT_EQ(column("SELECT name FROM jobs ORDER BY name"), (std::vector<std::string>{"A renamed", "B"}));
  EXPECT_EQ(column("SELECT file_name FROM files ORDER BY file_name"), (std::vector<std::string>{"3.jpg", "b.jpg"}));
  // The full-text rows need a check of their own. An FTS5 table can't take part in foreign keys,
  // so deleting from jobs or files doesn't cascade into it.
  EXPECT_EQ(column("SELECT file_name FROM files_text ORDER BY file_name"), (std::vector<std::string>{"3.jpg", "b.jpg"}));
  expect_tables_agree();

  // An empty file list is a valid job: its old files go, but the job itself stays listed, which is
  // why two jobs are still counted below.
  auto empty = index(job_record("/jobs/a.job", "A", "", json::array()));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM files JOIN jobs ON jobs.id = files.job_id WHERE job_file = '/jobs/a.job'"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM jobs"), "2");
  expect_tables_agree();
}

TEST_F(LibraryTest, RemovingAJobTakesOutAllItsRowsAndOnlyThose) {
  ASSERT_TRUE(index(job_record("/jobs/a.job", "A", "", {file_record("1.jpg"), file_record("2.jpg")})));
  ASSERT_TRUE(index(job_record("/jobs/b.job", "B", "", {file_record("b.jpg")})));
  // The second round removes a job that is already gone, which must succeed with the same null
  // answer.
  for (int i = 0; i < 2; ++i) {
    auto r = host.call("library_remove_job", {{"jobFile", "/jobs/a.job"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, nullptr);
  }
  EXPECT_EQ(column("SELECT job_file FROM jobs"), (std::vector<std::string>{"/jobs/b.job"}));
  EXPECT_EQ(column("SELECT file_name FROM files_text"), (std::vector<std::string>{"b.jpg"}));
  expect_tables_agree();
  auto missing = host.call("library_remove_job", json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `jobFile` for command `library_remove_job`: command library_remove_job missing required key jobFile");
}

// A file that SQLite refuses halfway through the job must not cost the job its earlier rows.
TEST_F(LibraryTest, AFailureHalfwayLeavesTheLibraryAsItWas) {
  ASSERT_TRUE(index(job_record("/jobs/a.job", "A", "Acme",
                               {file_record("1.jpg", {{"caption", "giraffe"}}), file_record("2.jpg")})));
  auto before = column("SELECT job_file || name || client || indexed_at FROM jobs");
  {
    LibraryDb db = peek();
    // The trigger is part of the schema, so it also acts on the connection the command uses.
    // RAISE(ABORT) undoes only the failing statement and leaves the transaction open; getting rid
    // of the rows written before it is up to the index call's own rollback.
    ASSERT_TRUE(db.exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON files WHEN NEW.file_name = 'bad.jpg' "
                        "BEGIN SELECT RAISE(ABORT, 'bad.jpg is refused'); END;"));
  }
  // The stamp counts seconds, so 1.1 s moves it by at least one, wherever in a second the first
  // call fell.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new indexed_at would show
  // 3.jpg is accepted before bad.jpg fails, so there is something to undo. The changed name and
  // client would likewise give away a jobs row that was left altered.
  auto r = index(job_record("/jobs/a.job", "A2", "Other",
                            {file_record("3.jpg"), file_record("bad.jpg"), file_record("4.jpg")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "bad.jpg is refused");
  EXPECT_EQ(column("SELECT job_file || name || client || indexed_at FROM jobs"), before);
  EXPECT_EQ(column("SELECT file_name FROM files ORDER BY file_name"), (std::vector<std::string>{"1.jpg", "2.jpg"}));
  // MATCH asks the word index itself, which must have been restored together with the stored text.
  EXPECT_EQ(column("SELECT file_name FROM files_text WHERE files_text MATCH 'giraffe'"),
            (std::vector<std::string>{"1.jpg"}));
  expect_tables_agree();
  // The connection was given back clean: the next call works.
  ASSERT_TRUE(index(job_record("/jobs/a.job", "A3", "", {file_record("5.jpg")})));
  EXPECT_EQ(column("SELECT file_name FROM files"), (std::vector<std::string>{"5.jpg"}));
}

// Index calls that overlap take turns on the write lock instead of failing.
TEST_F(LibraryTest, OverlappingIndexCallsAllSucceed) {
  // The file and its tables are made before the threads start, so the writers compete over
  // indexing and not over the first setup.
  ASSERT_TRUE(host.call("library_jobs"));
  constexpr int kWriters = 6;
  // Each thread writes only its own slot, and the slots are read after the threads have been
  // joined, so no lock is needed.
  std::vector<std::string> errors(kWriters);
  {
    // Leaving this block destroys the jthreads, which joins them; the checks below rely on that.
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w)
      writers.emplace_back([&, w] {
        json files = json::array();
        // Every writer has a job file of its own and sends it three times, so each round after the
        // first replaces 1500 rows while the others wait or write.
        for (int i = 0; i < 1500; ++i) files.push_back(file_record(std::to_string(i) + ".jpg", {{"caption", "round " + std::to_string(w)}}));
        for (int round = 0; round < 3; ++round) {
          auto r = index(job_record("/jobs/" + std::to_string(w) + ".job", "Job", "", files));
          if (!r) errors[w] = r.error();
        }
      });
  }
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(errors[w], "") << "writer " << w;
  // Rounds replace and don't add: 6 writers with 1500 files each leave 9000 rows, not 27000.
  EXPECT_EQ(one("SELECT COUNT(*) FROM files"), std::to_string(kWriters * 1500));
  expect_tables_agree();
}

// The write-ahead log a call leaves for the next one is copied in once it grows long, so it
// stays short however many jobs are indexed (every open reads it through), and the rows in it
// are there for a connection opened afterwards.
TEST_F(LibraryTest, TheLogLeftBetweenCallsStaysShort) {
  const std::filesystem::path log = db_path().string() + "-wal";
  // The peak is kept, not the last size, because a log that shrinks at the end could still have
  // grown long in between. The limit below, 4u << 20, is 4 MiB.
  std::uintmax_t longest = 0;
  constexpr int kJobs = 40, kFiles = 300;
  for (int j = 0; j < kJobs; ++j) {
    json files = json::array();
    for (int i = 0; i < kFiles; ++i)
      files.push_back(file_record(fmt::format("{}-{}.jpg", j, i), {{"caption", fmt::format("take {} of job {}", i, j)}}));
    ASSERT_TRUE(index(job_record(fmt::format("/jobs/{}.job", j), "Job", "", files)));
    // With an error code, file_size doesn't throw when there is no log after a call; that round is
    // simply not measured.
    std::error_code ec;
    if (auto size = std::filesystem::file_size(log, ec); !ec) longest = std::max(longest, size);
  }
  // A few hundred pages and one job's worth; never the whole library's.
  EXPECT_LT(longest, 4u << 20) << "the log reached " << longest << " bytes";
  // The count runs on a newly opened connection and must find all 40 * 300 = 12000 files, whether
  // their pages are still in the log or already copied in.
  EXPECT_EQ(one("SELECT COUNT(*) FROM files"), std::to_string(kJobs * kFiles));
  expect_tables_agree();
}

// How `job` is read, in both forms, before the library is opened.
// The planner's statistics are what let a search walk the indexes instead of sorting every
// file; they are taken again as the library grows or shrinks by an eighth of its jobs.
TEST_F(LibraryTest, ThePlannersStatisticsFollowTheLibraryAsItGrowsAndShrinks) {
  // A stat text starts with the row count, followed by averages for the index columns. CAST reads
  // just the leading digits, so "600 10" gives 600; a table without statistics counts as 0.
  auto counted = [&](const char* table) {
    return std::stoll(one(std::string("SELECT ifnull(max(CAST(stat AS INTEGER)), 0) FROM sqlite_stat1 WHERE tbl = '") +
                          table + "'"));
  };
  auto expect_close = [&](std::int64_t jobs, std::int64_t files) {
    // The drift is measured against the recorded count: with 8 recorded, 9 jobs still pass (1 * 8
    // <= 8), but with 7 recorded, 8 jobs don't (8 > 7).
    EXPECT_LE(std::abs(counted("jobs") - jobs) * 8, counted("jobs")) << jobs << " jobs";
    // The sampled count of files is an estimate (a fifth off is common): within a half.
    EXPECT_LE(std::abs(counted("files") - files) * 2, files) << files << " files";
  };
  constexpr int kJobs = 60, kFiles = 10;
  for (int j = 0; j < kJobs; ++j) {
    json files = json::array();
    for (int i = 0; i < kFiles; ++i) files.push_back(file_record(fmt::format("{}-{}.jpg", j, i)));
    ASSERT_TRUE(index(job_record(fmt::format("/jobs/{}.job", j), fmt::format("Job {}", j), "", files)));
    // Checked after every job, because small libraries leave the least room: below 8 recorded jobs
    // the count has to be exact.
    expect_close(j + 1, (j + 1) * kFiles);
  }
  // Jobs 0 to 54 go, leaving 5 with 10 files each; new.job then makes 6 jobs and 51 files.
  // Statistics still saying 60 jobs would fail by far, as 54 * 8 is more than 60.
  for (int j = 0; j < kJobs - 5; ++j)
    ASSERT_TRUE(host.call("library_remove_job", {{"jobFile", fmt::format("/jobs/{}.job", j)}}));
  ASSERT_TRUE(index(job_record("/jobs/new.job", "New", "", {file_record("new.jpg")})));
  expect_close(6, 5 * kFiles + 1);
}

TEST_F(LibraryTest, JobRecordsAreReadOrRefusedBeforeTheLibraryIsOpened) {
  const std::string prefix = "invalid args `job` for command `library_index_job`: ";
  struct Case {
    const char* what;
    json job;
    std::string error;  // empty: accepted
    std::string stored = "";  // kind|stars|keywords|lat|lon of the file rows, ";"-separated
  };
  // Type is judged before range: stars 4.0 is refused although it is whole, and a number past i64
  // is refused, while 9 and -3 are read and then clamped. Keys are case-sensitive, so "Name" is
  // ignored as unknown. Array forms go by position: in the mixed case 1.5 is the ninth element and
  // lands in lat.
  std::vector<Case> cases = {
      {"empty object", json::object(), ""},
      {"file as empty object", {{"files", {json::object()}}}, "", "still|0||NULL|NULL"},
      {"lat null, lat 12, lon absent", {{"files", {{{"lat", nullptr}}, {{"lat", 12}}}}}, "",
       "still|0||NULL|NULL;still|0||12.0|NULL"},
      {"stars 9 and -3", {{"files", {{{"stars", 9}}, {{"stars", -3}}}}}, "", "still|5||NULL|NULL;still|0||NULL|NULL"},
      {"stars 4.0", {{"files", {{{"stars", 4.0}}}}}, prefix + "invalid type: floating point `4.0`, expected i64"},
      {"stars too big", {{"files", {{{"stars", 18446744073709551615ull}}}}},
       prefix + "invalid value: integer `18446744073709551615`, expected i64"},
      {"keywords", {{"files", {{{"keywords", {"a", "b"}}}}}}, "", "still|0|a, b|NULL|NULL"},
      {"keywords null", {{"files", {{{"keywords", nullptr}}}}}, prefix + "invalid type: null, expected a sequence"},
      {"keyword a number", {{"files", {{{"keywords", {"a", 3}}}}}}, prefix + "invalid type: integer `3`, expected a string"},
      {"name null", {{"name", nullptr}}, prefix + "invalid type: null, expected a string"},
      {"key in other case", {{"Name", 5}, {"unknown", {1, 2}}}, ""},
      {"array of two", {"/jobs/x.job", "X"}, ""},
      {"array of five", {"/jobs/x.job", "X", "", json::array(), 1},
       prefix + "invalid length 5, expected struct LibraryJob with at most 4 elements"},
      {"file array too long", {{"files", {json::array({"/a", "a", "", "", "", "", "", "", nullptr, nullptr, "", 0,
                                                       json::array(), "", "", "", "", "", "extra"})}}},
       prefix + "invalid length 19, expected struct LibraryFile with at most 18 elements"},
      {"mixed forms", {{"files", {json::object({{"kind", "clip"}}), json::array({"/a", "a.jpg", "", "", "", "", "", "", 1.5})}}},
       "", "clip|0||NULL|NULL;still|0||1.5|NULL"},
      {"file a string", {{"files", {"a.jpg"}}}, prefix + "invalid type: string \"a.jpg\", expected struct LibraryFile"},
      {"files null", {{"files", nullptr}}, prefix + "invalid type: null, expected a sequence"},
      {"job a number", 7, prefix + "invalid type: integer `7`, expected struct LibraryJob"},
      {"job null", nullptr, prefix + "command library_index_job missing required key job"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh start for each case: no rows are left from the one before, and the folder's
    // existence afterwards tells whether the library was opened.
    std::filesystem::remove_all(home.support());
    auto r = index(c.job);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_FALSE(std::filesystem::exists(home.support())) << "the library was opened";
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    std::string stored;
    for (const auto& row : column("SELECT kind || '|' || stars || '|' || keywords || '|' || ifnull(lat, 'NULL') || '|' || "
                                  "ifnull(lon, 'NULL') FROM files ORDER BY id"))
      stored += (stored.empty() ? "" : ";") + row;
    EXPECT_EQ(stored, c.stored);
  }
  // Leaving the key out altogether gives the same sentence as the null job in the table.
  auto none = host.call("library_index_job", json::object());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), prefix + "command library_index_job missing required key job");
  // The array form of two: job file and name, empty client, no files.
  std::filesystem::remove_all(home.support());
  ASSERT_TRUE(index(json::array({"/jobs/x.job", "X"})));
  EXPECT_EQ(one("SELECT job_file || '|' || name || '|' || client FROM jobs"), "/jobs/x.job|X|");
}

// The page's usual job is read by a shortcut that skips the strict reader's tree; it must give
// the very record the strict reader gives, and leave every other shape to that reader.
TEST(LibraryJobReading, TheShortcutReadsWhatTheStrictReaderReads) {
  // Holds every key of a file once, with a fractional lat, a whole-number lon, an empty keyword,
  // and an unknown nested key that both readers have to pass over.
  const json full = {{"path", "/media/a/DCIM/IMG_1.CR3"}, {"fileName", "IMG_1.CR3"}, {"kind", "clip"},
                     {"day", "2026-05-01"}, {"place", "Simba Camp"}, {"estate", "Mara North"}, {"town", "Aitong"},
                     {"country", "Kenya"}, {"lat", -1.25}, {"lon", 35}, {"camera", "Canon EOS R5 #12"},
                     {"stars", 4}, {"keywords", {"lion", "dust", ""}}, {"caption", "A pride at dawn"},
                     {"headline", "Pride"}, {"summary", "Lions"}, {"transcript", "quiet now"},
                     {"preview", "/p/1.jpg"}, {"unknown", {{"nested", {1, nullptr}}}}};
  struct Case {
    const char* what;
    json job;
  };
  // No expected results are listed, since the strict reader's answer is the yardstick. Some shapes
  // are there to be refused, and then both readers must refuse.
  const std::vector<Case> cases = {
      {"every key", {{"jobFile", "/jobs/a.job"}, {"name", "A"}, {"client", "Acme"}, {"files", {full, full}}}},
      {"keys left out and unknown ones", {{"files", {json::object(), {{"Path", 1}, {"stars", -7}}}}, {"x", nullptr}}},
      {"positions of each number kind", {{"files", {{{"lat", 3}}, {{"lat", -3}, {"lon", nullptr}}, {{"lon", 1e300}}}}}},
      {"stars at the edges", {{"files", {{{"stars", INT64_MAX}}, {{"stars", INT64_MIN}}}}}},
      {"stars past i64", {{"files", {{{"stars", 9223372036854775808ull}}}}}},
      {"a file in array form after an object", {{"files", {full, json::array({"/a", "a.jpg", "clip"})}}}},
      {"the job in array form", json::array({"/jobs/b.job", "B", "", json::array({full})})},
      {"stars as a fraction", {{"files", {{{"stars", 4.0}}}}}},
      {"a keyword that is a number", {{"files", {{{"keywords", {"a", 3}}}}}}},
      {"a text that is null", {{"files", {{{"caption", nullptr}}}}}},
      {"keywords null", {{"files", {{{"keywords", nullptr}}}}}},
      {"a position that is text", {{"files", {{{"lat", "1.5"}}}}}},
      {"files an object", {{"files", json::object()}}},
      {"name a number", {{"name", 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto strict = strict::from_json<LibraryJob>(c.job);
    std::optional<LibraryJob> shortcut;
    // The shortcut reports a refusal by throwing where the strict reader returns an error;
    // catching it leaves the optional empty, so the two can be compared. Only the refusal is
    // compared, not its wording.
    try {
      shortcut = c.job.get<LibraryJob>();
    } catch (const json::exception&) {
    }
    ASSERT_EQ(shortcut.has_value(), strict.has_value());
    if (strict) {
      EXPECT_TRUE(*shortcut == *strict) << c.job.dump();
    }
  }
}

TEST_F(LibraryTest, TheJobListShowsEveryJobByNameWithItsCount) {
  // The last name goes in first, so a list in order of indexing would fail. The job without files
  // must still be listed, with a count of 0.
  ASSERT_TRUE(index(job_record("/jobs/z.job", "zebra", "", {file_record("1.jpg")})));
  ASSERT_TRUE(index(job_record("/jobs/b.job", "Baobab", "Acme", {file_record("1.jpg"), file_record("2.jpg")})));
  ASSERT_TRUE(index(job_record("/jobs/b2.job", "Baobab", "", json::array())));
  // The command takes no arguments, and unknown ones must not make it fail.
  auto r = host.call("library_jobs", {{"anything", {1, 2, 3}}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u);
  std::vector<std::string> seen;
  for (const auto& row : *r) {
    std::vector<std::string> keys;
    for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(r->front().size(), 5u);
    seen.push_back(row["name"].get<std::string>() + ":" + std::to_string(row["files"].get<std::int64_t>()));
    EXPECT_TRUE(row["indexedAt"].is_string());
  }
  // Only the first two are sorted here, so zebra must already be last in the answer.
  std::sort(seen.begin(), seen.begin() + 2);  // equal names come in SQLite's order
  EXPECT_EQ(seen, (std::vector<std::string>{"Baobab:0", "Baobab:2", "zebra:1"}));
  // The raw text is checked because nlohmann::json sorts the keys of a parsed object, which hides
  // the order they were sent in. The match stops at the opening quote of indexedAt, as the time
  // differs on each run.
  auto text = host.call_text("library_jobs");
  EXPECT_NE(text.find(R"({"jobFile":"/jobs/z.job","name":"zebra","client":"","files":1,"indexedAt":")"),
            std::string::npos)
      << text;
  ASSERT_TRUE(host.call("library_remove_job", {{"jobFile", "/jobs/z.job"}}));
  EXPECT_EQ(host.call("library_jobs")->size(), 2u);
}

}  // namespace
}  // namespace mk::test
