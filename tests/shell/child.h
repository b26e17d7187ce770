#pragma once
// The program started as a child of a test: argv only, stdin from /dev/null, its standard
// output read line by line with a time limit, and ended when the test is done.
#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <sys/types.h>

namespace mk::test {

std::string program_path();  // the built mavikord

// Where the bridge's ready line ("Mavikord is serving at http://127.0.0.1:<port>/?token=<token>")
// says it serves; none for any other line.
struct ServedAt {
  int port = 0;
  std::string token;
};
inline std::optional<ServedAt> served_at(const std::string& line) {
  static const std::regex ready(R"(Mavikord is serving at http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))");
  std::smatch m;
  if (!std::regex_match(line, m, ready)) return std::nullopt;
  return ServedAt{std::stoi(m[1]), m[2]};
}

class Child {
 public:
  // `env` entries replace (or, with an empty value "\x01", remove) the test's own variables.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
  ~Child();
  // The next line of standard output, or none after `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  // Waits for the exit status up to `limit`; none when still running.
  std::optional<int> wait(std::chrono::milliseconds limit);
  std::string err();  // all of standard error read so far (after wait)
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string buffer_, err_text_;
  std::optional<int> status_;
};

inline const char* kUnset = "\x01";

}  // namespace mk::test
