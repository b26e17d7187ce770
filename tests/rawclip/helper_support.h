#pragma once
// Running the built raw clip helper against the test decoder library.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace mk::rawclip_test {

struct HelperRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A private folder with the decoder's call log, and the helper run in it.
class Helper {
 public:
  Helper();
  // Runs the helper with `args` (the command first); the decoder folder is the stand-in's
  // unless `env` sets MAVIKORD_RAWCLIP_LIBS itself.
  HelperRun run(const std::vector<std::string>& args,
                std::vector<std::pair<std::string, std::string>> env = {}) const;
  // Writes a clip description and answers its path.
  std::string clip(const std::string& name, const std::string& json) const;
  // The decoder's log lines since the last call of this.
  std::vector<std::string> take_log() const;
  std::filesystem::path dir() const { return dir_.path(); }

 private:
  test::TempDir dir_;
  std::filesystem::path log_;
};

// The value of `key=` in a log line ("" when absent).
std::string log_field(const std::string& line, const std::string& key);
// The log lines that begin with `word`.
std::vector<std::string> lines_of(const std::vector<std::string>& log, const std::string& word);

// Runs python3 with a script and arguments; answers its stdout, or "python3 failed: ..." .
std::string python(const std::string& script, const std::vector<std::string>& args);

// The stand-in's picture and sound formulas.
std::uint8_t standin_red(std::uint64_t x, std::uint64_t d, std::uint64_t width);
std::uint8_t standin_green(std::uint64_t y, std::uint64_t d, std::uint64_t height);
std::uint8_t standin_blue(std::uint64_t frame);
std::uint32_t standin_sample(std::uint64_t i, std::uint32_t channel);

}  // namespace mk::rawclip_test
