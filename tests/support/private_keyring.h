#pragma once
// A real Secret Service for whole-program tests: a gnome-keyring-daemon, unlocked with a
// throwaway password, on a session bus of the test's own. While it lives,
// DBUS_SESSION_BUS_ADDRESS points at that bus, so the program under test and libsecret in
// the test reach this keyring and never the user's.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mk::test {

class PrivateKeyring {
 public:
  explicit PrivateKeyring(const std::filesystem::path& dir);
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;
  bool ready() const { return ready_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::string address_;
  std::optional<std::string> saved_address_;
  int bus_pid_ = 0;
  int keyring_pid_ = 0;
  bool ready_ = false;
  std::string why_not_;
};

// Every file under `root` whose bytes hold `needle`: for checks that a secret never reached disk.
std::vector<std::filesystem::path> files_holding(const std::filesystem::path& root, const std::string& needle);

// A text quoted for /bin/sh.
std::string shell_quoted(const std::string& s);

// What a shell command prints on both streams, and its exit status (-1 when it didn't exit).
struct ShellRun {
  int status = -1;
  std::string out;
};
ShellRun run_shell(const std::string& command);

}  // namespace mk::test
