#pragma once
// Real stills for the photo tests: tiny JPEGs from ffmpeg, tiny DNGs from the standard
// library writer, tags written by exiftool, and an exiftool stand-in that logs each run.
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace mk::test {

// Runs a fixture tool; false when it could not run or failed.
bool run_tool(const std::vector<std::string>& argv);
// An 8x8 JPEG at `path`.
bool make_jpeg(const std::string& path);
// An 8x8 DNG at `path`.
bool make_dng(const std::string& path);
// exiftool -overwrite_original <args> <path>; false unless it wrote the file.
bool tag_file(const std::string& path, const std::vector<std::string>& args);

// An exiftool that the program finds in its resource folder while this lives: it appends one
// line per run to log(), and, when fail_on() is set, answers "not json" instead of running
// when its argument file mentions that text. Otherwise it runs the real exiftool.
class LoggingExiftool {
 public:
  LoggingExiftool();
  ~LoggingExiftool();
  void fail_on(const std::string& text);
  int runs() const;

 private:
  TempDir dir_;
  std::string old_resource_;
  bool had_resource_ = false;
};

}  // namespace mk::test
