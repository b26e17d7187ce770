/*
 * Calls commands by name through a TestHost and checks what comes back, either the body's answer
 * as JSON or an error text. Arguments are found by the keys of the command's row and converted to
 * the body's parameter types before the body runs; a failure there becomes the answer. Tests that
 * bind their own bodies start from NoCommands, because a name can be registered only once. A call
 * blocks until its answer arrives, so the tests of overlapping calls use a second thread.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <thread>

#include "app/command_table.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

using mk::test::TestHost;
using nlohmann::json;

TEST(Dispatcher, UnknownNamesAreNotFound) {
  TestHost host;
  // The near misses in case and trailing space show that a name is not normalised before the
  // lookup; the last one has 27 characters, past the table's limit of 21.
  for (std::string name : {"Geotag", "geotag ", "abcdefg", "a_name_that_is_way_too_long"}) {
    EXPECT_FALSE(host.knows(name));
    auto r = host.call(name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Command " + name + " not found");
  }
}

TEST(Dispatcher, MissingAndMistypedArguments) {
  TestHost host{TestHost::NoCommands{}};
  std::atomic<int> ran = 0;
  host.table().bind("offload_cancel", [&](std::string id) -> mk::Result<json> { ++ran; return json(id); });
  host.table().bind("offload_seen", [&](std::string id) -> mk::Result<json> { ++ran; return json(id); });
  auto missing = host.call("offload_cancel", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `id` for command `offload_cancel`: command offload_cancel missing required key id");
  auto mistyped = host.call("offload_seen", {{"id", 5}});
  ASSERT_FALSE(mistyped);
  EXPECT_EQ(mistyped.error(), "invalid args `id` for command `offload_seen`: invalid type: integer `5`, expected a string");
  // Checked before the next call, which does run a body: a missing key and a wrong type both end
  // the command before its body starts.
  EXPECT_EQ(ran, 0);
  auto extra = host.call("offload_seen", {{"id", "x"}, {"other", 1}});
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, json("x"));
}

TEST(Dispatcher, TypedArgumentsTable) {
  TestHost host{TestHost::NoCommands{}};
  host.table().bind("geotag", [](std::vector<std::string> files, std::vector<std::string>, double offset, std::optional<std::int64_t> gap) -> mk::Result<json> {
    // An absent maxGapSeconds reaches the body as an empty optional and shows as -1, while an
    // absent offsetSeconds, a plain double, is an error.
    return json{{"n", files.size()}, {"offset", offset}, {"gap", gap ? *gap : -1}};
  });
  // The second field holds the dumped answer or the error text, whichever the call gives. Keys
  // come out sorted because json keeps them so, and the integer 2 is accepted for offsetSeconds
  // and prints as 2.0.
  struct Case { json args; std::string answer_or_error; } cases[] = {
      {{{"files", {"/a"}}, {"gpx", json::array()}, {"offsetSeconds", 1.5}}, R"({"gap":-1,"n":1,"offset":1.5})"},
      {{{"files", {"/a"}}, {"gpx", json::array()}, {"offsetSeconds", 2}, {"maxGapSeconds", 30}}, R"({"gap":30,"n":1,"offset":2.0})"},
      {{{"files", "/a"}, {"gpx", json::array()}, {"offsetSeconds", 1}}, "invalid args `files` for command `geotag`: invalid type: string \"/a\", expected a sequence"},
      {{{"files", {1}}, {"gpx", json::array()}, {"offsetSeconds", 1}}, "invalid args `files` for command `geotag`: invalid type: integer `1`, expected a string"},
      {{{"files", json::array()}, {"gpx", json::array()}, {"offsetSeconds", 1}, {"maxGapSeconds", 1.5}}, "invalid args `maxGapSeconds` for command `geotag`: invalid type: floating point `1.5`, expected i64"},
      {{{"files", json::array()}, {"gpx", json::array()}}, "invalid args `offsetSeconds` for command `geotag`: command geotag missing required key offsetSeconds"},
  };
  for (const auto& c : cases) {
    auto r = host.call("geotag", c.args);
    EXPECT_EQ(r ? r->dump() : r.error(), c.answer_or_error) << c.args.dump();
  }
}

TEST(Dispatcher, ARowNothingRegisteredIsAnsweredAsAnUnknownName) {
  // A table row no module has registered: every one, in a host that registers nothing.
  TestHost host{TestHost::NoCommands{}};
  const auto rows = mk::command_rows();
  ASSERT_FALSE(rows.empty());
  for (const auto& row : {rows.front(), rows.back()}) {
    auto r = host.call(std::string(row.name), json::object());
    ASSERT_FALSE(r) << row.name;
    EXPECT_EQ(r.error(), "Command " + std::string(row.name) + " not found");
  }
}

TEST(Dispatcher, SyncAnswersWhileTasksRun) {
  TestHost host{TestHost::NoCommands{}};
  std::latch release(1);
  host.table().bind("scan_videos", [&](std::vector<std::string>) -> mk::Result<json> { release.wait(); return json("scanned"); });
  host.table().bind("offload_seen", [](std::string) -> mk::Result<json> { return json("seen"); });
  // This call returns only after its body has passed the latch, so it gets a thread of its own and
  // leaves this one free to call offload_seen.
  std::thread slow([&] { EXPECT_EQ(*host.call("scan_videos", {{"targets", json::array()}}), json("scanned")); });
  // The synchronous command answers on the calling thread while the task waits.
  EXPECT_EQ(*host.call("offload_seen", {{"id", "a"}}, std::chrono::seconds(5)), json("seen"));
  release.count_down();
  slow.join();
}

TEST(Dispatcher, TasksMayAnswerOutOfOrder) {
  TestHost host{TestHost::NoCommands{}};
  std::latch first_may_end(1);
  host.table().bind("file_exists", [&](std::string path) -> mk::Result<json> {
    // Only /first waits, and the latch opens after "second" is recorded, so "first" cannot be
    // recorded earlier. If one task had to end before the next began, the /second call would never
    // return.
    if (path == "/first") first_may_end.wait();
    return json(path);
  });
  std::vector<std::string> order;
  std::mutex m;
  std::thread a([&] { host.call("file_exists", {{"path", "/first"}}); std::lock_guard l(m); order.push_back("first"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  host.call("file_exists", {{"path", "/second"}});
  { std::lock_guard l(m); order.push_back("second"); }
  first_may_end.count_down();
  a.join();
  EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
}

TEST(Dispatcher, BodyThatThrowsAnswersOnce) {
  TestHost host{TestHost::NoCommands{}};
  // Unlike bind, which converts arguments to typed parameters, on hands the body the raw Args. The
  // text of the exception becomes the error of the call.
  host.table().on("file_exists", [](const mk::Args&, mk::CallContext&) -> mk::Result<mk::Answer> { throw std::runtime_error("boom"); });
  auto r = host.call("file_exists", {{"path", "/x"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "boom");
}

TEST(AppCommands, AppFilesThroughTheHost) {
  mk::test::TempHome home;
  TestHost host;
  // A file not saved yet loads as null, not as an error; after the save its contents come back as
  // the same string, unparsed.
  EXPECT_EQ(*host.call("load_app_file", {{"name", "prefs.json"}}), json(nullptr));
  EXPECT_EQ(*host.call("save_app_file", {{"name", "prefs.json"}, {"contents", "{\"a\":1}"}}), json(nullptr));
  EXPECT_EQ(*host.call("load_app_file", {{"name", "prefs.json"}}), json("{\"a\":1}"));
  EXPECT_EQ(host.call("load_app_file", {{"name", "../x"}}).error(), "Bad settings file name");
}

TEST(Dispatcher, BindWithoutArguments) {
  TestHost host{TestHost::NoCommands{}};
  host.table().bind("offload_volumes", []() -> mk::Result<json> { return json::array(); });
  // The context parameter is not a command argument and needs no key in the row, and a successful
  // Status answers null.
  host.table().bind("offload_speeds", [](mk::CallContext& ctx) -> mk::Status {
    ctx.events.emit(mk::event::offload_queue, json::object());
    return {};
  });
  EXPECT_EQ(*host.call("offload_volumes"), json::array());
  EXPECT_EQ(*host.call("offload_speeds"), json(nullptr));
  EXPECT_EQ(host.events().named("offload-queue").size(), 1u);
}
