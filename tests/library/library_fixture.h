#pragma once
// A library in a private support folder, reached through the program's own commands, with a
// second connection of the test's own to look at (or tamper with) the rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/library_db.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk::test {

class LibraryTest : public ::testing::Test {
 protected:
  TempHome home;
  TestHost host;

  std::filesystem::path db_path() const { return home.support() / "library.sqlite"; }

  // Opens the library as the commands do (made on first use).
  LibraryDb peek() {
    auto db = open_library(db_path());
    EXPECT_TRUE(db) << db.error();
    return std::move(*db);
  }

  // The first column of every row of `sql`, as text (NULL gives "NULL").
  std::vector<std::string> column(const std::string& sql) {
    LibraryDb db = peek();
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db.get());
    while (sqlite3_step(s) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(s, 0);
      out.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    sqlite3_finalize(s);
    return out;
  }
  std::string one(const std::string& sql) {
    auto c = column(sql);
    return c.empty() ? "<no row>" : c.front();
  }

  Result<nlohmann::json> index(const nlohmann::json& job) { return host.call("library_index_job", {{"job", job}}); }
  Result<nlohmann::json> search(const nlohmann::json& query) { return host.call("library_search", {{"query", query}}); }

  // The file names a search answers, in answer order.
  std::vector<std::string> names(const nlohmann::json& query) {
    auto r = search(query);
    EXPECT_TRUE(r) << r.error();
    std::vector<std::string> out;
    if (r)
      for (const auto& h : *r) out.push_back(h["fileName"].get<std::string>());
    return out;
  }

  // The three tables agree: every full-text row belongs to a file, every file to a job and has
  // its full-text row.
  void expect_tables_agree() {
    EXPECT_EQ(one("SELECT COUNT(*) FROM files_text WHERE rowid NOT IN (SELECT id FROM files)"), "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM files WHERE id NOT IN (SELECT rowid FROM files_text)"), "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM files WHERE job_id NOT IN (SELECT id FROM jobs)"), "0");
  }
};

// A file record in object form with every key, as the page sends it.
inline nlohmann::json file_record(const std::string& name, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json f = {{"path", "/media/pat/CARD/" + name},
                      {"fileName", name},
                      {"kind", "still"},
                      {"day", "2024-05-01"},
                      {"place", ""},
                      {"estate", ""},
                      {"town", ""},
                      {"country", ""},
                      {"lat", nullptr},
                      {"lon", nullptr},
                      {"camera", ""},
                      {"stars", 0},
                      {"keywords", nlohmann::json::array()},
                      {"caption", ""},
                      {"headline", ""},
                      {"summary", ""},
                      {"transcript", ""},
                      {"preview", ""}};
  for (auto& [k, v] : extra.items()) f[k] = v;
  return f;
}

inline nlohmann::json job_record(const std::string& job_file, const std::string& name, const std::string& client,
                                 nlohmann::json files) {
  return {{"jobFile", job_file}, {"name", name}, {"client", client}, {"files", std::move(files)}};
}

}  // namespace mk::test
