// Answers reach the page with their keys in the order the command's record lists them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>

#include "../history/report_fixture.h"
#include "history/history_index.h"
#include "history/outcome_store.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Compares the raw answer text, because parsing into `nlohmann::json` would sort the keys (bytes,
// files, newest) and hide a wrong order.
TEST(AnswerOrder, FolderSignatureIsFilesBytesNewest) {
  mk::test::TempHome home;
  mk::test::TempDir card;
  mk::test::write_file(card / "DCIM" / "A001.MOV", "12345");
  mk::test::write_file(card / "DCIM" / "notes.txt", "not media");
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  // Writing the file stamped it with the current time; pinning its modification time (the second
  // entry of `times`) makes `newest` a fixed number. This has to follow the write.
  ASSERT_EQ(::utimensat(AT_FDCWD, (card / "DCIM" / "A001.MOV").c_str(), times, 0), 0);
  mk::test::TestHost host;
  // Only A001.MOV counts: one file, the 5 bytes of "12345". The text file beside it adds to
  // neither number.
  EXPECT_EQ(host.call_text("folder_signature", {{"targets", {card.str()}}}),
            R"({"ok":{"files":1,"bytes":5,"newest":1700000000}})");
  // A relative target is answered with an error that repeats it as given.
  EXPECT_EQ(host.call_text("folder_signature", {{"targets", {"rel"}}}), R"({"error":"Not a full file path: rel"})");
}

TEST(AnswerOrder, HistoryRowAndOutcomeInTheirWrittenOrder) {
  mk::test::TempHome home;
  mk::test::TestHost host;
  auto folder = mk::offloads_folder();
  ASSERT_TRUE(folder);
  fs::create_directories(*folder);
  mk::HistoryRow row = mk::test::report_row("/media/card");
  row.dests = {"/mnt/a/Day1/A001"};
  ASSERT_TRUE(mk::update_history(*folder, row));

  // Fields without a value still appear, as null or [], so dropping one breaks this match as
  // surely as moving it.
  EXPECT_EQ(host.call_text("offload_history"),
            R"({"ok":[{"id":"65e0c3a1-0a1b2c3d","started":"2024-02-29T12:30:45Z","finished":"2024-02-29T13:00:00Z",)"
            R"("status":"done","source":"/media/card","volumeName":"A001 <card>","fingerprint":"fp&1",)"
            R"("volumeSerial":"serial:1A2B3C4D","rollPath":"Day1/A001/","dests":["/mnt/a/Day1/A001"],"files":3,)"
            R"("bytes":1500000000,"verifiedEverywhere":0,"safe":true,"acknowledged":false,"cardLabel":null,)"
            R"("evidence":null,"notSafeBecause":[],"error":null,"reports":[],"speedSummary":["Card read 80.0 MB/s"]}]})");

  // The outcome answers exactly the stored file's keys and order, compact.
  mk::Outcome outcome = mk::test::report_outcome();
  ASSERT_TRUE(mk::save_outcome_file(*folder, outcome));
  std::ifstream in(fs::path(*folder) / (outcome.id + ".outcome.json"));
  std::stringstream file;
  file << in.rdbuf();
  const std::string text = host.call_text("offload_outcome", {{"id", outcome.id}});
  // `ordered_json` keeps the file's key order through the parse, and `dump()` without an indent
  // removes only the layout whitespace.
  EXPECT_EQ(text, "{\"ok\":" + nlohmann::ordered_json::parse(file.str()).dump() + "}");
  // The check above would still pass if file and answer shared a wrong order; this one fixes the
  // leading keys independently.
  EXPECT_TRUE(text.starts_with(R"({"ok":{"id":"65e0c3a1-0a1b2c3d","source":"/media/card",)")) << text;
}

}  // namespace
