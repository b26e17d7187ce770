// The develop helper client against the scripted double: every way a helper can fail, what
// is then kept or replaced, and the exact bytes each request puts on the helper's input.
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>

#include "app/develop_helper.h"
#include "develop_fixture.h"
#include "photos/develop_client.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const json kProbe = {{"op", "probe"}, {"path", "/raw/a.dng"}};

TEST(DevelopClient, MissingHelperStartsNothingUntilItIsPutInPlace) {
  test::DevelopDouble d;
  fs::rename(d.helper(), d.dir() / "away");
  auto r = develop_helper_request(kProbe);
  EXPECT_EQ(r.error(), "This copy of Mavikord can't develop raws (its helper is missing).");
  EXPECT_EQ(d.starts(), 0);
  fs::rename(d.dir() / "away", d.helper());
  ASSERT_TRUE(develop_helper_request(kProbe));
  EXPECT_EQ(d.starts(), 1);
}

TEST(DevelopClient, AHelperThatCannotRunFailsWithTheSystemsText) {
  test::DevelopDouble d;
  fs::permissions(d.helper(), fs::perms::owner_read | fs::perms::owner_write);
  auto r = develop_helper_request(kProbe);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't start the developer: Permission denied (os error 13)");
}

struct Row {
  const char* mode;
  json answer;           // the answer of the first request, or null when it fails
  const char* error;     // the first request's failure, its start
  int starts_after_one;  // helpers started by the first request
  int starts_after_two;  // and by the second (mode switched to "ok" in between)
};

TEST(DevelopClient, FailureTableAndWhatHappensToTheHelper) {
  const json ok_probe = {{"ok", true}, {"temp", 5200}, {"tint", 3}, {"nr", true}};
  const Row rows[] = {
      {"ok", ok_probe, "", 1, 1},
      {"exit-start", nullptr, "The developer stopped unexpectedly.", 2, 3},
      {"badutf8", nullptr, "The developer stopped unexpectedly.", 2, 3},
      {"exit-after 0", nullptr, "The developer stopped unexpectedly.", 2, 3},
      // the answer runs to the end of the output; the exit is noticed by the next request
      {"nofinal", ok_probe, "", 1, 2},
      // unreadable answers keep the helper
      {"bare", nullptr, "The developer's answer couldn't be read: [json.exception.parse_error.101]", 1, 1},
      {"notjson", nullptr, "The developer's answer couldn't be read: [json.exception.parse_error.101]", 1, 1},
      // answers that are not objects, or report failure, are answers
      {"true", true, "", 1, 1},
      {"42", 42, "", 1, 1},
      {"list", json::array({1}), "", 1, 1},
      {"okfalse", {{"ok", false}, {"error", "The double refused it."}}, "", 1, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    test::DevelopDouble d;
    d.mode(row.mode);
    auto first = develop_helper_request(kProbe);
    if (row.answer.is_null()) {
      ASSERT_FALSE(first);
      EXPECT_TRUE(first.error().starts_with(row.error)) << first.error();
    } else {
      ASSERT_TRUE(first) << first.error();
      EXPECT_EQ(json(*first), row.answer);
    }
    EXPECT_EQ(d.starts(), row.starts_after_one);
    d.mode("ok");
    auto second = develop_helper_request(kProbe);
    if (std::string(row.mode) == "bare" || std::string(row.mode) == "notjson" ||
        std::string(row.mode) == "true" || std::string(row.mode) == "42" || std::string(row.mode) == "list" ||
        std::string(row.mode) == "okfalse")
      EXPECT_EQ(d.starts(), row.starts_after_two);  // same helper, still in its old mode
    else {
      ASSERT_TRUE(second) << second.error();
      EXPECT_EQ(json(*second), ok_probe);
      EXPECT_EQ(d.starts(), row.starts_after_two);
    }
  }
}

TEST(DevelopClient, ExitAtStartStartsExactlyTwoHelpersAndSendsTheRequestTwice) {
  test::DevelopDouble d;
  d.mode("exit-after 1");
  ASSERT_TRUE(develop_helper_request(kProbe));
  // The second request meets the end of the output, restarts once and is sent again.
  auto again = develop_helper_request(kProbe);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(d.starts(), 2);
  EXPECT_EQ(d.requests().size(), 3u);
}

TEST(DevelopClient, TwoLinesForOneRequestNoLongerShiftLaterAnswers) {
  test::DevelopDouble d;
  d.mode("two");
  auto first = develop_helper_request({{"op", "auto"}, {"path", "/a"}});
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["op"], "auto");
  // Give the extra line time to sit in the pipe, as it would between two user actions.
  std::this_thread::sleep_for(100ms);
  auto second = develop_helper_request({{"op", "render"}, {"path", "/a"}});
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["op"], "render") << second->dump();
  EXPECT_EQ(d.starts(), 1);
}

TEST(DevelopClient, AHangIsEndedAfterTheLimitAndTheNextRequestStartsAFreshHelper) {
  test::DevelopDouble d;
  d.mode("once hang");
  auto started = std::chrono::steady_clock::now();
  auto r = develop_helper_request(kProbe, {.normal = 2500ms, .export_op = 60s});
  EXPECT_EQ(r.error(), "The developer took too long to answer.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  EXPECT_EQ(d.starts(), 1);  // no retry
  auto first_pid = std::stoi(d.log().front().substr(6));
  EXPECT_EQ(::kill(first_pid, 0), -1);  // terminated and reaped
  auto next = develop_helper_request(kProbe, {.normal = 2500ms, .export_op = 60s});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(d.starts(), 2);
}

TEST(DevelopClient, TimeLimitIsTheExportOneOnlyForTheExactTextExport) {
  const DevelopTimeLimits limits{.normal = 25s, .export_op = 90s};
  EXPECT_EQ(develop_time_limit({{"op", "export"}}, limits), 90s);
  for (const json& r : {json{{"op", "Export"}}, json{{"op", 5}}, json::object(), json::array({"export"})})
    EXPECT_EQ(develop_time_limit(r, limits), 25s) << r.dump();
}

TEST(DevelopClient, RequestLineIsCompactSortedWithEscapedBreaksAndOneLineFeed) {
  json r = {{"y", 0.0}, {"path", "/a\nb"}, {"op", "neutral"}, {"x", 1.0}, {"params", json::object()}};
  EXPECT_EQ(develop_request_line(r), "{\"op\":\"neutral\",\"params\":{},\"path\":\"/a\\nb\",\"x\":1.0,\"y\":0.0}\n");
  EXPECT_EQ(develop_request_line({{"path", std::string("/a\xff")}}), "{\"path\":\"/a\xef\xbf\xbd\"}\n");
}

TEST(DevelopClient, TwoCallersAtOnceShareOneHelperInTurn) {
  test::DevelopDouble d;
  d.mode("slow 0.3");
  Result<nlohmann::ordered_json> a, b;
  std::jthread ta([&] { a = develop_helper_request({{"op", "a"}}); });
  std::jthread tb([&] { b = develop_helper_request({{"op", "b"}}); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ((*a)["op"], "a");
  EXPECT_EQ((*b)["op"], "b");
  EXPECT_EQ(d.starts(), 1);
}

TEST(DevelopClient, AWriteToADeadHelperFailsInsteadOfEndingTheProgram) {
  test::DevelopDouble d;
  ASSERT_TRUE(develop_helper_request(kProbe));
  pid_t pid = develop_helper_slot().with([](auto& slot) { return slot->child.pid; });
  ::kill(pid, SIGKILL);
  std::this_thread::sleep_for(100ms);
  auto r = develop_helper_request(std::string(100000, 'x') == "" ? kProbe : json{{"op", std::string(200000, 'x')}});
  ASSERT_TRUE(r) << r.error();  // the write failed (EPIPE), a new helper answered
  EXPECT_EQ(d.starts(), 2);
}

}  // namespace
}  // namespace mk
