#pragma once
// The stand-in file manager of tests/fakes on the session bus, for tests of Reveal: it writes
// each call it is asked to a log and owns the bus name only while this object lives.
#include <filesystem>
#include <string>

#include <sys/types.h>

namespace mk::test {

class StandInFileManager {
 public:
  // Starts `program` with its log in `dir`. `skip` says why a test can't use it (no session
  // bus, no gdbus, another file manager owns the name); `failure` that it didn't start.
  StandInFileManager(const std::string& program, const std::filesystem::path& dir);
  ~StandInFileManager();
  StandInFileManager(const StandInFileManager&) = delete;
  StandInFileManager& operator=(const StandInFileManager&) = delete;

  std::string skip;
  std::string failure;
  std::filesystem::path calls;  // one line per call: "ShowItems <uri>"

 private:
  pid_t pid_ = -1;
};

}  // namespace mk::test
