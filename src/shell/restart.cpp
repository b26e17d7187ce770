/*
 * Remembers the path this process was started from and can replace the process with a fresh run of
 * it.
 */
#include "shell/restart.h"

#include <cstdio>

#include <unistd.h>

#include "platform/sys_error.h"

namespace mk {

const std::filesystem::path& installed_program_path() {
  static const std::filesystem::path path = [] {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
  }();
  return path;
}

void restart_program(const std::filesystem::path& program, const std::vector<std::string>& argv) {
  const std::string file = program.empty() ? std::string("/proc/self/exe") : program.string();
  std::vector<char*> args;
  // execv takes non-const pointers but doesn't change the texts, which argv keeps alive.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  if (args.empty()) args.push_back(const_cast<char*>("mavikord"));
  args.push_back(nullptr);
  ::execv(file.c_str(), args.data());
  // Reached only when execv failed, since on success it doesn't return.
  std::fprintf(stderr, "mavikord: couldn't start again: %s\n", last_os_error().c_str());
  std::fflush(stderr);
}

}  // namespace mk
