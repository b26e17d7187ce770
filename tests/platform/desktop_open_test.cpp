// The real desktop path: xdg-open finds a default handler registered with xdg-mime and
// starts it with exactly the text the command checked, and reveal asks the file manager on
// the session bus to show the item.
#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "opener_log.h"
#include "platform/opening.h"
#include "platform/process.h"
#include "support/file_manager.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::OpenerLog;
using test::ScopedEnv;

TEST(DesktopOpen, DefaultHandlerGetsOneByteIdenticalArgument) {
  if (!find_program("xdg-open") || !find_program("xdg-mime"))
    GTEST_SKIP() << "xdg-open and xdg-mime (xdg-utils) are not installed";
  test::TempDir dir;
  OpenerLog log(dir.path());
  // A private desktop: only our handler is registered, and xdg-open takes its generic road.
  ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
  ScopedEnv data_dirs{"XDG_DATA_DIRS", (dir / "none").string() + ":/usr/share"};
  ScopedEnv desktop{"XDG_CURRENT_DESKTOP", "X-Generic"};
  ScopedEnv display{"DISPLAY", std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ":mavikord-test")};
  ScopedEnv browser{"BROWSER", std::nullopt};
  ScopedEnv no_opener{"MAVIKORD_OPENER", std::nullopt};
  test::write_file(dir / "data" / "applications" / "mavikord-test-handler.desktop",
                   "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + log.program().string() +
                       " %u\nMimeType=x-scheme-handler/https;text/html;\nNoDisplay=true\n");
  fs::create_directories(dir / "config");
  for (const char* type : {"x-scheme-handler/https", "text/html"}) {
    auto r = run_process({"xdg-mime", "default", "mavikord-test-handler.desktop", type}, {.time_limit = 20s});
    ASSERT_TRUE(r && r->succeeded()) << (r ? r->err : r.error());
  }

  test::TestHost host;
  const std::string url = "https://example.org/a/b?q=1&x=$(id)%20`y`;z#frag*";
  auto opened = host.call("open_url", {{"url", url}});
  ASSERT_TRUE(opened) << opened.error();

  std::string report = (dir / "Shoot report $HOME & 'day 2' (final).html").string();
  test::write_file(report, "<html><body>report</body></html>");
  auto shown = host.call("open_report", {{"path", report}});
  ASSERT_TRUE(shown) << shown.error();

  auto runs = log.runs(2, 20s);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], std::vector<std::string>{url});
  EXPECT_EQ(runs[1], std::vector<std::string>{report});
}

TEST(DesktopOpen, RevealAsksTheFileManagerOnTheSessionBus) {
  test::TempDir dir;
  test::StandInFileManager fm(FAKE_FILE_MANAGER, dir.path());
  ASSERT_TRUE(fm.failure.empty()) << fm.failure;
  if (!fm.skip.empty()) GTEST_SKIP() << fm.skip;
  const fs::path calls = fm.calls;

  OpenerLog log(dir.path());
  ScopedEnv opener{"MAVIKORD_OPENER", log.program().string()};
  test::TestHost host;
  // Quotes are refused before anything starts; every other byte reaches the file manager
  // percent-encoded, so the call's text cannot be broken out of.
  std::string clip = (dir / "Day 2, it's [A] 100%.mov").string();
  test::write_file(clip, "x");
  auto r = host.call("reveal_in_finder", {{"path", clip}});
  ASSERT_TRUE(r) << r.error();
  auto missing = host.call("reveal_in_finder", {{"path", (dir / "gone.mov").string()}});
  ASSERT_TRUE(missing) << missing.error();  // the path need not exist
  for (int i = 0; i < 100 && (!fs::exists(calls) || test::read_file(calls).find("gone") == std::string::npos); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(test::read_file(calls), "ShowItems " + file_uri(clip) + "\nShowItems " +
                                        file_uri((dir / "gone.mov").string()) + "\n");
  EXPECT_NE(file_uri(clip).find("Day%202%2C%20it%27s%20%5BA%5D%20100%25.mov"), std::string::npos);
  EXPECT_TRUE(log.runs(0, {}).empty()) << "the folder was opened although the file manager answered";
}

}  // namespace
}  // namespace mk
