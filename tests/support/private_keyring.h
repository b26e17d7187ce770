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

  // The keyring daemon's process, for tests that stop or kill it.
  int daemon_pid() const { return keyring_pid_; }
  // Kills the daemon (SIGKILL, no time to tidy up) and waits until it is gone. Uses no D-Bus
  // of this process, so it may run inside a GDBus filter.
  void kill_daemon();
  // Starts a daemon again on the same bus and the same keyring files, as a session does after
  // a crash, and waits until it serves the login keyring. False when it doesn't come up.
  bool start_daemon();

  // Adds bus policy rules (XML inside <policy context="default">, after the rules that allow
  // everything, so they win) and has the bus reload its configuration. Empty: none again.
  bool set_extra_policy(const std::string& rules);

 private:
  bool write_config(const std::string& extra_rules);

  std::filesystem::path config_;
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
