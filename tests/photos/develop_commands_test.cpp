// The develop commands through the dispatcher, with the scripted helper: what each sends,
// what it answers, and which files its clean-ups leave.
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/develop_helper.h"
#include "develop_fixture.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives the bare names of the direct entries, as a set, so a comparison doesn't depend on the
// order in which the folder is listed, and one file too many or too few shows. A folder that
// doesn't exist makes the iterator throw, which fails the test.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(DevelopCommands, EachCommandSendsItsExactRequestLine) {
  test::DevelopDouble d;
  test::TestHost host;
  ASSERT_TRUE(host.call("develop_probe", {{"path", "/r/A.DNG"}}));
  ASSERT_TRUE(host.call("develop_auto", {{"path", "/r/a.dng"}, {"params", json::object()}}));
  ASSERT_TRUE(host.call("develop_neutral", {{"path", "/r/a.dng"}, {"params", {{"temp", 5000}}}, {"x", 1}, {"y", 0}}));
  ASSERT_TRUE(host.call("develop_auto", {{"path", "/r/a.dng"}, {"params", nullptr}}));
  // The lines are compared as text, so key order and number form count too: the keys come out
  // sorted whatever order the caller used, the integers 1 and 0 for x and y go out as 1.0 and 0.0,
  // and null params stay null instead of becoming an empty object.
  EXPECT_EQ(d.requests(), (std::vector<std::string>{
                              R"({"op":"probe","path":"/r/A.DNG"})",
                              R"({"op":"auto","params":{},"path":"/r/a.dng"})",
                              R"({"op":"neutral","params":{"temp":5000},"path":"/r/a.dng","x":1.0,"y":0.0})",
                              R"({"op":"auto","params":null,"path":"/r/a.dng"})",
                          }));
  // The helper's own key order (ok, temp, tint, nr) survives to the page. The outer "ok" says that
  // the command ran, the inner one is the helper's.
  EXPECT_EQ(host.call_text("develop_probe", {{"path", "/r/a.dng"}}),
            R"({"ok":{"ok":true,"temp":5200,"tint":3,"nr":true}})");
}

TEST(DevelopCommands, RefusalsComeBeforeAnyHelperStarts) {
  test::DevelopDouble d;
  test::TestHost host;
  EXPECT_EQ(host.call("develop_probe", {{"path", "raw.dng"}}).error(), "Not a full file path: raw.dng");
  // Both the path and x are wrong here. The expected error names x, so the arguments are decoded
  // before the path is looked at.
  auto text_x = host.call("develop_neutral", {{"path", "rel"}, {"params", json::object()}, {"x", "1"}, {"y", 0}});
  EXPECT_TRUE(text_x.error().starts_with("invalid args `x` for command `develop_neutral`")) << text_x.error();
  EXPECT_EQ(host.call("develop_render", {{"path", "a"}, {"params", {}}, {"maxPx", 10}, {"draft", true}}).error(),
            "Not a full file path: a");
  EXPECT_EQ(d.starts(), 0);
}

TEST(DevelopCommands, HelperFailuresAreErrorsButRefusingAnswersAreAnswers) {
  test::DevelopDouble d;
  test::TestHost host;
  d.mode("okfalse");
  auto r = host.call("develop_probe", {{"path", "/a.dng"}});
  // A helper that answers with "ok": false has still answered, so the call succeeds and the
  // refusal's text sits inside the value.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["error"], "The double refused it.");
  fs::remove(d.helper());
  test::DevelopDouble fresh;  // empties the slot: the next start finds nothing
  fs::remove(fresh.helper());
  // A raw that isn't there, in a folder of the test's own: no other machine's file stands in.
  test::TempDir folder;
  const std::string missing = (folder / "missing.dng").string();
  // The raw is missing as well, so the expected text also shows that these commands report the
  // absent helper and not the absent picture.
  for (auto [name, args] : {std::pair{"develop_probe", json{{"path", missing}}},
                            std::pair{"develop_auto", json{{"path", missing}, {"params", json::object()}}},
                            std::pair{"develop_neutral", json{{"path", missing}, {"params", {}}, {"x", 0.5}, {"y", 0.5}}}})
    EXPECT_EQ(host.call(name, args).error(), "This copy of Mavikord can't develop raws (its helper is missing).") << name;
}

TEST(DevelopCommands, RendersCountTogetherWithThumbnailsAndKeepTheSixNewestNumbers) {
  test::DevelopDouble d;
  test::TestHost host;
  fs::path dev = d.cache() / "com.querbalt.mavikord" / "develop";
  // Filled in call order, so a lower index means an older file in the checks below.
  std::vector<std::string> outs;
  for (int i = 0; i < 8; ++i) {
    auto r = host.call("develop_render", {{"path", "/a.dng"}, {"params", json::object()}, {"maxPx", 1600}, {"draft", i % 2 == 0}});
    ASSERT_TRUE(r) << r.error();
    outs.push_back((*r)["out"]);
  }
  // Numbers are consecutive in one process, so the eighth render leaves the six newest.
  std::set<std::string> expected;
  // Eight renders leave the indexes 2 to 7; the files of 0 and 1 have been deleted along the way.
  for (int i = 2; i < 8; ++i) expected.insert(fs::path(outs[i]).filename().string());
  EXPECT_EQ(names_in(dev), expected);
  auto reqs = d.requests();
  auto last = json::parse(reqs.back());
  // The last render has i = 7, which is odd, hence draft false. The path sent to the helper as
  // "out" has to be the same text the caller got back.
  EXPECT_EQ(reqs.back(), R"({"draft":false,"maxPx":1600,"op":"render","out":")" + outs.back() +
                             R"(","params":{},"path":"/a.dng"})");
  EXPECT_EQ(last["out"], (dev / fs::path(outs.back()).filename()).string());

  // A failing render still cleans up first.
  stop_develop_helper_on_exit();
  // A running helper keeps the mode it started with, so it is stopped first and the next request
  // starts one that reads the new mode.
  d.mode("okfalse");
  auto failed = host.call("develop_render", {{"path", "/a.dng"}, {"params", json::object()}, {"maxPx", 1}, {"draft", false}});
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["ok"], false);
  // Before this ninth render the files 2 to 7 were there. The oldest, outs[2], goes to make room
  // for the new number even though the render then fails, and outs[3] is still within the kept
  // ones.
  EXPECT_FALSE(fs::exists(outs[2]));
  EXPECT_TRUE(fs::exists(outs[3]));
}

TEST(DevelopCommands, AThumbnailReplacesItsPathsOlderOnesOnlyWhenItWasMade) {
  test::DevelopDouble d;
  test::TestHost host;
  fs::path dev = d.cache() / "com.querbalt.mavikord" / "develop";
  auto first = host.call("develop_thumb", {{"path", "/a.dng"}, {"params", {{"exposure", 1}}}});
  ASSERT_TRUE(first) << first.error();
  // Differs from the first path only in the case of one letter, which is enough to make it another
  // picture for the clean-up checked at the end.
  auto other = host.call("develop_thumb", {{"path", "/A.dng"}, {"params", json::object()}});
  ASSERT_TRUE(other);
  auto req = json::parse(d.requests().back());
  // The caller passed neither a size nor a draft flag; the command adds 900 and false itself.
  EXPECT_EQ(req["maxPx"], 900);
  EXPECT_EQ(req["draft"], false);
  std::string first_name = fs::path((*first)["out"].get<std::string>()).filename();
  // The sixteen characters are taken from the name itself, so this checks the shape only: "t-",
  // sixteen characters, then a "-" at index 18.
  EXPECT_TRUE(first_name.starts_with("t-" + std::string(first_name.substr(2, 16)) + "-"));

  stop_develop_helper_on_exit();
  d.mode("okfalse");
  ASSERT_TRUE(host.call("develop_thumb", {{"path", "/a.dng"}, {"params", json::object()}}));
  EXPECT_TRUE(fs::exists((*first)["out"].get<std::string>()));  // a failed one deletes nothing

  stop_develop_helper_on_exit();
  d.mode("ok");
  auto second = host.call("develop_thumb", {{"path", "/a.dng"}, {"params", json::object()}});
  ASSERT_TRUE(second);
  // The first thumbnail was made with an exposure and this one with empty params, yet it is
  // replaced: files belong together by path, not by settings.
  EXPECT_FALSE(fs::exists((*first)["out"].get<std::string>()));
  EXPECT_TRUE(fs::exists((*second)["out"].get<std::string>()));
  EXPECT_TRUE(fs::exists((*other)["out"].get<std::string>()));  // another path text, another key
}

TEST(DevelopCommands, OverlappingThumbnailsOfOnePathLeaveTheLastOnesFile) {
  test::DevelopDouble d;
  test::TestHost host;
  // The delay keeps the first request busy long enough for the second call to arrive while it is
  // still being answered.
  d.mode("slow 0.2");
  Result<json> a, b;
  std::chrono::steady_clock::time_point a_done, b_done;
  std::jthread ta([&] { a = host.call("develop_thumb", {{"path", "/p.dng"}, {"params", 1}}); a_done = std::chrono::steady_clock::now(); });
  std::jthread tb([&] { b = host.call("develop_thumb", {{"path", "/p.dng"}, {"params", 2}}); b_done = std::chrono::steady_clock::now(); });
  // Each thread writes its own result and time, and they are read only after both joins, so no
  // lock is needed. Leaving the joins to the destructors would be too late for the checks below.
  ta.join();
  tb.join();
  ASSERT_TRUE(a && b);
  fs::path dev = d.cache() / "com.querbalt.mavikord" / "develop";
  // The file of the answer the page got last is the one left.
  const json& last = a_done > b_done ? *a : *b;
  // Comparing the whole folder checks both halves: the last answer's file exists, and the other
  // call's file is gone.
  EXPECT_EQ(names_in(dev), (std::set<std::string>{fs::path(last["out"].get<std::string>()).filename()}));
}

}  // namespace
}  // namespace mk
