// The report page as a browser shows it: text from file names stays text.
#include <gtest/gtest.h>

#include <filesystem>

#include "history/report_page.h"
#include "platform/process.h"
#include "report_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(ReportBrowser, FileNameWithMarkupShowsAsText) {
  const char* chromium = "/usr/bin/chromium";
  if (!fs::exists(chromium)) GTEST_SKIP() << "Chromium is not installed at /usr/bin/chromium";
  mk::test::TempDir dir;
  auto o = mk::test::report_outcome();
  o.files[0].rel = "<script>x</script>.mov";
  o.warnings = {"<img src=x onerror=\"document.title='owned'\">"};
  mk::test::write_file(dir / "report.html", mk::write_offload_report(mk::test::report_row(), o, std::nullopt, "pc"));
  mk::ProcessOptions opts;
  opts.time_limit = std::chrono::seconds(60);
  // A home of its own and no session bus or keyring: nothing of the browser's lands in the real home.
  opts.extra_env = {{"HOME", dir.str()}, {"XDG_CONFIG_HOME", (dir / ".config").string()},
                    {"XDG_CACHE_HOME", (dir / ".cache").string()}, {"XDG_DATA_HOME", (dir / ".local/share").string()}};
  opts.remove_env = {"DBUS_SESSION_BUS_ADDRESS"};
  auto run = mk::run_process({chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                              "--password-store=basic", "--user-data-dir=" + (dir / "profile").string(), "--dump-dom",
                              "file://" + (dir / "report.html").string()},
                             opts);
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(run->succeeded()) << run->err;
  const std::string& dom = run->out;
  // The serialised DOM escapes text nodes, so markup that stayed text reappears escaped.
  EXPECT_NE(dom.find("<code>&lt;script&gt;x&lt;/script&gt;.mov</code>"), std::string::npos) << dom.substr(0, 2000);
  EXPECT_EQ(dom.find("<script"), std::string::npos);
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  EXPECT_NE(dom.find("<title>Offload report</title>"), std::string::npos);
}
