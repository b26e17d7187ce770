#include "support/private_keyring.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;

namespace mk::test {

namespace {

// The first line a shell command prints, or none when it can't be run.
std::optional<std::string> first_line(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  char buf[4096];
  std::optional<std::string> line;
  if (fgets(buf, sizeof buf, p)) {
    line = buf;
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  }
  pclose(p);
  return line;
}

// A call on the private bus, asked by a `gdbus` process: a GDBus connection of this process
// would start GLib's threads here, and a test that forks after (a drive made to hang runs
// its body in a child) would find them gone in the child, its GLib waiting on them for ever.
std::string bus_call(const std::string& address, const std::string& dest, const std::string& object,
                     const std::string& method, const std::string& arg);

// The keyring makes its login collection after it takes its name; entries can be kept once
// the default alias points at it.
bool keyring_serves(const std::string& address) {
  const std::string owned = bus_call(address, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets");
  if (owned.find("true") == std::string::npos) return false;
  const std::string alias = bus_call(address, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                     "org.freedesktop.Secret.Service.ReadAlias", "default");
  return alias.find("objectpath '/org/") != std::string::npos;
}

}  // namespace

ShellRun run_shell(const std::string& command) {
  ShellRun r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

namespace {

std::string bus_call(const std::string& address, const std::string& dest, const std::string& object,
                     const std::string& method, const std::string& arg) {
  const ShellRun r = run_shell("timeout 5 gdbus call --address " + shell_quoted(address) + " --timeout 2 --dest " +
                               shell_quoted(dest) + " --object-path " + shell_quoted(object) + " --method " +
                               shell_quoted(method) + " " + shell_quoted(arg));
  return r.status == 0 ? r.out : std::string();
}

}  // namespace

// A session bus that starts nothing on demand, so no keyring appears that the test didn't
// start and unlock, and a gnome-keyring-daemon on it. Its login keyring, in the test's own
// home, gets a throwaway password: with an empty one the daemon makes no keyring at all.
PrivateKeyring::PrivateKeyring(const fs::path& dir) : config_(dir / "bus.conf") {
  if (std::system("command -v dbus-daemon >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0) {
    why_not_ = "dbus-daemon or gnome-keyring-daemon is not installed";
    return;
  }
  write_config("");
  auto bus = first_line("dbus-daemon --config-file=" + shell_quoted(config_.string()) + " --fork --print-address=1 --print-pid=1 | tr '\\n' ' '");
  if (!bus || bus->find(' ') == std::string::npos) {
    why_not_ = "the private D-Bus daemon didn't start";
    return;
  }
  address_ = bus->substr(0, bus->find(' '));
  bus_pid_ = std::atoi(bus->substr(bus->find(' ') + 1).c_str());
  if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_address_ = old;
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  ready_ = start_daemon();
  if (!ready_) why_not_ = "gnome-keyring-daemon didn't open a login keyring on the private bus";
}

bool PrivateKeyring::write_config(const std::string& extra_rules) {
  std::ofstream out(config_);
  out << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=)" << config_.parent_path().string() << R"(</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>)"
      << extra_rules << R"(</policy>
</busconfig>)";
  out.close();
  return static_cast<bool>(out);
}

bool PrivateKeyring::set_extra_policy(const std::string& rules) {
  if (!write_config(rules)) return false;
  // The bus answers ReloadConfig once the new rules are in force.
  return run_shell("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                   "--method org.freedesktop.DBus.ReloadConfig")
             .status == 0;
}

void PrivateKeyring::kill_daemon() {
  if (keyring_pid_ <= 0) return;
  kill(keyring_pid_, SIGKILL);
  // Gone once it can't be signalled or is a zombie its adopter hasn't reaped yet.
  for (int i = 0; i < 3000; ++i) {
    if (kill(keyring_pid_, 0) != 0) break;
    std::ifstream stat("/proc/" + std::to_string(keyring_pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z')) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  keyring_pid_ = 0;
}

bool PrivateKeyring::start_daemon() {
  auto daemon = first_line(
      "printf 'throwaway-test-keyring' | exec gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 & echo $!");
  if (daemon) keyring_pid_ = std::atoi(daemon->c_str());
  auto up = [&] { return keyring_serves(address_); };
  for (int i = 0; i < 300 && !up(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool served = up();
  return served;
}

PrivateKeyring::~PrivateKeyring() {
  if (keyring_pid_ > 0) kill(keyring_pid_, SIGTERM);
  if (bus_pid_ > 0) kill(bus_pid_, SIGTERM);
  if (saved_address_) setenv("DBUS_SESSION_BUS_ADDRESS", saved_address_->c_str(), 1);
  else unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Every file under `root` whose bytes hold `needle`.
std::vector<fs::path> files_holding(const fs::path& root, const std::string& needle) {
  std::vector<fs::path> found;
  std::error_code ec;
  if (!fs::exists(root, ec)) return found;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(needle) != std::string::npos) found.push_back(it->path());
  }
  return found;
}


}  // namespace mk::test
