#pragma once
// A stand-in default handler for the opening tests: a small program that appends every
// argument vector it is started with to a log, so a test sees exactly what was handed on.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace mk::test {

// Sets an environment variable for the life of the object and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class OpenerLog {
 public:
  explicit OpenerLog(const std::filesystem::path& dir)
      : program_(dir / "fake-handler"), log_(dir / "handler.log") {
    // Each start appends: the argument count, then every argument, each ended by a NUL.
    write_file(program_, "#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" >> '" + log_.string() + "'\n");
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
  }
  const std::filesystem::path& program() const { return program_; }

  // The argument vectors logged so far (waiting up to `wait` for at least `at_least`).
  std::vector<std::vector<std::string>> runs(std::size_t at_least = 0,
                                             std::chrono::milliseconds wait = std::chrono::seconds(5)) const {
    auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      auto r = parse();
      if (r.size() >= at_least || std::chrono::steady_clock::now() >= until) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  std::vector<std::vector<std::string>> parse() const {
    std::vector<std::vector<std::string>> out;
    if (!std::filesystem::exists(log_)) return out;
    std::string bytes = read_file(log_);
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] == '\0') {
        fields.push_back(bytes.substr(start, i - start));
        start = i + 1;
      }
    for (std::size_t i = 0; i < fields.size();) {
      std::size_t n = std::stoul(fields[i++]);
      if (i + n > fields.size()) break;  // a run still being written
      out.emplace_back(fields.begin() + static_cast<long>(i), fields.begin() + static_cast<long>(i + n));
      i += n;
    }
    return out;
  }

  std::filesystem::path program_, log_;
};

}  // namespace mk::test
