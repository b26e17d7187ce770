#include "shell/single_instance.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/config.h"
#include "common/text.h"
#include "platform/folders.h"
#include "platform/sys_error.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxMessage = 1u << 20;

Status private_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("Couldn't make the folder " + dir.string() + ": " + last_os_error());
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return fail("Couldn't read the folder " + dir.string() + ": " + last_os_error());
  // Someone else's folder (or a link planted in /tmp) would let them pose as the running
  // instance and read every path handed to it.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return fail("The folder " + dir.string() + " isn't private to this user; Mavikord won't use it.");
  return ok();
}

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to a newline within the socket's receive time limit.
std::optional<std::string> read_line(int fd) {
  std::string out;
  char buf[4096];
  while (out.size() < kMaxMessage) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    out.append(buf, static_cast<size_t>(n));
    if (auto nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
  }
  return std::nullopt;
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// How long a later start waits for the running program to answer: it may itself be starting
// (building its configuration, binding the bridge) on a loaded machine.
constexpr auto kWaitForRunning = std::chrono::seconds(30);

// The socket's name for one data folder: a digest of its real path (FNV-1a), so two data
// folders never share a socket and the name stays short enough for a socket address.
std::string socket_name(const fs::path& data_folder) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(data_folder, ec);
  const std::string& text = (ec ? data_folder : real).native();
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return fmt::format("instance-{:016x}.sock", h);
}

// The socket path the running program wrote into its lock file, once it listens there.
std::optional<fs::path> socket_in_lock(int fd) {
  char buf[4096];
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0) return std::nullopt;
  std::string text(buf, static_cast<size_t>(n));
  auto nl = text.find('\n');
  if (nl == std::string::npos || nl == 0 || text[0] != '/') return std::nullopt;
  return fs::path(text.substr(0, nl));
}

struct HandOver {
  std::optional<std::string> serving;
};

// Hands the arguments over; answers what the running program said when it took them.
std::optional<HandOver> hand_over(const fs::path& sock, const std::vector<std::string>& argv, const std::string& cwd,
                                  std::chrono::steady_clock::time_point until) {
  sockaddr_un addr;
  if (!fill_address(sock, addr)) return std::nullopt;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  auto left = std::chrono::duration_cast<std::chrono::seconds>(until - std::chrono::steady_clock::now()).count();
  set_timeouts(fd, static_cast<int>(std::max<long long>(left, 1)));
  std::optional<HandOver> done;
  ucred cred{};
  socklen_t len = sizeof cred;
  // Only a program of this user takes the paths: the lock file's socket path could name
  // anyone's socket.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid()) {
    std::vector<std::string> texts;
    for (const auto& a : argv) texts.push_back(lossy_utf8(a));
    nlohmann::json msg = {{"argv", texts}, {"cwd", lossy_utf8(cwd)}};
    if (write_all(fd, msg.dump() + "\n")) {
      if (auto line = read_line(fd)) {
        auto answer = nlohmann::json::parse(*line, nullptr, false);
        if (answer.is_object()) {
          done = HandOver{};
          if (answer.contains("serving") && answer["serving"].is_string()) done->serving = answer["serving"].get<std::string>();
        }
      }
    }
  }
  ::close(fd);
  return done;
}

}  // namespace

Result<fs::path> instance_folder() {
  fs::path dir;
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/') dir = fs::path(rt) / kAppIdentifier;
  else dir = fs::path("/tmp") / (std::string(kAppIdentifier) + "-" + std::to_string(::getuid()));
  MK_TRY(private_folder(dir));
  return dir;
}

SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    thread_.request_stop();
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    thread_.join();
  }
  for (int fd : {wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) {
    (void)!::ftruncate(lock_fd_, 0);  // names no socket any more
    ::close(lock_fd_);
  }
}

Result<SingleInstance::Acquired> SingleInstance::acquire(const fs::path& data_folder, const std::vector<std::string>& argv,
                                                         const std::string& cwd) {
  MK_ASSIGN(dir, instance_folder());
  std::error_code ec;
  fs::create_directories(data_folder, ec);
  if (ec) return fail("Couldn't make the folder " + data_folder.string() + ": " + ec.message());
  const fs::path lock_path = data_folder / "instance.lock", sock = dir / socket_name(data_folder);
  auto until = std::chrono::steady_clock::now() + kWaitForRunning;
  while (true) {
    // The lock file is no document: it is the flock this program keeps open for its life,
    // which the system lets go when the process ends, however it ends. It also names the
    // socket, so a later start with another runtime folder still finds it.
    int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return fail("Couldn't open " + lock_path.string() + ": " + last_os_error());
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      std::unique_ptr<SingleInstance> me(new SingleInstance);
      me->lock_fd_ = lock;
      me->socket_path_ = sock;
      if (::ftruncate(lock, 0) != 0) return fail("Couldn't write " + lock_path.string() + ": " + last_os_error());
      ::unlink(sock.c_str());  // left by a program that was killed; the lock says none runs
      sockaddr_un addr;
      if (!fill_address(sock, addr)) return fail("The instance socket's path is too long: " + sock.string());
      me->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (me->listen_fd_ < 0 || ::bind(me->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
          ::listen(me->listen_fd_, 16) != 0)
        return fail("Couldn't listen for later starts at " + sock.string() + ": " + last_os_error());
      ::chmod(sock.c_str(), 0600);
      const std::string named = sock.native() + "\n";
      if (::pwrite(lock, named.data(), named.size(), 0) != static_cast<ssize_t>(named.size()))
        return fail("Couldn't write " + lock_path.string() + ": " + last_os_error());
      return Acquired{std::move(me), std::nullopt};
    }
    auto named = socket_in_lock(lock);
    ::close(lock);
    if (named)
      if (auto handed = hand_over(*named, argv, cwd, until)) return Acquired{nullptr, std::move(handed->serving)};
    if (std::chrono::steady_clock::now() > until)
      return fail("Mavikord is already running but doesn't answer; close it and start it again.");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void SingleInstance::serve(OnStart on_start, std::string serving) {
  on_start_ = std::move(on_start);
  serving_ = std::move(serving);
  if (::pipe2(wake_, O_CLOEXEC) != 0) return;
  thread_ = std::jthread([this](std::stop_token st) { loop(st); });
}

void SingleInstance::loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    // The folder is private already; the peer check keeps it so if its mode is ever changed.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      ::close(fd);
      continue;
    }
    set_timeouts(fd, 2);
    if (auto line = read_line(fd)) {
      auto msg = nlohmann::json::parse(*line, nullptr, false);
      if (msg.is_object() && msg.contains("argv") && msg["argv"].is_array()) {
        std::vector<std::string> argv;
        for (const auto& a : msg["argv"])
          if (a.is_string()) argv.push_back(a.get<std::string>());
        std::string cwd = msg.contains("cwd") && msg["cwd"].is_string() ? msg["cwd"].get<std::string>() : "";
        nlohmann::json answer = {{"serving", serving_.empty() ? nlohmann::json(nullptr) : nlohmann::json(serving_)}};
        write_all(fd, answer.dump() + "\n");
        if (on_start_) on_start_(std::move(argv), std::move(cwd));
      }
    }
    ::close(fd);
  }
}

}  // namespace mk
