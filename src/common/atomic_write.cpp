#include "common/atomic_write.h"

// This is the writer every document goes through, on the rung below every module that saves
// one, so it makes the open, fsync and rename calls itself.

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/file_replace.h"
#include "platform/sys_error.h"

namespace mk {
namespace fs = std::filesystem;

namespace {

std::mutex& writer_lock() {
  static std::mutex m;
  return m;
}

detail::RenameFn& rename_hook() {
  static detail::RenameFn fn;
  return fn;
}

detail::FsyncFn& fsync_hook() {
  static detail::FsyncFn fn;
  return fn;
}

int do_fsync(int fd) {
  if (auto& hook = fsync_hook()) return hook(fd);
  return ::fsync(fd) == 0 ? 0 : errno;
}

int do_rename(const char* from, const char* to) {
  if (auto& hook = rename_hook()) return hook(from, to);
  return std::rename(from, to) == 0 ? 0 : errno;
}

// Writes every piece in order, retrying short writes and interrupted calls; answers 0 or errno.
int write_all(int fd, std::span<const std::string_view> parts) {
  std::vector<iovec> pending;
  pending.reserve(std::min<size_t>(parts.size(), IOV_MAX));
  size_t next = 0;
  while (next < parts.size() || !pending.empty()) {
    while (next < parts.size() && pending.size() < IOV_MAX) {
      const std::string_view part = parts[next++];
      if (!part.empty()) pending.push_back(iovec{const_cast<char*>(part.data()), part.size()});
    }
    if (pending.empty()) break;
    ssize_t n = ::writev(fd, pending.data(), static_cast<int>(pending.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Drop what was written; a piece written in part keeps its rest.
    size_t done = static_cast<size_t>(n), k = 0;
    while (k < pending.size() && done >= pending[k].iov_len) done -= pending[k++].iov_len;
    if (k < pending.size()) {
      pending[k].iov_base = static_cast<char*>(pending[k].iov_base) + done;
      pending[k].iov_len -= done;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(k));
  }
  return 0;
}

// A writer killed between create and rename leaves its temporary behind; the next write of
// the same target removes those of processes that no longer run.
void sweep_stale_temps(const fs::path& folder, const std::string& name) {
  const std::string prefix = "." + name + ".tmp-";
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string f = it->path().filename().string();
    if (f.size() <= prefix.size() || f.compare(0, prefix.size(), prefix) != 0) continue;
    std::string digits = f.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid == ::getpid()) continue;
    if (::kill(pid, 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
  }
}

void fsync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void detail::set_rename_for_tests(RenameFn fn) { rename_hook() = std::move(fn); }
void detail::set_fsync_for_tests(FsyncFn fn) { fsync_hook() = std::move(fn); }

std::string atomic_temp_path(const std::string& target) {
  fs::path t(target);
  return (t.parent_path() / fmt::format(".{}.tmp-{}", t.filename().string(), ::getpid())).string();
}

Status write_file_locked(const std::string& target, std::string_view bytes) {
  return write_file_locked(target, std::span<const std::string_view>(&bytes, 1));
}

Status write_file_locked(const std::string& target, std::span<const std::string_view> parts) {
  return write_file_atomic(target, parts, AtomicWriteOptions{});
}

Status write_file_atomic(const std::string& target, std::span<const std::string_view> parts,
                         const AtomicWriteOptions& options) {
  fs::path t(target);
  fs::path parent = t.parent_path();
  if (parent.empty() || !t.has_filename() || t == t.root_path()) return fail({"Bad path", Kind::badPath, EINVAL});

  if (options.create_parents) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail_system(ec.value(), fmt::format("Couldn't create {}: {}", parent.string(), os_error_text(ec.value())));
  }

  auto save_failure = [&](int code) { return fail_system(code, fmt::format("Couldn't save {}: {}", target, os_error_text(code))); };
  // A rename would put a file in place of a FIFO, a device, a socket or a link to a folder,
  // where it fails for the folder itself: all are refused before anything is written.
  if (auto refused = check_save_target(AT_FDCWD, target); !refused) {
    if (refused.error().code != 0) return save_failure(refused.error().code);
    return fail({fmt::format("Couldn't save {}: {}", target, refused.error().words()), refused.error().kind});
  }
  std::lock_guard lock(writer_lock());
  const std::string tmp = atomic_temp_path(target);
  auto save_failed = [&](int code) {
    ::unlink(tmp.c_str());
    return save_failure(code);
  };

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    int e = errno;
    // A leftover link of that name from elsewhere is not ours to follow; drop it and retry once.
    if (e == ELOOP && ::unlink(tmp.c_str()) == 0) fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return save_failure(fd < 0 ? errno : e);
  }
  if (int e = write_all(fd, parts)) {
    ::close(fd);
    return save_failed(e);
  }
  // fchmod, not the open's mode: the umask must not take the execute bit off an installed program.
  if (options.mode && ::fchmod(fd, static_cast<mode_t>(*options.mode)) != 0) {
    int e = errno;
    ::close(fd);
    return save_failed(e);
  }
  // Renamed before its bytes are on the device, a power cut could leave the name holding
  // nothing: the old document lost with the new one.
  if (int e = do_fsync(fd)) {
    ::close(fd);
    return save_failed(e);
  }
  if (::close(fd) != 0 && errno != EINTR) return save_failed(errno);

  int e = 0;
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    e = do_rename(tmp.c_str(), target.c_str());
    if (e != EACCES) break;
  }
  if (e != 0) return save_failed(e);
  fsync_folder(parent);
  sweep_stale_temps(parent, t.filename().string());
  return {};
}

}  // namespace mk
