// How the program starts: a one-off --call starts once, while the long-lived bridge starts
// itself again with huge pages. The dynamic loader's own log counts the starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/child.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each start of a program hands over to its code once: "transferring control: …". A start
// again in place keeps the process, so its log too; helpers the program runs log apart.
int starts_logged(const fs::path& folder, pid_t pid) {
  const std::string text = read_text(folder / ("ld." + std::to_string(pid)));
  int n = 0;
  for (std::size_t at = 0; (at = text.find("transferring control:", at)) != std::string::npos; ++at) ++n;
  return n;
}

struct StartUp : ::testing::Test {
  test::TempDir home, log;
  std::map<std::string, std::string> env() const {
    return {{"HOME", home.str()}, {"XDG_DATA_HOME", test::kUnset}, {"XDG_CACHE_HOME", test::kUnset},
            {"XDG_CONFIG_HOME", test::kUnset}, {"MAVIKORD_SUPPORT_DIR", test::kUnset},
            {"MAVIKORD_URL_UPDATE", "http://127.0.0.1:9/latest.json"}, {"GLIBC_TUNABLES", test::kUnset},
            {"LD_DEBUG", "libs"}, {"LD_DEBUG_OUTPUT", (log / "ld").string()}};
  }
};

TEST_F(StartUp, ACallStartsOnceAndTheBridgeWithHugePages) {
  {
    test::Child call({test::program_path(), "--call", "file_exists", R"({"path":"/"})"}, env());
    EXPECT_EQ(call.read_line(30s), "true");
    ASSERT_EQ(call.wait(30s), 0) << call.err();
    EXPECT_EQ(starts_logged(log.path(), call.pid()), 1);
  }

  test::Child serve({test::program_path(), "--serve", "--port", "0"}, env());
  auto line = serve.read_line(30s);
  ASSERT_TRUE(line && line->starts_with("Mavikord is serving at ")) << line.value_or("no ready line");
  EXPECT_EQ(starts_logged(log.path(), serve.pid()), 2);
  std::string environ = read_text(fs::path("/proc") / std::to_string(serve.pid()) / "environ");
  EXPECT_NE(environ.find(std::string("GLIBC_TUNABLES=glibc.malloc.hugetlb=1") + '\0'), std::string::npos);
}

}  // namespace
}  // namespace mk
