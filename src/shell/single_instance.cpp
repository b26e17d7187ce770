#include "shell/single_instance.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fnv_hash.h"
#include "app/background_work.h"
#include "app/config.h"
#include "app/worker_pool.h"
#include "common/compact_json.h"
#include "common/json_in_place.h"
#include "common/strict_json.h"
#include "common/text.h"
#include "platform/folders.h"
#include "platform/sys_error.h"
#include "shell/instance_texts.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxMessage = 1u << 20;
// A request's line: a handed command's arguments may be as large as the bridge takes them.
constexpr size_t kMaxRequest = 64u << 20;
constexpr const char* kRequestTooLarge = "A call's arguments may be at most 64 MiB.";
// A handed command's answer: a whole offload history answers in megabytes.
constexpr size_t kMaxCallMessage = 1u << 30;
// How long a connection may take to send its request line: a later start or --call sends it
// as it connects. One that trickles or says nothing is closed then; it holds no one else up
// meanwhile, since each connection is read on a thread of its own.
constexpr auto kRequestDeadline = std::chrono::seconds(10);
// Connections read at once at most; one more is closed unanswered.
constexpr int kMostReaders = 64;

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

// Reads up to a newline within the socket's receive time limit, at most `cap` bytes. What
// came after the newline stays in `pending` for the next line: a handed command's answer and
// the lines after it may arrive together.
std::optional<std::string> read_line(int fd, std::size_t cap = kMaxMessage, std::string* pending = nullptr) {
  std::string out;
  if (pending) out.swap(*pending);
  char buf[65536];
  std::size_t from = 0;
  while (true) {
    if (auto nl = out.find('\n', from); nl != std::string::npos) {
      if (pending) pending->assign(out, nl + 1);
      out.resize(nl);
      return out;
    }
    if (out.size() >= cap) return std::nullopt;
    from = out.size();
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    out.append(buf, static_cast<size_t>(n));
  }
}

// The request line of a connection, read by its deadline; what came after its newline stays
// in `pending`. None when the deadline passed, the line outgrew `cap` (`too_long`), the
// connection closed, or `wake` became readable (`woken`: the program is closing).
std::optional<std::string> read_request(int fd, std::size_t cap, std::chrono::steady_clock::time_point deadline, int wake,
                                        std::string& pending, bool& woken, bool& too_long) {
  std::string out;
  char buf[65536];
  std::size_t from = 0;
  while (true) {
    if (auto nl = out.find('\n', from); nl != std::string::npos) {
      pending.assign(out, nl + 1);
      out.resize(nl);
      return out;
    }
    if (out.size() > cap) {
      too_long = true;
      return std::nullopt;
    }
    from = out.size();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (fds[1].revents) {
      woken = true;
      return std::nullopt;
    }
    if (n == 0) continue;
    ssize_t got = ::recv(fd, buf, std::min(sizeof buf, cap + 1 - out.size()), MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return std::nullopt;
    out.append(buf, static_cast<size_t>(got));
  }
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// How long a later start waits for the running program to answer: it may itself be starting
// (building its configuration, binding the bridge) on a loaded machine.
constexpr auto kWaitForRunning = std::chrono::seconds(30);
// How long a later start waits for a closing program to let go of the lock: its commands'
// grace, then its copies' stop grace, and room for writing their records.
constexpr auto kWaitForClosing = kExitGrace + kStopGrace + std::chrono::seconds(30);

// What a closing program leaves in its lock file in place of its socket.
constexpr std::string_view kClosingMark = "closing\n";
// What a closing program answers a request it never took: nothing of it ran, send it again.
constexpr std::string_view kGoAgain = "{\"closing\":true}\n";
// What a program with no reader to spare answers a connection before it closes it: nothing of
// its request was read, send it again in a moment.
constexpr std::string_view kBusy = "{\"busy\":true}\n";
// What the running program says of a handed command as soon as it has read it, before its
// answer (which may take as long as the command does): from then on the command is its own.
// A caller told nothing by its deadline knows its command was never read.
constexpr std::string_view kTaken = "{\"taken\":true}\n";

// The socket's name for one data folder: a digest of its real path (FNV-1a), so two data
// folders never share a socket and the name stays short enough for a socket address.
std::string socket_name(const fs::path& data_folder) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(data_folder, ec);
  const std::string& text = (ec ? data_folder : real).native();
  const std::uint64_t h = fnv1a_64(text);
  return fmt::format("instance-{:016x}.sock", h);
}

// The same, shorter, for a private folder whose path leaves too little room for the long name.
std::string short_socket_name(const fs::path& data_folder) { return socket_name(data_folder).substr(9, 16); }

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

bool lock_says_closing(int fd) {
  char buf[16];
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  return n == static_cast<ssize_t>(kClosingMark.size()) && std::string_view(buf, kClosingMark.size()) == kClosingMark;
}

// What the running program holds that later starts and callers wait on, where let_go_now
// reaches it from any thread. Never destroyed: the program may end at once while statics go.
struct Held {
  std::mutex mutex;
  bool gone = false;  // let go: the lock closed, the socket unnamed and shut
  int lock = -1, listen = -1;
  fs::path socket_path;
  std::set<int> calls;  // connections of handed commands being answered
};

Held& held() {
  static Held* const h = new Held;
  return *h;
}

struct HandOver {
  // not_taken: the running program read nothing of the request by the deadline; busy: it had
  // no reader to spare for it (both: nothing of it ran).
  enum class Kind { not_reached, busy, not_taken, no_answer, answered } kind = Kind::not_reached;
  nlohmann::ordered_json answer;                             // of a start, or a refusal
  std::optional<Result<nlohmann::ordered_json>> called;      // of a command
  std::optional<bool> work_failed;
};

// A handed command's answer line as the command's result.
Result<nlohmann::ordered_json> called_of(nlohmann::ordered_json answer) {
  if (auto it = answer.find("error"); it != answer.end() && it->is_string()) {
    const auto kind = answer.find("kind");
    return fail({it->get<std::string>(), kind != answer.end() && kind->is_string() ? kind_named(kind->get<std::string>()) : Kind::other});
  }
  if (auto it = answer.find("ok"); it != answer.end()) return std::move(*it);
  return fail(instance_text::kClosedBeforeAnswer);
}

// The connection of a handed command as its caller holds it: the caller's stop may be sent
// from another thread until the connection closes.
struct CallerEnd {
  std::mutex mutex;
  int fd = -1;
  void ask_stop() {
    std::lock_guard lock(mutex);
    if (fd >= 0) (void)write_all(fd, "stop\n");
  }
  void close() {
    std::lock_guard lock(mutex);
    ::close(fd);
    fd = -1;
  }
};

// After a handed command's answer: what its work says, until its end.
void follow_work(int fd, std::string& pending, HandOver& done, const SingleInstance::Follow& follow) {
  while (auto line = read_line(fd, kMaxCallMessage, &pending)) {
    auto said = nlohmann::ordered_json::parse(*line, nullptr, false);
    if (!said.is_object()) continue;
    if (auto it = said.find("say"); it != said.end() && it->is_string()) {
      if (follow.said) follow.said(it->get<std::string>());
    } else if (auto end = said.find("ended"); end != said.end() && end->is_object()) {
      auto failed = end->find("failed");
      done.work_failed = failed != end->end() && failed->is_boolean() && failed->get<bool>();
      return;
    }
  }
}

// Sends one request line; answers what the running program said. A request that was sent
// but not answered is not sent again: a command may have run.
HandOver hand_over(const fs::path& sock, const std::string& request, bool is_call,
                   std::chrono::steady_clock::time_point until, const SingleInstance::Follow& follow = {},
                   const std::function<void(const Result<nlohmann::ordered_json>&)>& answered = {}) {
  HandOver done;
  sockaddr_un addr;
  if (!fill_address(sock, addr)) return done;
  auto caller = std::make_shared<CallerEnd>();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return done;
  caller->fd = fd;
  auto left = std::chrono::duration_cast<std::chrono::seconds>(until - std::chrono::steady_clock::now()).count();
  set_timeouts(fd, static_cast<int>(std::max<long long>(left, 1)));
  ucred cred{};
  socklen_t len = sizeof cred;
  // Only a program of this user takes the paths: the lock file's socket path could name
  // anyone's socket.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid() &&
      write_all(fd, request + "\n")) {
    done.kind = HandOver::Kind::not_reached;
    // A stop asked before the command was taken goes with its request: nothing of it runs.
    if (is_call && follow.can_stop) follow.can_stop([caller] { caller->ask_stop(); });
    std::string pending;
    errno = 0;  // a connection closed sets none
    auto line = read_line(fd, is_call ? kMaxCallMessage : kMaxMessage, &pending);
    if (!line && is_call && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Nothing read by the deadline: a program whose every thread waits on a drive that hangs
      // (or one killed while a thread of it still does) keeps its socket without taking anyone.
      done.kind = HandOver::Kind::not_taken;
    } else if (line && is_call && *line + "\n" == kTaken) {
      // A command takes as long as it takes (a card's listing, a folder's thumbnails); the
      // running program closes the connection if it ends first.
      done.kind = HandOver::Kind::no_answer;
      set_timeouts(fd, 0);
      line = read_line(fd, kMaxCallMessage, &pending);
    } else if (line && is_call) {
      done.kind = HandOver::Kind::no_answer;  // answered at once (refused, or stopped before it began)
    }
    if (line) {
      auto answer = nlohmann::ordered_json::parse(*line, nullptr, false);
      if (answer.is_object() && answer.contains("closing")) done.kind = HandOver::Kind::not_reached;
      else if (answer.is_object() && answer.contains("busy")) done.kind = HandOver::Kind::busy;
      else if (answer.is_object()) {
        done.kind = HandOver::Kind::answered;
        if (is_call && !answer.contains("refused")) {
          done.called = called_of(std::move(answer));
          if (answered) answered(*done.called);
          follow_work(fd, pending, done, follow);
        } else {
          done.answer = std::move(answer);
        }
      }
    }
  }
  caller->close();
  return done;
}

std::optional<std::string> text_at(const nlohmann::ordered_json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A later request the listener answers: one connection, closed when the last holder lets go.
struct Connection {
  int fd;
  explicit Connection(int f) : fd(f) {
    std::lock_guard lock(held().mutex);
    held().calls.insert(fd);
  }
  ~Connection() {
    std::lock_guard lock(held().mutex);
    held().calls.erase(fd);
    ::close(fd);
  }
};

class ConnectionCall final : public SingleInstance::HandedCall {
 public:
  explicit ConnectionCall(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}
  ~ConnectionCall() override { done(); }

  void answer(const nlohmann::ordered_json& answer) override { send(compact_json(answer)); }
  void say(const std::string& line) override { send(compact_json(nlohmann::ordered_json{{"say", line}})); }
  void ended(bool failed) override {
    send(compact_json(nlohmann::ordered_json{{"ended", {{"failed", failed}}}}));
    done();
  }

  void watch_caller(std::function<void()> stop) override {
    std::lock_guard lock(mutex_);
    if (wake_) return;
    auto wake = std::make_shared<WakePipe>();
    if (!wake->made()) return;
    wake_ = wake;
    // The caller writes nothing more unless it stops; a line or its end of the connection
    // is that stop.
    std::thread([conn = conn_, wake, stop = std::move(stop)] {
      pollfd fds[2] = {{conn->fd, POLLIN, 0}, {wake->ends[0], POLLIN, 0}};
      while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
      }
      const bool asked = fds[1].revents == 0 && fds[0].revents != 0;
      if (asked) stop();
    }).detach();
  }

 private:
  // One line of JSON text, in place: an answer may run to hundreds of megabytes.
  void send(std::string line) {
    line.push_back('\n');
    std::lock_guard lock(mutex_);
    (void)write_all(conn_->fd, line);
  }
  // The last line has gone: the caller is no longer watched.
  void done() {
    std::lock_guard lock(mutex_);
    if (!wake_) return;
    (void)!::write(wake_->ends[1], "x", 1);
    wake_.reset();
  }

  // The watcher's wake-up: both ends stay open until the watcher and this call have both let
  // go, so waking a watcher that already saw the caller leave writes into a pipe still read
  // (a pipe with no reader would end the whole program with SIGPIPE).
  struct WakePipe {
    int ends[2] = {-1, -1};
    WakePipe() { (void)::pipe2(ends, O_CLOEXEC | O_NONBLOCK); }
    ~WakePipe() {
      for (int fd : ends)
        if (fd >= 0) ::close(fd);
    }
    bool made() const { return ends[0] >= 0; }
  };

  std::shared_ptr<Connection> conn_;
  std::mutex mutex_;
  std::shared_ptr<WakePipe> wake_;
};

}  // namespace

Result<fs::path> instance_folder() {
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/') {
    fs::path dir = fs::path(rt) / kAppIdentifier;
    MK_TRY(private_folder(dir));
    return dir;
  }
  // Without a runtime folder, one in the user's own local data folder: a folder in /tmp
  // another local user made first kept the program from starting.
  auto local = local_data_dir();
  if (!local) return fail(instance_text::kNoPrivateFolder);
  fs::path dir = *local / "instance";
  std::error_code ec;
  fs::create_directories(*local, ec);
  if (ec) return fail("Couldn't make the folder " + local->string() + ": " + ec.message());
  MK_TRY(private_folder(dir));
  return dir;
}

struct SingleInstance::Readers {
  std::mutex mutex;
  std::condition_variable none;
  int count = 0;
};

SingleInstance::~SingleInstance() {
  stop_answering();
  for (int fd : {wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
  std::lock_guard lock(held().mutex);
  if (!(published_ && held().gone)) {
    if (lock_fd_ >= 0) {
      (void)!::ftruncate(lock_fd_, 0);  // names no socket any more
      ::close(lock_fd_);
    }
    if (published_) held().lock = -1;
  }
  // The folder this program made in /tmp is its own by name: nobody else's socket is in it.
  if (!made_folder_.empty()) {
    ::unlink(socket_path_.c_str());
    ::rmdir(made_folder_.c_str());
  }
}

void SingleInstance::let_go_now() {
  Held& h = held();
  std::lock_guard lock(h.mutex);
  if (h.gone) return;
  h.gone = true;
  if (h.listen >= 0) {
    // Shut, not closed: the listening thread may still be polling it, and a closed number
    // could be handed to the next file opened. Shut, it wakes that thread and takes no one in.
    ::unlink(h.socket_path.c_str());
    ::shutdown(h.listen, SHUT_RDWR);
  }
  // Their callers would otherwise wait on, unanswered, for as long as this process lasts.
  for (int fd : h.calls) ::shutdown(fd, SHUT_RDWR);
  if (h.lock >= 0) {
    (void)!::ftruncate(h.lock, 0);
    ::close(h.lock);
  }
}

namespace {

// One acquire, for a start (`is_call` false) or a command.
Result<SingleInstance::Acquired> acquire_or_hand(const fs::path& data_folder, const std::string& request, bool is_call,
                                                 std::unique_ptr<SingleInstance> (*make)(int lock, const fs::path& sock,
                                                                                         std::string& error),
                                                 const SingleInstance::Follow& follow = {},
                                                 const std::function<void(const Result<nlohmann::ordered_json>&)>& answered = {}) {
  MK_ASSIGN(dir, instance_folder());
  std::error_code ec;
  fs::create_directories(data_folder, ec);
  if (ec) return fail("Couldn't make the folder " + data_folder.string() + ": " + ec.message());
  // A socket's address takes only so long a path: with a home folder that deep, a shorter
  // name in the same folder, and past that a folder the running program makes in /tmp under
  // a name no one can take first (empty here). The lock file names it either way.
  const fs::path lock_path = data_folder / "instance.lock";
  fs::path sock = dir / socket_name(data_folder);
  sockaddr_un fits;
  if (!fill_address(sock, fits)) sock = dir / short_socket_name(data_folder);
  if (!fill_address(sock, fits)) sock.clear();
  const auto started = std::chrono::steady_clock::now();
  auto until = started + kWaitForRunning;
  bool closing_seen = false, busy_seen = false;
  while (true) {
    // The lock file is no document: it is the flock this program keeps open for its life,
    // which the system lets go when the process ends, however it ends. It also names the
    // socket, so a later start with another runtime folder still finds it.
    int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return fail("Couldn't open " + lock_path.string() + ": " + last_os_error());
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      std::string error;
      auto me = make(lock, sock, error);
      if (!me) return fail(error);
      return SingleInstance::Acquired{std::move(me), std::nullopt, std::nullopt, std::nullopt};
    }
    if (lock_says_closing(lock) && !closing_seen) {
      closing_seen = true;
      until = std::max(until, std::chrono::steady_clock::now() + kWaitForClosing);
    }
    auto named = socket_in_lock(lock);
    ::close(lock);
    if (named) {
      HandOver handed = hand_over(*named, request, is_call, until, follow, answered);
      if (handed.kind == HandOver::Kind::no_answer) return fail(instance_text::kClosedBeforeAnswer);
      if (handed.kind == HandOver::Kind::not_taken) return fail(instance_text::kDidntTakeCommand);
      busy_seen = busy_seen || handed.kind == HandOver::Kind::busy;
      if (handed.kind == HandOver::Kind::answered) {
        SingleInstance::Acquired a;
        a.serving = text_at(handed.answer, "serving");
        a.refused = text_at(handed.answer, "refused");
        a.called = std::move(handed.called);
        a.work_failed = handed.work_failed;
        return a;
      }
    }
    if (std::chrono::steady_clock::now() > until)
      return fail(closing_seen ? instance_text::kStillClosing
                  : busy_seen  ? instance_text::kBusyWithRequests
                               : instance_text::kNotAnswering);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::become_running(int lock, const fs::path& given, std::string& error) {
  std::unique_ptr<SingleInstance> me(new SingleInstance);
  me->lock_fd_ = lock;
  fs::path sock = given;
  if (::ftruncate(lock, 0) != 0) {
    error = "Couldn't write the instance lock: " + last_os_error();
    return nullptr;
  }
  if (sock.empty()) {
    // Made here, 0700, under a name no one else can have taken: another user's folder of a
    // name known in advance kept the program from starting.
    std::string dir = std::string("/tmp/") + kAppIdentifier + "-XXXXXX";
    if (!::mkdtemp(dir.data())) {
      error = "Couldn't make a folder for the instance socket in /tmp: " + last_os_error();
      return nullptr;
    }
    me->made_folder_ = dir;
    sock = fs::path(dir) / "s";
  }
  me->socket_path_ = sock;
  ::unlink(sock.c_str());  // left by a program that was killed; the lock says none runs
  sockaddr_un addr;
  if (!fill_address(sock, addr)) {
    error = "The instance socket's path is too long: " + sock.string();
    return nullptr;
  }
  me->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (me->listen_fd_ < 0 || ::bind(me->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(me->listen_fd_, 16) != 0) {
    error = "Couldn't listen for later starts at " + sock.string() + ": " + last_os_error();
    return nullptr;
  }
  ::chmod(sock.c_str(), 0600);
  const std::string named = sock.native() + "\n";
  if (::pwrite(lock, named.data(), named.size(), 0) != static_cast<ssize_t>(named.size())) {
    error = "Couldn't write the instance lock: " + last_os_error();
    return nullptr;
  }
  std::lock_guard held_lock(held().mutex);
  held().lock = lock;
  held().listen = me->listen_fd_;
  held().socket_path = sock;
  me->published_ = true;
  return me;
}

Result<SingleInstance::Acquired> SingleInstance::acquire(const fs::path& data_folder, const std::vector<std::string>& argv,
                                                         const std::string& cwd) {
  std::vector<std::string> texts;
  for (const auto& a : argv) texts.push_back(lossy_utf8(a));
  nlohmann::json msg = {{"argv", texts}, {"cwd", lossy_utf8(cwd)}};
  return acquire_or_hand(data_folder, msg.dump(), false, &SingleInstance::become_running);
}

Result<SingleInstance::Acquired> SingleInstance::acquire_for_call(
    const fs::path& data_folder, const std::string& command, const nlohmann::json& args, Follow follow,
    std::function<void(const Result<nlohmann::ordered_json>&)> answered) {
  nlohmann::json msg = {{"call", lossy_utf8(command)}, {"args", args}};
  return acquire_or_hand(data_folder, msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), true,
                         &SingleInstance::become_running, follow, answered);
}

void SingleInstance::serve(OnStart on_start, std::string serving, OnCall on_call) {
  on_start_ = std::move(on_start);
  serving_ = std::move(serving);
  on_call_ = std::move(on_call);
  start_listening();
}

void SingleInstance::refuse_starts(std::string refusal, OnCall on_call) {
  refusal_ = std::move(refusal);
  on_call_ = std::move(on_call);
  start_listening();
}

void SingleInstance::start_listening() {
  if (::pipe2(wake_, O_CLOEXEC) != 0) return;
  readers_ = std::make_shared<Readers>();
  thread_ = std::jthread([this](std::stop_token st) { loop(st); });
}

void SingleInstance::stop_answering() {
  if (thread_.joinable()) {
    thread_.request_stop();
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    thread_.join();
  }
  // The wake-up stays readable: a connection still sending its request is told to go again,
  // one whose request came is handed over first.
  if (readers_) {
    std::unique_lock lock(readers_->mutex);
    readers_->none.wait(lock, [&] { return readers_->count == 0; });
  }
  std::lock_guard lock(held().mutex);
  if (published_ && held().gone) return;
  if (lock_fd_ >= 0 && ::ftruncate(lock_fd_, 0) == 0)
    (void)!::pwrite(lock_fd_, kClosingMark.data(), kClosingMark.size(), 0);
  if (listen_fd_ >= 0) {
    // Requests still waiting to be taken are told to go again, once the socket's name is gone
    // so that no more can join them: closed unanswered, their starts and commands would be
    // lost, and their senders couldn't tell whether a command ran. Sent again, they wait for
    // the lock and reach the next program.
    ::unlink(socket_path_.c_str());
    const int flags = ::fcntl(listen_fd_, F_GETFL);
    if (flags >= 0 && ::fcntl(listen_fd_, F_SETFL, flags | O_NONBLOCK) == 0) {
      for (int fd; (fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        set_timeouts(fd, 1);
        (void)write_all(fd, std::string(kGoAgain));
        ::close(fd);
      }
    }
    ::close(listen_fd_);
    listen_fd_ = -1;
    if (published_) held().listen = -1;
  }
}

void SingleInstance::loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (fds[0].revents & (POLLNVAL | POLLERR | POLLHUP)) return;  // let go of (let_go_now)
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
    {
      std::lock_guard lock(readers_->mutex);
      if (readers_->count >= kMostReaders) {
        // Told, so that its caller tries again rather than think the program closed.
        set_timeouts(fd, 1);
        (void)write_all(fd, std::string(kBusy));
        ::close(fd);
        continue;
      }
      ++readers_->count;
    }
    auto finished = [readers = readers_] {
      std::lock_guard lock(readers->mutex);
      if (--readers->count == 0) readers->none.notify_all();
    };
    try {
      std::thread([this, fd, finished] {
        answer(fd);
        finished();
      }).detach();
    } catch (const std::system_error&) {
      set_timeouts(fd, 1);
      (void)write_all(fd, std::string(kBusy));  // no thread to be had: the caller tries again
      ::close(fd);
      finished();
    }
  }
}

void SingleInstance::answer(int fd) {
  auto conn = std::make_shared<Connection>(fd);
  set_timeouts(fd, 2);
  std::string pending;
  bool woken = false, too_long = false;
  auto line = read_request(fd, kMaxRequest, std::chrono::steady_clock::now() + kRequestDeadline, wake_[0], pending, woken,
                           too_long);
  auto reply = [conn](const nlohmann::json& j) { write_all(conn->fd, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"); };
  if (woken) return (void)write_all(fd, std::string(kGoAgain));
  if (too_long) return reply({{"error", kRequestTooLarge}});
  if (!line) return;
  // Arguments nested deeper than the strict reader takes are refused as the bridge and a
  // --call refuse them: the command copies its arguments, and such a tree can't be copied
  // without running out of stack. The request's own object is the one level more.
  if (strict::nesting_refusal(*line, strict::kMaxNesting + 1)) return reply({{"error", instance_text::kNotAnObject}});
  auto msg = parse_json_in_place(*line);
  line.reset();  // all it said is in `msg` now
  if (!msg.is_object()) return;
  if (msg.contains("call") && msg["call"].is_string()) {
    if (!on_call_) return reply({{"refused", instance_text::kTakesNoCalls}});
    nlohmann::json args = msg.contains("args") ? std::move(msg["args"]) : nlohmann::json::object();
    if (!args.is_object()) return reply({{"error", instance_text::kNotAnObject}});
    auto call = std::make_shared<ConnectionCall>(conn);
    // The caller asked to stop as it sent its request (whatever it sends after the request
    // is its stop): its command doesn't run, as a call alone stopped before its command began.
    if (!pending.empty()) {
      call->answer(nlohmann::ordered_json{{"error", instance_text::kStoppedBeforeItBegan}});
      return call->ended(false);
    }
    if (!write_all(conn->fd, std::string(kTaken))) return;
    on_call_(msg["call"].get<std::string>(), std::move(args), std::move(call));
    return;
  }
  if (!msg.contains("argv") || !msg["argv"].is_array()) return;
  if (!refusal_.empty()) return reply({{"refused", refusal_}});
  std::vector<std::string> argv;
  for (const auto& a : msg["argv"])
    if (a.is_string()) argv.push_back(a.get<std::string>());
  std::string cwd = msg.contains("cwd") && msg["cwd"].is_string() ? msg["cwd"].get<std::string>() : "";
  // The files are taken before the later start hears they were: it ends on the answer,
  // and a program closing at that moment would otherwise drop what it was told it had.
  if (on_start_) on_start_(std::move(argv), std::move(cwd));
  reply({{"serving", serving_.empty() ? nlohmann::json(nullptr) : nlohmann::json(serving_)}});
}

}  // namespace mk
