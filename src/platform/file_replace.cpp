/*
 * Writes the new bytes under a temporary name in the target's own folder, then renames that over
 * the target, so whoever opens the name finds the old content or the new, not a mixture. Both
 * entry points check the target, share write_and_move and unlink the temporary if it fails; they
 * differ in who owns the folder descriptor.
 */
#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sys_error.h"

namespace mk {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Resets fd_, so the destructor's later call does nothing, while an explicit caller still gets
  // ::close's result.
  int close() {
    int r = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

// Reads errno, so it must run straight after the failing call.
Status sys_failure() { return fail(os_error_text(errno)); }

Status write_and_move(int dir, const std::string& temp_name, const std::string& name, std::string_view bytes) {
  if (::unlinkat(dir, temp_name.c_str(), 0) != 0 && errno != ENOENT) return sys_failure();
  Fd file(::openat(dir, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.get() < 0) return sys_failure();
  for (std::size_t done = 0; done < bytes.size();) {
    // A write may take only part: if 4 of 10 bytes go, the next round starts at offset 4 with 6
    // left.
    ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sys_failure();
    if (n == 0) return fail("failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that after a power cut the name doesn't lead to content that
  // never reached the drive.
  if (::fsync(file.get()) != 0) return sys_failure();
  if (file.close() != 0) return sys_failure();
  if (::renameat(dir, temp_name.c_str(), dir, name.c_str()) != 0) return sys_failure();
  if (::fsync(dir) != 0) return sys_failure();
  return {};
}

}  // namespace

Status check_save_target(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, 0) != 0 || S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return fail_system(EISDIR, os_error_text(EISDIR));
  return fail({"it is not a regular file", Kind::notRegular});
}

Status replace_through_temporary(const std::string& folder, const std::string& temp_name, const std::string& name,
                                 std::string_view bytes) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return sys_failure();
  MK_TRY(check_save_target(dir.get(), name));
  auto done = write_and_move(dir.get(), temp_name, name, bytes);
  if (!done) ::unlinkat(dir.get(), temp_name.c_str(), 0);  // already gone after a rename that took
  return done;
}

Status replace_through_temporary_at(int folder_fd, const std::string& temp_name, const std::string& name,
                                    std::string_view bytes) {
  MK_TRY(check_save_target(folder_fd, name));
  auto done = write_and_move(folder_fd, temp_name, name, bytes);
  if (!done) ::unlinkat(folder_fd, temp_name.c_str(), 0);
  return done;
}

}  // namespace mk
