/*
 * Makes small photo files by running external tools, and puts a logging script in front of
 * exiftool. LoggingExiftool shares three things with that script through its temporary folder: the
 * script itself, the run log and the text to fail on. The environment variable leads to that
 * folder until the destructor restores it.
 */
#include "photo_fixtures.h"

#include <cstdlib>
#include <fstream>

#include "platform/process.h"

namespace mk::test {
namespace fs = std::filesystem;

bool run_tool(const std::vector<std::string>& argv) {
  auto r = run_process(argv, {.time_limit = std::chrono::seconds(60)});
  return r && r->succeeded();
}

bool make_jpeg(const std::string& path) {
  return run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=green:s=8x8", "-frames:v", "1", path});
}

bool make_dng(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  return run_tool({"python3", MAKE_DNG, path});
}

bool tag_file(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"exiftool", "-q", "-overwrite_original"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(path);
  return run_tool(argv);
}

LoggingExiftool::LoggingExiftool() {
  // An unset variable is kept apart from one set to an empty text, so the destructor can restore
  // either.
  if (const char* old = std::getenv("MAVIKORD_RESOURCE_DIR")) {
    had_resource_ = true;
    old_resource_ = old;
  }
  fs::create_directories(dir_ / "exiftool");
  fs::path script = dir_ / "exiftool" / "exiftool";
  // Each run is logged before the check, so failed runs count too. The fake failure exits 0 with
  // bad output, so only the parsing of the output can notice it.
  std::ofstream(script) << "#!/bin/sh\n"
                           "echo run >> '" << (dir_ / "runs.log").string() << "'\n"
                           "if [ -s '" << (dir_ / "fail_on").string() << "' ] && grep -qF -f '" << (dir_ / "fail_on").string()
                        << "' \"$2\"; then echo 'not json'; exit 0; fi\n"
                           "exec exiftool \"$@\"\n";
  fs::permissions(script, fs::perms::owner_all);
  ::setenv("MAVIKORD_RESOURCE_DIR", dir_.str().c_str(), 1);
}

LoggingExiftool::~LoggingExiftool() {
  if (had_resource_) ::setenv("MAVIKORD_RESOURCE_DIR", old_resource_.c_str(), 1);
  else ::unsetenv("MAVIKORD_RESOURCE_DIR");
}

void LoggingExiftool::fail_on(const std::string& text) { std::ofstream(dir_ / "fail_on") << text << "\n"; }

// A missing log reads as no lines, giving 0 before the first run.
int LoggingExiftool::runs() const {
  std::ifstream in(dir_ / "runs.log");
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace mk::test
