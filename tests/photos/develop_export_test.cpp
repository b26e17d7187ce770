// develop_export with the scripted helper and the real exiftool: names that never replace a
// file, one exiftool run with each picture's group, and every way an item can fail.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/develop_helper.h"
#include "develop_fixture.h"
#include "platform/process.h"
#include "support/test_host.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One export item in the object form the command takes, with empty params. Without a third
// argument it has no metadata sources.
json item(const std::string& path, const std::string& name, json meta = json::array()) {
  return {{"path", path}, {"params", json::object()}, {"meta", meta}, {"name", name}};
}

// Reduces each result to its file name. A failed item's empty "to" stays an empty string, so the
// positions still match the items sent.
std::vector<std::string> tos(const json& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r["to"].get<std::string>().empty() ? "" : fs::path(r["to"].get<std::string>()).filename().string());
  return out;
}

TEST(DevelopExport, FileNamesAreCleanedNumberedAndNeverReplaceAFile) {
  test::DevelopDouble d;
  test::TestHost host;
  fs::path out = d.dir() / "out";
  fs::create_directories(out);
  // With x.jpg and x-3.jpg taken beforehand, the numbering has to step over a gap as well as over
  // names given out in the same call.
  test::write_file(out / "x.jpg", "keep me");
  test::write_file(out / "x-3.jpg", "keep me too");
  json items = json::array({item("/r/1.dng", "a:b?c"), item("/r/2.dng", "IMG 7"), item("/r/3.dng", "photo.final"),
                            item("/r/4.dng", ":/"), item("/r/5.dng", ""), item("/r/6.dng", "..."), item("/r/7.dng", "  "),
                            item("/r/8.dng", ".a"), item("/r/9.dng", " x"), item("/r/10.dng", "x"), item("/r/11.dng", "x")});
  auto r = host.call("develop_export", {{"items", items}, {"outDir", out.string()}, {"quality", 0.92}});
  ASSERT_TRUE(r) << r.error();
  // Characters such as ":", "/" and "?" each become "_", so ":/" gives "__". Names that are empty,
  // only dots or only spaces fall back to "Developed" and are numbered among themselves. A leading
  // dot or space is kept, so " x" doesn't clash with "x". The tenth item finds x.jpg taken and
  // gets x-2; the eleventh finds x, x-2 and x-3 taken and gets x-4.
  EXPECT_EQ(tos(*r), (std::vector<std::string>{"a_b_c.jpg", "IMG 7.jpg", "photo.final.jpg", "__.jpg", "Developed.jpg",
                                                "Developed-2.jpg", "Developed-3.jpg", ".a.jpg", " x.jpg", "x-2.jpg", "x-4.jpg"}));
  EXPECT_EQ(test::read_file(out / "x.jpg"), "keep me");
  EXPECT_EQ(test::read_file(out / "x-3.jpg"), "keep me too");
  for (const auto& row : *r) EXPECT_EQ(row["ok"], true) << row.dump();
  // No items is not an error: the answer is an empty list, and the folder is created all the same.
  EXPECT_EQ(host.call_text("develop_export", {{"items", json::array()}, {"outDir", (out / "new").string()}, {"quality", 1}}),
            R"({"ok":[]})");
  EXPECT_TRUE(fs::is_directory(out / "new"));
  auto req = json::parse(d.requests().front());
  // The helper is given the final, already cleaned name to write to, and the quality as the caller
  // sent it.
  EXPECT_EQ(d.requests().front(), R"({"op":"export","out":")" + (out / "a_b_c.jpg").string() +
                                      R"(","params":{},"path":"/r/1.dng","quality":0.92})");
  (void)req;
}

TEST(DevelopExport, AFailedItemFreesItsNameAndSaysWhy) {
  test::DevelopDouble d;
  test::TestHost host;
  fs::path out = d.dir() / "out";
  // Only the first mode's answer has a text that is passed on; the other two end in the command's
  // own general message.
  for (auto [mode, error] : {std::pair{"okfalse", "The double refused it."}, std::pair{"okfalse-bare", "Couldn't develop it."},
                             std::pair{"error42", "Couldn't develop it."}}) {
    // A helper still running from the previous round would go on answering in its old mode.
    stop_develop_helper_on_exit();
    d.mode(mode);
    auto r = host.call("develop_export", {{"items", json::array({item("/r/1.dng", "x")})}, {"outDir", out.string()}, {"quality", 0.92}});
    ASSERT_TRUE(r) << r.error();
    // The same export again, now compared as text, to pin the row's keys and their order. A
    // picture that couldn't be developed has an empty "to".
    EXPECT_EQ(host.call_text("develop_export", {{"items", json::array({item("/r/1.dng", "x")})}, {"outDir", out.string()}, {"quality", 0.92}}),
              std::string(R"({"ok":[{"path":"/r/1.dng","ok":false,"to":"","error":")") + error + R"("}]})");
  }
  EXPECT_TRUE(fs::is_empty(out));  // nothing reserved was left behind
  stop_develop_helper_on_exit();
  d.mode("ok");
  auto r = host.call("develop_export", {{"items", json::array({item("/r/1.dng", "x")})}, {"outDir", out.string()}, {"quality", 0.92}});
  // Six failed exports asked for "x" before this one. Had any of them kept its reservation, the
  // name here would be x-2.jpg or higher.
  EXPECT_EQ(tos(*r), std::vector<std::string>{"x.jpg"});
  fs::remove(d.helper());
  // Removing the file doesn't end a process already started from it, so the running helper has to
  // be stopped before the missing one is noticed.
  stop_develop_helper_on_exit();
  auto missing = host.call("develop_export", {{"items", json::array({item("/r/1.dng", "y")})}, {"outDir", out.string()}, {"quality", 0.92}});
  // Unlike in the single-picture commands, a missing helper doesn't fail the call: it is reported
  // in the item's own row.
  EXPECT_EQ((*missing)[0]["error"], "This copy of Mavikord can't develop raws (its helper is missing).");
  EXPECT_FALSE(fs::exists(out / "y.jpg"));
}

// An item that is no file is answered for itself at once and never reaches the helper: given a
// FIFO, the helper waited in its open until the export's limit (90 s) and the answer was that
// the developer took too long.
TEST(DevelopExport, AnItemThatIsNoFileIsAnsweredAtOnceWithoutTheHelper) {
  test::DevelopDouble d;
  // Should an item reach the helper after all, it would get no answer and the time check below
  // would fail.
  d.mode("hang");
  test::TestHost host;
  const fs::path out = d.dir() / "out";
  const fs::path fifo = d.dir() / "a.ARW";
  // Opening a FIFO for reading blocks until someone opens it for writing, and nobody does here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = d.dir() / "b.ARW";
  fs::create_directories(folder);
  const auto started = std::chrono::steady_clock::now();
  const std::string text =
      host.call_text("develop_export", {{"items", json::array({item(fifo.string(), "a"), item(folder.string(), "b")})},
                                        {"outDir", out.string()}, {"quality", 0.92}},
                     std::chrono::seconds(10));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // Each item gets its own row, in the order sent, and the FIFO and the folder are told apart in
  // the wording.
  EXPECT_EQ(text, R"({"ok":[{"path":")" + fifo.string() + R"(","ok":false,"to":"","error":"Couldn't read )" + fifo.string() +
                      R"(: it is not a regular file"},{"path":")" + folder.string() +
                      R"(","ok":false,"to":"","error":"This is a folder, not a file."}]})");
  EXPECT_EQ(d.starts(), 0);
  // Whether the folder gets created is left open, but no reserved name may remain in it.
  EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
}

TEST(DevelopExport, PathsAreCheckedItemPathsFirstThenMetaThenTheFolder) {
  test::DevelopDouble d;
  test::TestHost host;
  fs::path out = d.dir() / "never";
  // Three things are wrong at once: the first item's meta, the second item's path and, in the
  // calls below, the folder. Each call then repairs the one just reported. That rel.dng is named
  // first, though it is in the later item, shows that all item paths are checked before any meta
  // path.
  json items = json::array({item("/r/1.dng", "a", {"rel.xmp"}), item("rel.dng", "b")});
  EXPECT_EQ(host.call("develop_export", {{"items", items}, {"outDir", "relout"}, {"quality", 0.9}}).error(), "Not a full file path: rel.dng");
  items[1]["path"] = "/r/2.dng";
  EXPECT_EQ(host.call("develop_export", {{"items", items}, {"outDir", "relout"}, {"quality", 0.9}}).error(), "Not a full file path: rel.xmp");
  items[0]["meta"] = json::array();
  EXPECT_EQ(host.call("develop_export", {{"items", items}, {"outDir", "relout"}, {"quality", 0.9}}).error(), "Not a full file path: relout");
  // An item as a four-value array; one missing a key refuses the whole call.
  json as_array = json::array({json::array({"/r/1.dng", nullptr, json::array(), "a"})});
  ASSERT_TRUE(host.call("develop_export", {{"items", as_array}, {"outDir", out.string()}, {"quality", 0.9}}));
  json no_name = json::array({{{"path", "/r/1.dng"}, {"params", {}}, {"meta", json::array()}}});
  auto refused = host.call("develop_export", {{"items", no_name}, {"outDir", (out / "b").string()}, {"quality", 0.9}});
  EXPECT_TRUE(refused.error().starts_with("invalid args `items` for command `develop_export`")) << refused.error();
  // The arguments are refused as a whole before anything is done, so not even the output folder is
  // made.
  EXPECT_FALSE(fs::exists(out / "b"));
}

TEST(DevelopExport, OneExiftoolRunCopiesEachPicturesMetadataInItsOwnGroup) {
  test::DevelopDouble d;
  d.logging_exiftool();
  test::TestHost host;
  // The "%" has to arrive unchanged in the output paths compared below, although exiftool gives
  // that character a meaning in some of its arguments.
  fs::path out = d.dir() / "o%ut";
  fs::path raw = d.dir() / "r1.dng";
  ASSERT_TRUE(run_process({"/usr/bin/python3", MAVIKORD_SOURCE_DIR "/tests/photos/make_raw_dng.py", raw.string(), "16", "16", "6"})->succeeded());
  ASSERT_TRUE(run_process({"exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=2024:05:01 12:34:56", raw.string()})->succeeded());
  fs::path xmp = d.dir() / "r1.xmp";
  ASSERT_TRUE(run_process({"exiftool", "-q", "-o", xmp.string(), "-XMP-dc:Subject=fox", "-XMP-dc:Subject=den"})->succeeded());
  // Of the four sources only the raw and the xmp can be read. The missing file and the folder are
  // dropped without an error and leave no argument in the group.
  json items = json::array({item(raw.string(), "one", {raw.string(), xmp.string(), (d.dir() / "missing.xmp").string(), d.dir().string()}),
                            item("/r/2.dng", "two")});
  auto r = host.call("develop_export", {{"items", items}, {"outDir", out.string()}, {"quality", 0.92}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0]["ok"], true) << r->dump();
  EXPECT_EQ(d.exiftool_runs(), 1);
  const std::string one = (out / "one.jpg").string(), two = (out / "two.jpg").string();
  auto args = d.exiftool_args();
  std::vector<std::string> group(args.begin(), args.end());
  std::string raw_arg = raw.string();
  // Each "-execute" ends one picture's group, which lets a single run serve both, and
  // "-overwrite_original" is repeated because options don't carry over to the next group. The
  // sources keep the caller's order. Orientation and the embedded previews are left out of the
  // copy, and orientation is then set to 1, also for the picture without any sources.
  EXPECT_EQ(group, (std::vector<std::string>{
                       "-overwrite_original",
                       "-tagsfromfile", raw_arg, "-all:all", "--Orientation", "--PreviewImage", "--ThumbnailImage", "--JpgFromRaw", "--OtherImage",
                       "-tagsfromfile", xmp.string(), "-all:all", "--Orientation", "--PreviewImage", "--ThumbnailImage", "--JpgFromRaw", "--OtherImage",
                       "-Orientation#=1", one, "-execute",
                       "-overwrite_original", "-Orientation#=1", two, "-execute"}));
  // With -n the values come as numbers, so Orientation can be compared with 1. With -j the output
  // is an array with one object per file, hence the [0].
  auto tags = run_process({"exiftool", "-j", "-n", "-Make", "-Model", "-DateTimeOriginal", "-Subject", "-Orientation", "-PreviewImage", one});
  ASSERT_TRUE(tags && tags->succeeded());
  auto t = json::parse(tags->out)[0];
  EXPECT_EQ(t["Make"], "Mavikord");
  EXPECT_EQ(t["Model"], "Test Raw1");
  EXPECT_EQ(t["DateTimeOriginal"], "2024:05:01 12:34:56");
  // The subjects exist only in the xmp, while the date was written to the raw, so both sources
  // have reached the picture.
  EXPECT_EQ(t["Subject"], json::array({"fox", "den"}));
  EXPECT_EQ(t["Orientation"], 1);
  EXPECT_FALSE(t.contains("PreviewImage"));
}

TEST(DevelopExport, AFailedMetadataRunTurnsOnlyTheDevelopedItemsToFailures) {
  test::DevelopDouble d;
  d.logging_exiftool(true);
  test::TestHost host;
  fs::path out = d.dir() / "out";
  d.mode("exit-after 1");  // the second item meets a helper that is gone, and its successor
  fs::path odd = d.dir() / "100%.xmp";
  test::write_file(odd, "<x/>");
  json items = json::array({item("/r/1.dng", "a", {odd.string()}), item("/r/2.dng", "b")});
  auto r = host.call("develop_export", {{"items", items}, {"outDir", out.string()}, {"quality", 0.92}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0]["ok"], false);
  EXPECT_EQ((*r)[0]["error"], "The picture was made, but its metadata couldn't be copied: Error: forced");
  // Here the picture itself exists, so unlike after a failed development "to" keeps its path and
  // the file stays.
  EXPECT_EQ((*r)[0]["to"], (out / "a.jpg").string());
  EXPECT_TRUE(fs::exists(out / "a.jpg"));
  auto args = d.exiftool_args();
  ASSERT_GE(args.size(), 3u);
  // Index 0 is "-overwrite_original" and 1 is "-tagsfromfile", so 2 is the first item's source.
  EXPECT_EQ(args[2], (d.dir() / "100%.xmp").string());  // a "%" that starts no name code reaches exiftool as it is
  // The second item's result may go either way, but if it fails it must be for the metadata and
  // not because the helper had exited.
  EXPECT_TRUE((*r)[1]["ok"] == true || (*r)[1]["error"] == "The picture was made, but its metadata couldn't be copied: Error: forced");
}

TEST(DevelopExport, TwoExportsIntoOneFolderAtOnceNeverChooseTheSameName) {
  test::DevelopDouble d;
  test::TestHost host;
  // The slow answers make the two exports overlap, so a name has to be taken before its picture is
  // finished.
  d.mode("slow 0.2");
  fs::path out = d.dir() / "out";
  Result<json> a, b;
  auto run = [&](Result<json>& r) {
    r = host.call("develop_export", {{"items", json::array({item("/r/1.dng", "x")})}, {"outDir", out.string()}, {"quality", 0.92}});
  };
  std::jthread ta([&] { run(a); });
  std::jthread tb([&] { run(b); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a && b);
  // Either caller may come first, so the names are compared as a set. If both had chosen the same
  // one, the set would hold a single name and differ.
  EXPECT_EQ((std::set<std::string>{tos(*a)[0], tos(*b)[0]}), (std::set<std::string>{"x.jpg", "x-2.jpg"}));
}

}  // namespace
}  // namespace mk
