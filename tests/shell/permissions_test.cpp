// The page permissions: who may call which shell facility and program command.
#include <gtest/gtest.h>

#include "app/config.h"
#include "app/permissions.h"
#include "app/startup.h"
#include "shell/fake/fake_shell.h"
#include "common/compact_json.h"
#include "shell/ipc.h"
#include "support/test_host.h"

namespace mk {
namespace {

// Reads the whole table entry by entry, so a command granted by mistake or dropped shows up here
// even if no other test calls it. Both the total and the split by facility are pinned: a change
// that swaps one command for another within a facility passes the counts, so a deliberate change
// to the grants needs a look at the cases below too.
TEST(AccessTable, GrantsExactlyTheCapabilitysCommands) {
  AccessTable t = build_access_table();
  EXPECT_EQ(t.granted.size(), 108u);
  std::map<std::string, int> per_facility;
  for (const auto& [key, grants] : t.granted) {
    // Stops the test on an empty list, since the next line reads the first grant without looking.
    ASSERT_EQ(grants.size(), 1u) << key;
    // Compared as a vector, so the order counts too: "job-*" has to come before "main".
    EXPECT_EQ(grants[0].windows, (std::vector<std::string>{"job-*", "main"}));
    // "plugin:" is 7 characters, so the facility's name runs from there up to the bar: in
    // "plugin:dialog|open" the bar is at 13, and 13 - 7 = 6 characters give "dialog".
    per_facility[key.substr(7, key.find('|') - 7)]++;
  }
  // These counts add up to the 108 above; a new grant has to change both. Comparing whole maps
  // also fails on a facility that isn't listed here.
  std::map<std::string, int> expected = {{"app", 8},      {"dialog", 3}, {"event", 4},   {"image", 5},
                                         {"menu", 22},    {"path", 8},   {"process", 2}, {"resources", 1},
                                         {"tray", 12},    {"updater", 4}, {"webview", 5}, {"window", 34}};
  EXPECT_EQ(per_facility, expected);
  // The program's own commands have no entry in the table. With this flag false a local "main" or
  // "job-" window may still call them, as take_opened_files shows in the next test.
  EXPECT_FALSE(t.app_acl);
}

TEST(AccessTable, PageWindowsAndOtherWindows) {
  AccessTable t = build_access_table();
  struct Case {
    const char* command;
    const char* window;
    PageOrigin origin;
    bool allowed;
  };
  // The labels probe the edges of the two patterns: "job-" is allowed because the star also stands
  // for nothing, while "mainx", "Main" and "xjob-1" fail because the match covers the whole label
  // and minds case.
  const Case cases[] = {
      {"plugin:dialog|open", "main", PageOrigin::local, true},
      {"plugin:dialog|save", "job-lx3k9a2", PageOrigin::local, true},
      {"plugin:dialog|message", "job-", PageOrigin::local, true},
      {"plugin:window|set_title", "main", PageOrigin::local, true},
      {"plugin:window|title", "job-1", PageOrigin::local, true},
      {"plugin:window|request_user_attention", "job-1", PageOrigin::local, true},
      {"plugin:webview|create_webview_window", "job-1", PageOrigin::local, true},
      {"plugin:updater|check", "main", PageOrigin::local, true},
      {"plugin:updater|download", "main", PageOrigin::local, true},
      {"plugin:updater|install", "job-2", PageOrigin::local, true},
      {"plugin:process|restart", "main", PageOrigin::local, true},
      {"plugin:event|listen", "main", PageOrigin::local, true},
      {"take_opened_files", "main", PageOrigin::local, true},
      {"offload_start", "job-9", PageOrigin::local, true},
      // A report window hears nothing and calls nothing.
      {"plugin:event|listen", "report-1765000000000000000", PageOrigin::local, false},
      {"plugin:dialog|open", "report-1", PageOrigin::local, false},
      {"take_opened_files", "report-1", PageOrigin::local, false},
      {"plugin:dialog|open", "mainx", PageOrigin::local, false},
      {"plugin:dialog|open", "Main", PageOrigin::local, false},
      {"plugin:dialog|open", "xjob-1", PageOrigin::local, false},
      // Outside the 108, from every window.
      {"plugin:window|minimize", "main", PageOrigin::local, false},
      {"plugin:window|set_size", "main", PageOrigin::local, false},
      {"plugin:window|hide", "main", PageOrigin::local, false},
      {"plugin:webview|print", "main", PageOrigin::local, false},
      {"plugin:webview|create_webview", "main", PageOrigin::local, false},
      {"plugin:app|app_hide", "main", PageOrigin::local, false},
      {"plugin:shell|open", "main", PageOrigin::local, false},
      // Another origin gets nothing, not even the program's own commands.
      {"plugin:dialog|open", "main", PageOrigin::remote, false},
      {"plugin:event|listen", "main", PageOrigin::remote, false},
      {"take_opened_files", "main", PageOrigin::remote, false},
  };
  for (const auto& c : cases) {
    auto r = check_access(t, c.command, c.window, c.origin);
    EXPECT_EQ(r.has_value(), c.allowed) << c.command << " from " << c.window;
    if (!c.allowed) {
      // The refusal reads the same whether the command, the window or the origin was at fault.
      EXPECT_EQ(r.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

// A star stands for any run of characters, the empty one included, and the rest must fit from the
// first character to the last. "a*b" fails on "acbd" because the "d" is left over. A star inside
// the label itself is plain text.
TEST(AccessTable, LabelPatterns) {
  EXPECT_TRUE(label_matches("job-*", "job-"));
  EXPECT_TRUE(label_matches("job-*", "job-a-b*c"));
  EXPECT_FALSE(label_matches("job-*", "jo"));
  EXPECT_TRUE(label_matches("main", "main"));
  EXPECT_FALSE(label_matches("main", "main2"));
  EXPECT_TRUE(label_matches("*-x-*", "a-x-b-x-c"));
  EXPECT_FALSE(label_matches("a*b", "acbd"));
}

// A refused call is answered with the refusal and never reaches its command.
TEST(IpcRouter, RefusedCallsNeverRun) {
  test::TestHost host;
  FakeShell shell;
  auto ctx = generate_context({});
  ASSERT_TRUE(ctx);
  WorkerPool pool;
  IpcRouter router(*ctx, host.dispatcher(), shell, pool, UpdaterOptions{});
  // This one path is the probe: take_opened_files hands the list over when it runs, so a list
  // still holding it proves that a refused call did nothing.
  host.opened_files().with([](auto& l) { l = {"/tmp/kept.gpx"}; });

  // Turns the router's callback into a plain return value, whichever thread the answer comes from.
  // The callback signals while it holds the lock, so the waiting side can't return and destroy the
  // condition variable in the middle of that.
  auto call = [&](const std::string& name, const std::string& window, PageOrigin origin) {
    std::optional<Result<nlohmann::ordered_json>> answer;
    std::mutex m;
    std::condition_variable cv;
    router.handle(name, nlohmann::json::object(), window, origin, [&](Result<nlohmann::ordered_json> r) {
      std::lock_guard lock(m);
      answer = std::move(r);
      cv.notify_all();
    });
    // Locked only after handle has returned, so an answer given on this same thread doesn't
    // deadlock; the predicate then finds it already there and doesn't wait.
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return answer.has_value(); });
    return *answer;
  };

  auto foreign = call("take_opened_files", "main", PageOrigin::remote);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "Command take_opened_files not allowed by ACL");
  auto report = call("take_opened_files", "report-5", PageOrigin::local);
  ASSERT_FALSE(report);
  EXPECT_EQ(host.opened_files().with([](auto& l) { return l.size(); }), 1u);  // nothing ran

  auto dialog = call("plugin:dialog|open", "report-5", PageOrigin::local);
  EXPECT_FALSE(dialog);
  EXPECT_TRUE(shell.facility_calls().empty());

  auto own = call("take_opened_files", "job-77", PageOrigin::local);
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, nlohmann::json({"/tmp/kept.gpx"}));
  EXPECT_TRUE(call("plugin:dialog|open", "main", PageOrigin::local));
  // The list covers every call so far, so the refused one from "report-5" left no trace in the
  // shell.
  EXPECT_EQ(shell.facility_calls(), std::vector<std::string>{"plugin:dialog|open"});

  EXPECT_EQ(*call("plugin:app|version", "main", PageOrigin::local), "0.9.1");
  // The access check lets this through and the command itself fails on its empty arguments, so
  // only the presence of an error is checked, not its words.
  EXPECT_TRUE(call("plugin:event|emit_to", "main", PageOrigin::local).error().size() > 0);  // no target
  // Granted, but nothing in the shell serves it: answered as an unknown name, never run.
  for (const std::string name : {"plugin:menu|new", "plugin:path|resolve", "plugin:app|bundle_type"}) {
    auto unserved = call(name, "main", PageOrigin::local);
    ASSERT_FALSE(unserved) << name;
    // "not found" rather than "not allowed by ACL" shows that the name got past the access check
    // first.
    EXPECT_EQ(unserved.error(), "Command " + name + " not found");
  }
  nlohmann::json ok_answer = answer_object(nlohmann::json{1, 2});
  EXPECT_EQ(ok_answer.dump(), R"({"ok":[1,2]})");
  EXPECT_EQ(answer_object(fail("No.")).dump(), R"({"error":"No."})");
  // A value written ahead goes out between the frame's two texts: the same bytes as the whole
  // answer written at once.
  const auto prewritten = prewritten_json(R"([{"path":"/a","size":1}])");
  // Together with the next check this fixes the split: the head is everything up to and including
  // the colon, the tail the closing brace.
  EXPECT_EQ(answer_frame().head + R"([{"path":"/a","size":1}])" + answer_frame().tail,
            compact_json(answer_object(prewritten)));
  EXPECT_EQ(answer_frame().head + answer_frame().tail, R"({"ok":})");
}

}  // namespace
}  // namespace mk
