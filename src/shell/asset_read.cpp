#include "shell/asset_read.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/drive_look.h"
#include "platform/volumes.h"

namespace mk {

namespace {

// Reads whose open may wait at once; each such wait keeps a thread.
constexpr std::size_t kMostOpening = 128;
constexpr char kOpened = 'o', kRefused = 'r';
constexpr std::size_t kHeadFixed = 1 + 8 + 4;

// The reads whose open is under way, and the drives a read was given up on, by mount point,
// with how many given-up reads there still wait. Never destroyed: a thread that wakes after
// the program's statics are gone still finds it.
struct Registry {
  std::mutex mutex;
  std::size_t opening = 0;
  std::map<std::string, int> unanswering;
};

Registry& registry() {
  static Registry* const all = new Registry;
  return *all;
}

// The mount point whose drive holds `path`, from the mount table alone.
std::string drive_of(const std::string& path) {
  std::string best = "/";
  for (const MountEntry& m : read_mounts()) {
    if (m.mount == "/" || !path.starts_with(m.mount)) continue;
    if (path.size() > m.mount.size() && path[m.mount.size()] != '/') continue;
    if (best == "/" || m.mount.size() > best.size()) best = m.mount;
  }
  return best;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool receive_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string head(char kind, std::uint64_t size, const std::string& text) {
  std::string out(kHeadFixed, '\0');
  out[0] = kind;
  std::memcpy(out.data() + 1, &size, 8);
  const auto length = static_cast<std::uint32_t>(text.size());
  std::memcpy(out.data() + 9, &length, 4);
  return out + text;
}

}  // namespace

struct AssetRead::Shared {
  const AssetScope* scope;
  std::string path;
  std::string drive;
  bool open_ended = false;  // registry's mutex
  bool given_up = false;    // registry's mutex
  std::binary_semaphore alone{0};  // the thread holds a file table of its own
};

namespace {

// On the read's own thread, with a file table holding only `fd`: opens the file, says how,
// then sends what is asked until it is sent or the request has gone.
void read_on_own_thread(const std::shared_ptr<AssetRead::Shared>& shared, int fd) {
  hold_no_files_but(fd);
  shared->alone.release();
  auto opened = shared->scope->open(shared->path);
  {
    Registry& all = registry();
    std::lock_guard lock(all.mutex);
    --all.opening;
    shared->open_ended = true;
    if (shared->given_up) {
      auto it = all.unanswering.find(shared->drive);
      if (it != all.unanswering.end() && --it->second <= 0) all.unanswering.erase(it);
    }
  }
  // The scope isn't used past here: the program may end without waiting for this thread.
  const std::string said = opened ? head(kOpened, opened->size(), mime_type_for(opened->real().string()))
                                  : head(kRefused, 0, opened.error());
  char asked[16];
  if (send_all(fd, said.data(), said.size()) && opened && receive_all(fd, asked, sizeof asked)) {
    std::uint64_t first = 0, length = 0;
    std::memcpy(&first, asked, 8);
    std::memcpy(&length, asked + 8, 8);
    std::vector<char> block(static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 1, 256 * 1024)));
    for (std::uint64_t sent = 0; sent < length;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - sent));
      const ssize_t got = ::pread(opened->fd(), block.data(), want, static_cast<off_t>(first + sent));
      if (got < 0 && errno == EINTR) continue;
      // A file cut short while it is sent ends the answer early, never padded.
      if (got <= 0 || !send_all(fd, block.data(), static_cast<std::size_t>(got))) break;
      sent += static_cast<std::uint64_t>(got);
    }
  }
  ::close(fd);
}

}  // namespace

AssetRead::AssetRead(const AssetScope& scope, std::string path) {
  auto shared = std::make_shared<Shared>();
  shared->scope = &scope;
  shared->drive = drive_of(path);
  shared->path = std::move(path);
  Registry& all = registry();
  {
    std::lock_guard lock(all.mutex);
    if (all.unanswering.contains(shared->drive)) {
      state_ = State::unanswered;
      sentence_ = asset_drive_sentence(shared->path);
      return;
    }
    if (all.opening >= kMostOpening) {
      state_ = State::unanswered;
      sentence_ = "Too many pictures wait on drives that don't answer; try again once they do.";
      return;
    }
    ++all.opening;
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    std::lock_guard lock(all.mutex);
    --all.opening;
    state_ = State::refused;
    sentence_ = std::string("The file couldn't be read: ") + std::strerror(errno);
    return;
  }
  try {
    std::thread([shared, fd = pair[1]] { read_on_own_thread(shared, fd); }).detach();
  } catch (const std::system_error&) {
    ::close(pair[0]);
    ::close(pair[1]);
    std::lock_guard lock(all.mutex);
    --all.opening;
    state_ = State::refused;
    sentence_ = "The file couldn't be read: no thread could be had.";
    return;
  }
  // The thread's copy of the other end is its own once its table is: only then may it go here.
  shared->alone.acquire();
  ::close(pair[1]);
  socket_ = pair[0];
  shared_ = std::move(shared);
}

AssetRead::~AssetRead() {
  if (socket_ >= 0) ::close(socket_);
}

AssetRead::State AssetRead::poll() {
  if (state_ != State::waiting || socket_ < 0) return state_;
  for (;;) {
    char buffer[4096];
    std::size_t want = sizeof buffer;
    if (head_.size() >= kHeadFixed) {
      std::uint32_t length = 0;
      std::memcpy(&length, head_.data() + 9, 4);
      const std::size_t whole = kHeadFixed + length;
      if (head_.size() >= whole) break;
      want = std::min(want, whole - head_.size());
    } else {
      want = kHeadFixed - head_.size();
    }
    const ssize_t n = ::recv(socket_, buffer, want, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return state_;
    if (n <= 0) {
      state_ = State::refused;
      sentence_ = "The file couldn't be read.";
      return state_;
    }
    head_.append(buffer, static_cast<std::size_t>(n));
  }
  std::memcpy(&size_, head_.data() + 1, 8);
  std::string text = head_.substr(kHeadFixed);
  if (head_[0] == kOpened) {
    state_ = State::opened;
    mime_ = std::move(text);
  } else {
    state_ = State::refused;
    sentence_ = std::move(text);
  }
  return state_;
}

AssetRead::State AssetRead::wait(std::chrono::steady_clock::time_point deadline) {
  while (poll() == State::waiting) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{socket_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
  }
  return state_;
}

bool AssetRead::ask(std::uint64_t first, std::uint64_t length) {
  if (state_ != State::opened || socket_ < 0) return false;
  char asked[16];
  std::memcpy(asked, &first, 8);
  std::memcpy(asked + 8, &length, 8);
  return send_all(socket_, asked, sizeof asked);
}

std::string AssetRead::give_up() {
  if (shared_ && state_ == State::waiting) {
    Registry& all = registry();
    std::lock_guard lock(all.mutex);
    // An open that ended in this instant leaves the drive as answering.
    if (!shared_->given_up && !shared_->open_ended) {
      shared_->given_up = true;
      ++all.unanswering[shared_->drive];
    }
  }
  if (state_ == State::waiting) {
    state_ = State::unanswered;
    sentence_ = asset_drive_sentence(shared_ ? shared_->path : std::string());
  }
  return sentence_;
}

int AssetRead::release() { return std::exchange(socket_, -1); }

std::size_t asset_reads_under_way() {
  Registry& all = registry();
  std::lock_guard lock(all.mutex);
  return all.opening;
}

bool asset_reads_end_within(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (asset_reads_under_way() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string asset_drive_sentence(const std::string& path) {
  const std::string mount = drive_of(path);
  std::string name = mount == "/" ? std::string("Local Disk") : mount.substr(mount.rfind('/') + 1);
  return fmt::format("{} doesn't answer", name);
}

}  // namespace mk
