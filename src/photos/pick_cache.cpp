/*
 * Cuts a byte range out of a raw into a file named after the raw's path, size, time and the range,
 * so a changed raw gets a new name and its old file waits for the prune. picker_jpeg leads the
 * way: cut_embedded_jpeg checks the range, looks for a finished file and otherwise streams the
 * bytes through copy_range; the prune follows. Calls share nothing but the folder on disk, where
 * the closing rename lets a cache name appear only once its file is complete.
 */
#include "photos/pick_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/fnv_hash.h"
#include "common/text.h"
#include "photos/texts.h"
#include "platform/folders.h"
#include "platform/sys_error.h"
#include "tools/picture_convert.h"

namespace mk {
namespace fs = std::filesystem;

std::string pick_cache_name(const std::string& raw, std::uint64_t start, std::uint64_t length,
                            std::int64_t mtime_seconds, std::uint64_t size) {
  // The separators keep neighbouring numbers apart: start 12 with length 3 and start 1 with length
  // 23 would otherwise both read "123".
  const std::string key = fmt::format("{}|{}|{}|{}|{}", raw, start, length, mtime_seconds, size);
  const std::uint64_t h = fnv1a_64(key);
  return fmt::format("{:016x}.jpg", h);
}

namespace {

// Closes the descriptor on every return path; -1 means there is nothing to close. Code that closes
// by hand must set -1, or a number already reused by another thread could be closed.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to `want` bytes, retrying short reads; the count read, or -1 with errno set.
ssize_t read_fully(int fd, char* buf, size_t want) {
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd, buf + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // End of file, so a count below `want` tells the caller that the file ended there.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// write may take fewer bytes than offered, so the rest is offered again. On false, errno still
// holds the reason.
bool write_fully(int fd, const char* buf, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Streams the range into a temporary file of this call's own in the cache folder, then
// renames it onto the cache name. Not the atomic writer: that takes the document in memory,
// and an embedded JPEG may be 400 MB; a cache file lost to a crash is only cut again.
Status copy_range(int raw_fd, std::uint64_t length, const fs::path& cache_path) {
  // In the cache file's own folder, because rename can't cross file systems. The 5 below is the
  // length of ".part", which mkstemps leaves as it is while it fills in the X's.
  std::string temp = (cache_path.parent_path() / (cache_path.stem().string() + "-XXXXXX.part")).string();
  FdCloser out{::mkstemps(temp.data(), 5)};
  if (out.fd < 0) return fail(last_os_error());
  // Callers pass last_os_error() as the argument, so it is read before close and unlink can change
  // errno.
  auto give_up = [&](std::string why) -> Status {
    ::close(out.fd);
    out.fd = -1;
    ::unlink(temp.c_str());
    return fail(std::move(why));
  };
  std::vector<char> buf(8192);
  std::uint64_t left = length;
  while (left > 0) {
    // The last piece is cut to what is left: 20000 bytes go as 8192, 8192 and 3616.
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, buf.size()));
    const ssize_t n = read_fully(raw_fd, buf.data(), want);
    if (n < 0) return give_up(last_os_error());
    if (n == 0) return give_up(std::string(photos_text::kPastTheEnd));
    if (!write_fully(out.fd, buf.data(), static_cast<size_t>(n))) return give_up(last_os_error());
    left -= static_cast<std::uint64_t>(n);
  }
  ::fchmod(out.fd, 0644);
  // Flushed before the rename, because the lookup in cut_embedded_jpeg compares only the length
  // and wouldn't notice content that never reached the disk.
  if (::fsync(out.fd) != 0) return give_up(last_os_error());
  // Closed by hand because close can still report a failed write, and the file must not get its
  // cache name then.
  const int closed = ::close(out.fd);
  out.fd = -1;
  if (closed != 0) {
    const std::string why = last_os_error();
    ::unlink(temp.c_str());
    return fail(why);
  }
  if (::rename(temp.c_str(), cache_path.c_str()) != 0) {
    const std::string why = last_os_error();
    ::unlink(temp.c_str());
    return fail(why);
  }
  return {};
}

}  // namespace

Result<fs::path> cut_embedded_jpeg(const std::string& raw, std::uint64_t start, std::uint64_t length,
                                   const fs::path& cache_folder) {
  if (length < kEmbeddedMinBytes || length > kEmbeddedMaxBytes) return fail(std::string(photos_text::kNoUsableEmbedded));
  struct stat st{};
  if (::stat(raw.c_str(), &st) != 0)
    return fail(std::string(photos_text::kCouldntRead) + raw + ": " + last_os_error());
  if (!S_ISREG(st.st_mode)) return fail(std::string(photos_text::kCouldntRead) + raw + ": it is not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The first test keeps the sum from wrapping: start UINT64_MAX with length 1000 would add up to
  // 999 and pass. A range ending exactly at the end of the file is accepted.
  if (start > UINT64_MAX - length || start + length > size) return fail(std::string(photos_text::kPastTheEnd));
  const std::int64_t mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
  const fs::path cache_path = cache_folder / pick_cache_name(raw, start, length, mtime, size);

  struct stat cached{};
  // A hit leaves the modification time alone, so the prune goes by when a file was cut, not by
  // when it was last viewed.
  if (::stat(cache_path.c_str(), &cached) == 0 && static_cast<std::uint64_t>(cached.st_size) == length) return cache_path;

  std::error_code ec;
  fs::create_directories(cache_folder, ec);
  if (ec) return fail(io_error_text(ec));
  // A plain open: only a range deep inside the raw is read, which no whole-file read serves.
  // Without waiting, and only a regular file is read: a FIFO in the raw's place would block.
  FdCloser in{::open(raw.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (in.fd < 0) return fail(last_os_error());
  // The path may have come to name something else since the stat above; this looks at the file
  // actually opened.
  struct stat opened {};
  if (::fstat(in.fd, &opened) != 0) return fail(last_os_error());
  if (!S_ISREG(opened.st_mode)) return fail(std::string(photos_text::kCouldntRead) + raw + ": it is not a regular file");
  if (::lseek(in.fd, static_cast<off_t>(start), SEEK_SET) < 0) return fail(last_os_error());
  char soi[2];
  const ssize_t n = read_fully(in.fd, soi, 2);
  if (n < 0) return fail(last_os_error());
  // FF D8 opens every JPEG. The casts matter where char is signed: there the byte 0xFF is -1 and
  // would never equal 0xFF.
  if (n < 2 || static_cast<unsigned char>(soi[0]) != 0xFF || static_cast<unsigned char>(soi[1]) != 0xD8)
    return fail(std::string(photos_text::kNotAJpeg));
  // copy_range reads from the current position, which the check has moved by two bytes.
  if (::lseek(in.fd, static_cast<off_t>(start), SEEK_SET) < 0) return fail(last_os_error());
  MK_TRY(copy_range(in.fd, length, cache_path));
  return cache_path;
}

std::optional<PruneEntry> cache_entry_info(const fs::directory_entry& entry) {
  struct stat st{};
  // lstat measures a link itself, so the size of its target doesn't count towards the total.
  if (::lstat(entry.path().c_str(), &st) != 0) return std::nullopt;
  const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return PruneEntry{ns, static_cast<std::uint64_t>(st.st_size), entry.path()};
}

void prune_cache_folder(const fs::path& folder, std::uint64_t limit, const std::optional<fs::path>& spare) {
  std::error_code ec;
  std::vector<PruneEntry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (auto info = cache_entry_info(*it)) entries.push_back(std::move(*info));
  if (ec && entries.empty()) return;
  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.size;
  if (total <= limit) return;
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.mtime_ns < b.mtime_ns; });
  for (const auto& e : entries) {
    if (total <= limit) break;
    // The file this call is about to answer stays, however old it is.
    if (spare && e.path == *spare) continue;
    // unlink refuses a folder. After a failed delete the total stays as it was, and the loop goes
    // on to the next oldest.
    if (::unlink(e.path.c_str()) == 0) total -= e.size;
  }
}

Result<std::string> picker_jpeg(const std::string& raw, std::uint64_t start, std::uint64_t length) {
  const auto data = local_data_dir();
  if (!data) return fail(std::string(photos_text::kUnknownPath));
  const fs::path folder = *data / "pick-full";
  MK_ASSIGN(path, cut_embedded_jpeg(raw, start, length, folder));
  // After the cut, so that the new file counts towards the budget. The spare matches its entry
  // because both paths are built from the same `folder`.
  prune_cache_folder(folder, kPickCacheBudget, path);
  return lossy_utf8(path.native());
}

}  // namespace mk
