#pragma once
// A resource folder holding the scripted develop helper (and, when asked, an exiftool that
// logs its argument files), with HOME and the XDG folders moved into the test's own folder.
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace mk::test {

class DevelopDouble {
 public:
  DevelopDouble();  // the double in place, mode "ok", no helper running
  ~DevelopDouble();
  void mode(const std::string& mode);
  // "start <pid>" and "req <line>" lines, in order.
  std::vector<std::string> log() const;
  int starts() const;
  std::vector<std::string> requests() const;
  void clear_log();
  std::filesystem::path helper() const { return res_ / "vision" / "mavikord-vision"; }
  // An exiftool that writes each run's argument file into exiftool.log, then runs the real
  // one; with fail set it exits 1 instead, "Error: forced" on stderr.
  void logging_exiftool(bool fail = false);
  std::vector<std::string> exiftool_args() const;  // of the last run
  int exiftool_runs() const;
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path cache() const;  // $XDG_CACHE_HOME

 private:
  TempHome home_;
  TempDir dir_;
  std::filesystem::path res_;
};

}  // namespace mk::test
