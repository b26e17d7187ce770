/*
 * Builds a resource folder around a scripted helper and reads back what the scripts in it leave
 * behind. The constructor points MAVIKORD_RESOURCE_DIR at that folder, and from then on plain
 * files link test and scripts: the mode file goes in, the logs come out. Starts and requests are
 * both filtered from the same log, so clearing it resets both.
 */
#include "develop_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/develop_helper.h"

namespace mk::test {
namespace fs = std::filesystem;

// dir_ is declared before res_, so it already exists when res_ is built from it.
DevelopDouble::DevelopDouble() : res_(dir_ / "resources") {
  stop_develop_helper_on_exit();
  fs::create_directories(res_ / "vision");
  fs::copy_file(fs::path(MAVIKORD_SOURCE_DIR) / "tests/fakes/develop_double", helper());
  fs::permissions(helper(), fs::perms::owner_all);
  ::setenv("MAVIKORD_RESOURCE_DIR", res_.c_str(), 1);
}

DevelopDouble::~DevelopDouble() {
  stop_develop_helper_on_exit();
  ::unsetenv("MAVIKORD_RESOURCE_DIR");
}

void DevelopDouble::mode(const std::string& m) { std::ofstream(res_ / "vision" / "mode") << m; }

std::vector<std::string> DevelopDouble::log() const {
  // A log not yet written opens as a failed stream and reads as no lines.
  std::ifstream in(res_ / "vision" / "log");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

int DevelopDouble::starts() const {
  int n = 0;
  for (const auto& l : log()) n += l.starts_with("start ");
  return n;
}

std::vector<std::string> DevelopDouble::requests() const {
  std::vector<std::string> r;
  for (const auto& l : log())
    if (l.starts_with("req ")) r.push_back(l.substr(4));
  return r;
}

void DevelopDouble::clear_log() { fs::remove(res_ / "vision" / "log"); }

void DevelopDouble::logging_exiftool(bool fail) {
  fs::create_directories(res_ / "exiftool");
  fs::path script = res_ / "exiftool" / "exiftool";
  // Runs are appended and so can be counted, while the copy of the argument file, taken from the
  // second argument, is overwritten and shows the last run alone.
  std::ofstream(script) << "#!/bin/sh\n"
                           "echo run >> '" << (res_ / "exiftool.runs").string() << "'\n"
                           "cp \"$2\" '" << (res_ / "exiftool.args").string() << "'\n"
                        << (fail ? "echo 'Error: forced' >&2; exit 1\n" : "exec exiftool \"$@\"\n");
  fs::permissions(script, fs::perms::owner_all);
}

std::vector<std::string> DevelopDouble::exiftool_args() const {
  std::ifstream in(res_ / "exiftool.args");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

int DevelopDouble::exiftool_runs() const {
  std::ifstream in(res_ / "exiftool.runs");
  int n = 0;
  for (std::string l; std::getline(in, l);) ++n;
  return n;
}

fs::path DevelopDouble::cache() const { return home_.path() / ".cache"; }

}  // namespace mk::test
