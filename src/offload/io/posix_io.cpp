#include "offload/io/posix_io.h"

#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "common/text.h"
#include "offload/system_entry.h"
#include "platform/disk_space.h"
#include "platform/volumes.h"

namespace mk {

namespace {

constexpr std::size_t kAlign = 4096;
constexpr std::size_t kWindow = 8u << 20;  // one read from the device
constexpr std::size_t kSmallThroughCache = 1u << 20;  // a file written whole in less goes through the cache
constexpr std::int64_t kWindowsEpoch = -11644473600;  // 1601-01-01T00:00:00Z

Failure last_error() { return io_error_from_errno(errno); }

// Closes a descriptor on every way out.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

int open_retry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens a file for reading without ever waiting: a FIFO or a device put where a card's file
// was would hold an ordinary open until a writer came, and with it the copy and its Stop. With
// O_NONBLOCK the open returns at once, and the opened descriptor itself says what it is, so
// nothing swapped in between a check and the open gets read. The flag is taken off again for
// the reads (a regular file ignores it anyway).
Result<Fd> open_file_for_reading(const std::string& path, int extra) {
  Fd fd(open_retry(path.c_str(), O_RDONLY | O_NONBLOCK | extra));
  if (!fd) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(Failure("it is not a regular file", Kind::notRegular));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
  return fd;
}

Status write_fd_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status fsync_fd(int fd) {
  if (::fsync(fd) != 0) return std::unexpected(last_error());
  return {};
}

std::string parent_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A new name in a folder only survives a power cut once the folder itself is on the drive.
Status fsync_folder(const std::string& folder) {
  Fd dir(open_retry(folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (!dir) return std::unexpected(last_error());
  return fsync_fd(dir.get());
}

Status sync_folder_of(const std::string& path) { return fsync_folder(parent_of(path)); }

struct AlignedFree {
  void operator()(char* p) const { std::free(p); }
};
using Window = std::unique_ptr<char, AlignedFree>;

// Each thread keeps the window of its last closed reader for its next one. Mapping a fresh
// 8 MiB window for every file and faulting its pages in cost ten times the read of a 2 MiB
// photo; a thread that reads file after file now pays that once.
thread_local Window spare_window;

Window take_window() {
  if (spare_window) return std::move(spare_window);
  void* p = nullptr;
  if (posix_memalign(&p, kAlign, kWindow + kAlign) != 0) throw std::bad_alloc();
  // Not zeroed: only the bytes a read returns are ever copied out.
  return Window(static_cast<char*>(p));
}

void give_back_window(Window w) {
  if (w && !spare_window) spare_window = std::move(w);
}

// The sectors a block device has read since it started ("/sys/dev/block/M:m/stat", third
// field); none when the kernel doesn't say.
std::optional<std::uint64_t> sectors_read(const std::string& stat_file) {
  Fd fd(open_retry(stat_file.c_str(), O_RDONLY));
  if (!fd) return std::nullopt;
  char text[512];
  ssize_t n = ::read(fd.get(), text, sizeof text - 1);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  // Reads completed, reads merged, sectors read: the third of the blank-separated counts.
  const char* at = text;
  const char* end = text + n;
  std::uint64_t value = 0;
  for (int field = 0; field < 3; ++field) {
    while (at < end && (*at == ' ' || *at == '\t')) ++at;
    auto [next, ec] = std::from_chars(at, end, value);
    if (ec != std::errc{} || next == at) return std::nullopt;
    at = next;
  }
  return value;
}

// A FUSE file system's program reads its device through the computer's cache, so dropping the
// file's own pages only moves the read one cache down (measured: exfat-fuse, fusefat and
// ntfs-3g then read nothing from the device). With the device's pages written out and dropped
// too, its reads reach the device, and the device's own count of sectors read says whether
// they did: a read-back counts as past the cache only when the device read at least the
// file's bytes while it ran. Anything else (a device this user can't open, a program with a
// cache of its own) stays counted as cached.
class DeviceReads {
 public:
  // Writes out and drops the cached pages of `device` and notes its count; none when any of
  // that can't be done.
  static std::optional<DeviceReads> start(const std::string& device) {
    Fd fd(open_retry(device.c_str(), O_RDONLY));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    // Dirty pages survive DONTNEED: write them out first, then drop every clean one.
    if (::fsync(fd.get()) != 0) return std::nullopt;
    if (::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED) != 0) return std::nullopt;
    std::string stat_file = "/sys/dev/block/" + std::to_string(::major(st.st_rdev)) + ":" +
                            std::to_string(::minor(st.st_rdev)) + "/stat";
    auto before = sectors_read(stat_file);
    if (!before) return std::nullopt;
    return DeviceReads(std::move(stat_file), *before);
  }
  // Whether the device read at least `bytes` since start().
  bool covered(std::uint64_t bytes) const {
    auto now = sectors_read(stat_file_);
    return now && *now >= before_ && (*now - before_) * 512 >= bytes;
  }

 private:
  DeviceReads(std::string stat_file, std::uint64_t before) : stat_file_(std::move(stat_file)), before_(before) {}
  std::string stat_file_;
  std::uint64_t before_;
};

class PosixReader : public FileReader {
 public:
  PosixReader(Fd fd, bool direct, std::string path, std::atomic<std::uint64_t>* fallbacks)
      : fd_(std::move(fd)), direct_(direct), path_(std::move(path)), fallbacks_(fallbacks) {
    if (!direct_) drop_cache();
  }
  // A cached reader of a FUSE file whose device was dropped: past the cache if the device
  // read the whole file.
  PosixReader(Fd fd, std::string path, DeviceReads device) : PosixReader(std::move(fd), false, std::move(path), nullptr) {
    device_.emplace(std::move(device));
  }
  ~PosixReader() override { give_back_window(std::move(window_)); }
  PosixReader(const PosixReader&) = delete;
  PosixReader& operator=(const PosixReader&) = delete;

  Result<std::size_t> read(std::span<char> buf) override {
    if (buf.empty()) return std::size_t{0};
    if (!direct_) return read_cached(buf);
    if (begin_ == end_) {
      if (eof_) return std::size_t{0};
      // A caller's buffer that the device can fill itself is read into straight away: no copy
      // through the window.
      if (reinterpret_cast<std::uintptr_t>(buf.data()) % kAlign == 0 && buf.size() >= kAlign) {
        const std::size_t want = sized_to_file(buf.size() / kAlign * kAlign);
        ssize_t n;
        do n = ::read(fd_.get(), buf.data(), want);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
          if (errno == EINVAL) {
            if (auto s = fall_back(); !s) return std::unexpected(s.error());
            return read_cached(buf);
          }
          return std::unexpected(last_error());
        }
        offset_ += static_cast<std::uint64_t>(n);
        if (n == 0) eof_ = true;
        return static_cast<std::size_t>(n);
      }
      if (!window_) window_ = take_window();
      ssize_t n;
      do n = ::read(fd_.get(), window_.get(), sized_to_file(kWindow));
      while (n < 0 && errno == EINTR);
      if (n < 0) {
        // Some file systems take O_DIRECT at open and refuse it at the first read.
        if (errno == EINVAL) {
          if (auto s = fall_back(); !s) return std::unexpected(s.error());
          return read_cached(buf);
        }
        return std::unexpected(last_error());
      }
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
      offset_ += end_;
      if (n == 0) {
        eof_ = true;
        return std::size_t{0};
      }
    }
    std::size_t take = std::min(buf.size(), end_ - begin_);
    std::memcpy(buf.data(), window_.get() + begin_, take);
    begin_ += take;
    return take;
  }

  bool unbuffered() const override { return direct_ || device_covered_; }

 private:
  // A direct read of `want` bytes (whole blocks) cut to the blocks the file still holds, as
  // its size was when first asked, and never below one block, so a file that grew is still
  // read to its end and the end is still seen. Asked 8 MiB for a 50 KB photo, the kernel
  // cleared the rest of the buffer: 279-318 us a file against 127-137 us sized to the file,
  // and a tenth of a stills card's copy time.
  std::size_t sized_to_file(std::size_t want) {
    if (!size_) {
      struct stat st {};
      size_ = ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size)
                                                                  : std::numeric_limits<std::uint64_t>::max();
    }
    const std::uint64_t left = *size_ > offset_ ? *size_ - offset_ : 0;
    const std::uint64_t blocks = std::max<std::uint64_t>(1, (left + kAlign - 1) / kAlign);
    return static_cast<std::size_t>(std::min<std::uint64_t>(want, blocks * kAlign));
  }

  Fd fd_;
  bool direct_;
  std::string path_;
  std::atomic<std::uint64_t>* fallbacks_;
  Window window_;
  std::size_t begin_ = 0, end_ = 0;
  std::uint64_t offset_ = 0;
  std::optional<std::uint64_t> size_;  // the file's size at the first direct read
  bool eof_ = false;
  std::optional<DeviceReads> device_;
  std::uint64_t cached_bytes_ = 0;  // read through the cached descriptor so far
  bool device_covered_ = false;     // decided at the end of the file

  // Asks the kernel to forget the cached pages so the reads come from the device as far as
  // the file system lets them (clean pages go; a file that was flushed has only clean ones).
  void drop_cache() {
    ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_DONTNEED);
    ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }

  Status fall_back() {
    auto opened = open_file_for_reading(path_, 0);
    if (!opened) return std::unexpected(opened.error());
    Fd cached = std::move(*opened);
    if (::lseek(cached.get(), static_cast<off_t>(offset_), SEEK_SET) < 0) return std::unexpected(last_error());
    fd_ = std::move(cached);
    direct_ = false;
    if (fallbacks_) fallbacks_->fetch_add(1);
    drop_cache();
    return {};
  }

  Result<std::size_t> read_cached(std::span<char> buf) {
    if (begin_ < end_) {  // what the direct window still held
      std::size_t take = std::min(buf.size(), end_ - begin_);
      std::memcpy(buf.data(), window_.get() + begin_, take);
      begin_ += take;
      return take;
    }
    ssize_t n;
    do n = ::read(fd_.get(), buf.data(), buf.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(last_error());
    cached_bytes_ += static_cast<std::uint64_t>(n);
    if (n == 0 && device_) {
      device_covered_ = device_->covered(cached_bytes_);
      device_.reset();
    }
    return static_cast<std::size_t>(n);
  }
};

// Writes past the page cache (O_DIRECT) where the file system takes it: the bytes of a copy go
// from the card's buffer to the drive, and the system spends no time setting up fresh cache
// pages for data that is only read back past the cache anyway. That setting-up was 80 % of
// the processor's time in an offload of a mixed 4.2 GB card to two drives: its copy phase took
// 9.0-9.8 s written through the cache and 5.3-6.3 s past it (bench/offload/mixed.sh, on a
// machine at load 8-30).
// Only whole 4096-byte blocks from a 4096-aligned buffer at a 4096-aligned offset go direct;
// the rest of a file from its first other piece on (its tail, as a rule) goes through the
// cache, and flush() makes both durable.
// A small file whose first write is all of it (under kSmallThroughCache; the copy writes whole
// chunks) goes through the cache instead: a direct write waits for the drive, one small file
// at a time, where the cache takes it at once and the writer's start_flush at the file's end
// has the system write many of them at a time. Its read-back still goes past the cache, to
// the drive. On a card of 20,620 stills (20,000 of 50 KiB, 2.2 GB) to two folders of one disk
// the offload took 13.2-15.5 s (median 14.8) instead of 16.8-22.7 (median 17.8), in the same
// 5 interleaved rounds at load 5-22 (bench/offload/mixed.sh --card stills).
class PosixWriter : public FileWriter {
 public:
  PosixWriter(Fd fd, bool direct) : fd_(std::move(fd)), direct_(direct) {}
  Status write_all(std::string_view bytes) override {
    if (direct_ && offset_ == 0 && bytes.size() < kSmallThroughCache) {
      if (auto s = stop_direct(); !s) return s;
    }
    if (direct_) {
      const bool aligned = reinterpret_cast<std::uintptr_t>(bytes.data()) % kAlign == 0 && offset_ % kAlign == 0;
      const std::size_t whole = aligned ? bytes.size() / kAlign * kAlign : 0;
      if (whole != 0) {
        auto n = write_direct(bytes.substr(0, whole));
        if (!n) return std::unexpected(n.error());
        bytes.remove_prefix(*n);
      }
      if (!bytes.empty() && direct_) {
        if (auto s = stop_direct(); !s) return s;
      }
    }
    if (auto s = write_fd_all(fd_.get(), bytes); !s) return s;
    offset_ += bytes.size();
    return {};
  }
  Status flush() override { return fsync_fd(fd_.get()); }
  void start_flush() override { (void)::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE); }
  Status set_modified(UnixTime t) override {
    if (t.secs <= kWindowsEpoch) return {};
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(t.secs);
    times[1].tv_nsec = static_cast<long>(t.nanos);
    if (::futimens(fd_.get(), times) != 0) return std::unexpected(last_error());
    return {};
  }

 private:
  Fd fd_;
  bool direct_;
  std::uint64_t offset_ = 0;

  // Writes the whole blocks of `bytes` past the cache; answers how many bytes went. A file
  // system that refuses the first of them (EINVAL) gets them through the cache instead, and
  // so does what follows a short write that ended off a block's edge.
  Result<std::size_t> write_direct(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EINVAL && offset_ == 0) {
          if (auto s = stop_direct(); !s) return std::unexpected(s.error());
          return done;
        }
        return std::unexpected(last_error());
      }
      if (n == 0) return fail("failed to write whole buffer");
      done += static_cast<std::size_t>(n);
      offset_ += static_cast<std::uint64_t>(n);
      if (offset_ % kAlign != 0) {
        if (auto s = stop_direct(); !s) return std::unexpected(s.error());
        return done;
      }
    }
    return done;
  }

  Status stop_direct() {
    // The writer's descriptor carries no other flag F_SETFL changes.
    if (::fcntl(fd_.get(), F_SETFL, 0) != 0) return std::unexpected(last_error());
    direct_ = false;
    return {};
  }
};

// File systems that take O_DIRECT and still answer from memory: tmpfs and ramfs are memory,
// and a FUSE file system (exfat-fuse, ntfs-3g, fusefat) hands the read to a program that reads
// its device through the system's cache. Reads there count as cached, never as the device's.
bool direct_reaches_device(int fd) {
  struct statfs st {};
  if (::fstatfs(fd, &st) != 0) return true;
  switch (static_cast<unsigned long>(st.f_type)) {
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case FUSE_SUPER_MAGIC:
      return false;
    default:
      return true;
  }
}

bool is_fuse(int fd) {
  struct statfs st {};
  return ::fstatfs(fd, &st) == 0 && static_cast<unsigned long>(st.f_type) == FUSE_SUPER_MAGIC;
}

// The block device a FUSE file system reads, none when it serves no block device (an image
// file, a network). The mount table names it for exfat-fuse and ntfs-3g; fusefat names only
// itself, and its device is looked up in its command line once per mount.
std::optional<std::string> fuse_device_of(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const unsigned maj = ::major(st.st_dev), min = ::minor(st.st_dev);
  std::optional<MountEntry> mount;
  for (const auto& m : read_mounts())
    if (m.fuse && m.major == maj && m.minor == min) mount = m;  // a later mount hides an earlier one
  if (!mount) return std::nullopt;
  if (mount->source.starts_with("/dev/")) return mount->source;
  using Key = std::tuple<unsigned, unsigned, std::string, std::string>;
  static std::mutex m;
  static std::map<Key, std::optional<std::string>> known;
  const Key key{maj, min, mount->mount, mount->source};
  {
    std::lock_guard lock(m);
    if (auto it = known.find(key); it != known.end()) return it->second;
  }
  auto facts = volume_facts(path);
  std::optional<std::string> device = facts ? facts->block_device : std::nullopt;
  std::lock_guard lock(m);
  known[key] = device;
  return device;
}

UnixTime mtime_of(const struct stat& st) {
  return UnixTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

std::string join_rel(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "/" + name;
}

}  // namespace

Result<std::vector<Entry>> PosixIo::list_folder(const std::string& root) const {
  struct Pending {
    std::string path;
    std::string rel;
    bool tolerant;
  };
  auto fail_at = [](const std::string& rel, int code) {
    Failure e = io_error_from_errno(code);
    if (!rel.empty()) e.insert(0, rel + ": ");
    return std::unexpected(e);
  };

  struct stat root_st {};
  if (::stat(root.c_str(), &root_st) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(root_st.st_mode)) return std::unexpected(io_error_from_errno(ENOTDIR));

  std::vector<Entry> out;
  std::vector<Pending> stack{{root, "", false}};
  while (!stack.empty()) {
    Pending folder = std::move(stack.back());
    stack.pop_back();
    int raw = open_retry(folder.path.c_str(), O_RDONLY | O_DIRECTORY);
    DIR* dir = raw >= 0 ? ::fdopendir(raw) : nullptr;
    if (!dir) {
      int code = errno;
      if (raw >= 0) ::close(raw);
      if (folder.tolerant) continue;
      return fail_at(folder.rel, code);
    }
    struct Closer {
      DIR* d;
      ~Closer() { ::closedir(d); }
    } closer{dir};

    for (;;) {
      errno = 0;
      dirent* d = ::readdir(dir);
      if (!d) {
        if (errno != 0 && !folder.tolerant) return fail_at(folder.rel, errno);
        break;
      }
      std::string name = d->d_name;
      if (name == "." || name == "..") continue;
      std::string path = folder.path;
      if (path.empty() || path.back() != '/') path.push_back('/');
      path += name;
      // The name as the card gave it, whatever its bytes: every later open, create and rename
      // must reach this very file.
      std::string rel = join_rel(folder.rel, name);
      bool tolerant = folder.tolerant || is_system_entry(rel);
      struct stat st {};
      if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (tolerant) continue;
        // A link that can't be queried is named itself; any other entry names its folder.
        return fail_at(d->d_type == DT_LNK ? rel : folder.rel, errno);
      }
      UnixTime t = mtime_of(st);
      if (S_ISLNK(st.st_mode)) {
        out.push_back(Entry{rel, 0, t.secs, t.nanos, EntryKind::link});
      } else if (S_ISDIR(st.st_mode)) {
        // A folder where another volume is mounted is recorded like a link, never walked into.
        if (st.st_dev != root_st.st_dev) out.push_back(Entry{rel, 0, t.secs, t.nanos, EntryKind::link});
        else stack.push_back(Pending{std::move(path), std::move(rel), tolerant});
      } else if (S_ISREG(st.st_mode)) {
        out.push_back(Entry{rel, static_cast<std::uint64_t>(st.st_size), t.secs, t.nanos, EntryKind::file});
      } else {
        // Pipes, sockets and device nodes are no camera files; reading one could block forever.
        // They are named, never opened.
        out.push_back(Entry{rel, 0, t.secs, t.nanos, EntryKind::special});
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.rel < b.rel; });
  return out;
}

Result<std::unique_ptr<FileReader>> PosixIo::open_unbuffered(const std::string& path) const {
  auto direct = open_file_for_reading(path, O_DIRECT);
  if (!direct && direct.error().is(Kind::notRegular)) return std::unexpected(direct.error());
  Fd fd = direct ? std::move(*direct) : Fd();
  if (fd && !direct_reaches_device(fd.get())) fd.reset();
  if (fd) {
    direct_opens_.fetch_add(1);
    return std::make_unique<PosixReader>(std::move(fd), true, path, &cached_fallbacks_);
  }
  auto opened = open_file_for_reading(path, 0);
  if (!opened) return std::unexpected(opened.error());
  Fd cached = std::move(*opened);
  cached_fallbacks_.fetch_add(1);
  if (is_fuse(cached.get())) {
    // The reader drops the file's own pages; DeviceReads drops the device's.
    if (auto device = fuse_device_of(cached.get(), path))
      if (auto reads = DeviceReads::start(*device))
        return std::make_unique<PosixReader>(std::move(cached), path, std::move(*reads));
  }
  return std::make_unique<PosixReader>(std::move(cached), false, path, nullptr);
}

Result<std::unique_ptr<FileWriter>> PosixIo::create_new(const std::string& path) const {
  Fd fd(open_retry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644));
  if (!fd) return std::unexpected(last_error());
  // Past the cache only where that reaches the device: tmpfs and FUSE would take it and still
  // keep or copy the bytes in memory.
  const bool direct = direct_reaches_device(fd.get()) && ::fcntl(fd.get(), F_SETFL, O_DIRECT) == 0;
  return std::make_unique<PosixWriter>(std::move(fd), direct);
}

Status PosixIo::flush_file(const std::string& path) const {
  Fd fd(open_retry(path.c_str(), O_WRONLY | O_NOFOLLOW));
  if (!fd) {
    if (errno != EACCES && errno != EPERM) return std::unexpected(last_error());
    // Linux flushes through a read-only descriptor too; where even that is refused the call
    // succeeds without flushing, as the contract says.
    Fd ro(open_retry(path.c_str(), O_RDONLY | O_NOFOLLOW));
    if (ro) ::fsync(ro.get());
    return {};
  }
  return fsync_fd(fd.get());
}

namespace {

// The rename alone, never replacing; its folder is not flushed yet.
Status rename_unflushed(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(last_error());
  // The file system can't rename without replacing. A hard link fails when the name exists.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  if (errno == EEXIST) return std::unexpected(last_error());
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EXDEV)
    return std::unexpected(last_error());
  // No hard links either (FAT through FUSE): claim the name with an exclusive create, which
  // fails when anything holds it, then move the file over our own empty placeholder.
  {
    Fd claim(open_retry(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644));
    if (!claim) return std::unexpected(last_error());
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    Failure e = last_error();
    ::unlink(to.c_str());
    return std::unexpected(e);
  }
  return {};
}

}  // namespace

Status PosixIo::rename_no_replace(const std::string& from, const std::string& to) const {
  // The folder flush is part of the rename: a name that a power cut can still take away must
  // not pass for a committed copy.
  if (auto s = rename_unflushed(from, to); !s) return s;
  return sync_folder_of(to);
}

std::vector<Status> PosixIo::rename_all_no_replace(const std::vector<Move>& moves) const {
  std::vector<Status> out;
  out.reserve(moves.size());
  std::vector<std::string> folders;  // each folder that received a name, in first-seen order
  for (const Move& m : moves) {
    out.push_back(rename_unflushed(m.from, m.to));
    if (!out.back()) continue;
    std::string folder = parent_of(m.to);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  }
  for (const std::string& folder : folders) {
    Status s = fsync_folder(folder);
    if (s) continue;
    for (std::size_t i = 0; i < moves.size(); ++i) {
      if (out[i] && parent_of(moves[i].to) == folder) out[i] = std::unexpected(s.error());
    }
  }
  return out;
}

Status PosixIo::flush_folder(const std::string& folder) const { return fsync_folder(folder); }

Status PosixIo::remove_file(const std::string& path) const {
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

Status PosixIo::create_dir_all(const std::string& path) const {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(io_error_from_errno(ec.value()));
  return {};
}

namespace {

// The words of a folder of a copy that is a link: the copy never goes through it.
Failure link_in_the_way(const std::string& path) {
  return Failure(path + " is a link, not a folder: a copy never follows a link it meets on the way", Kind::other, ELOOP);
}

// Opens the folder `name` in `at` (AT_FDCWD: a path) without following a link there; a link
// fails with its path named.
Result<Fd> open_folder_at(int at, const std::string& name, const std::string& shown) {
  int fd;
  do fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) return Fd(fd);
  const int code = errno;
  struct stat st {};
  // O_NOFOLLOW with O_DIRECTORY answers ENOTDIR for a link on some kernels, ELOOP on others.
  if ((code == ELOOP || code == ENOTDIR) && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    return std::unexpected(link_in_the_way(shown));
  return std::unexpected(io_error_from_errno(code));
}

std::vector<std::string> names_of(std::string_view rel) {
  std::vector<std::string> out;
  while (!rel.empty()) {
    const auto slash = rel.find('/');
    const std::string_view name = rel.substr(0, slash);
    if (!name.empty() && name != ".") out.emplace_back(name);
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

Status PosixIo::make_folders_below(const std::string& root, const std::string& rel) const {
  // The nearest existing folder of the root, and the root's names still to make below it.
  std::string top = root;
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  std::vector<std::string> missing;
  for (;;) {
    struct stat st {};
    if (::lstat(top.c_str(), &st) == 0 || errno != ENOENT) break;
    const auto slash = top.find_last_of('/');
    if (slash == std::string::npos || top == "/") break;
    missing.push_back(top.substr(slash + 1));
    top = slash == 0 ? "/" : top.substr(0, slash);
  }
  std::reverse(missing.begin(), missing.end());
  for (auto& name : names_of(rel)) missing.push_back(std::move(name));

  auto folder = open_folder_at(AT_FDCWD, top, top);
  if (!folder) return std::unexpected(folder.error());
  std::string shown = top;
  for (const std::string& name : missing) {
    if (name == "..") return std::unexpected(io_error_from_errno(EINVAL));
    shown += (shown.ends_with('/') ? "" : "/") + name;
    if (::mkdirat(folder->get(), name.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(last_error());
    auto next = open_folder_at(folder->get(), name, shown);
    if (!next) return std::unexpected(next.error());
    *folder = std::move(*next);
  }
  return {};
}

Result<std::optional<std::uint64_t>> PosixIo::metadata(const std::string& path) const {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::uint64_t>{};
    return std::unexpected(last_error());
  }
  return std::optional<std::uint64_t>{static_cast<std::uint64_t>(st.st_size)};
}

Result<std::optional<FileIdentity>> PosixIo::identity(const std::string& path) const {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileIdentity>{};
    return std::unexpected(last_error());
  }
  return std::optional<FileIdentity>{FileIdentity{static_cast<std::uint64_t>(st.st_size),
                                                  static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                                  static_cast<std::uint32_t>(st.st_mtim.tv_nsec),
                                                  static_cast<std::uint64_t>(st.st_dev),
                                                  static_cast<std::uint64_t>(st.st_ino)}};
}

Status PosixIo::write_atomic(const std::string& path, std::string_view bytes) const {
  const std::string part = path + ".mavikord-part";
  Fd fd(open_retry(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644));
  if (!fd) return std::unexpected(last_error());
  auto abandon = [&](Failure e) {
    fd.reset();
    ::unlink(part.c_str());
    return std::unexpected(std::move(e));
  };
  if (auto s = write_fd_all(fd.get(), bytes); !s) return abandon(s.error());
  if (auto s = fsync_fd(fd.get()); !s) return abandon(s.error());
  fd.reset();
  if (::rename(part.c_str(), path.c_str()) != 0) {
    Failure e = last_error();
    ::unlink(part.c_str());
    return std::unexpected(e);
  }
  (void)sync_folder_of(path);
  return {};
}

Status PosixIo::replace_unflushed(const std::string& from, const std::string& to) const {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

Result<std::string> PosixIo::read_all(const std::string& path) const {
  Fd fd(open_retry(path.c_str(), O_RDONLY));
  if (!fd) return std::unexpected(last_error());
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> PosixIo::read_tail(const std::string& path, std::size_t n) const {
  Fd fd(open_retry(path.c_str(), O_RDONLY));
  if (!fd) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, size));
  std::string out(want, '\0');
  std::size_t got = 0;
  while (got < want) {
    ssize_t r = ::pread(fd.get(), out.data() + got, want - got, static_cast<off_t>(size - want + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

Status PosixIo::append_sync(const std::string& path, std::string_view bytes) const {
  bool created = false;
  Fd fd(open_retry(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0644));
  if (fd) created = true;
  else if (errno == EEXIST) fd = Fd(open_retry(path.c_str(), O_WRONLY | O_APPEND));
  if (!fd) return std::unexpected(last_error());
  if (auto s = write_fd_all(fd.get(), bytes); !s) return s;
  if (auto s = fsync_fd(fd.get()); !s) return s;
  if (created) (void)sync_folder_of(path);
  return {};
}

Result<std::vector<std::string>> PosixIo::read_dir(const std::string& path) const {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return std::unexpected(last_error());
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) {
      // The end of the folder and a failed read both give no entry; only errno tells them apart.
      int code = errno;
      ::closedir(dir);
      if (code != 0) return std::unexpected(io_error_from_errno(code));
      return names;
    }
    std::string name = d->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
}

VolumeInfo PosixIo::volume_info(const std::string& path) const {
  VolumeInfo v;
  auto facts = volume_facts(path);
  if (!facts) return v;
  v.mount = facts->mount.ends_with('/') ? facts->mount : facts->mount + "/";
  if (facts->network) {
    v.network = true;
    v.volumeId = "net:" + facts->source;
    v.device = v.volumeId;
    return v;
  }
  if (!facts->fs_type.empty()) v.fsType = facts->fs_type;
  if (facts->uuid) {
    std::string id = *facts->uuid;
    for (char& c : id)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    v.volumeId = "vol:" + id;
  }
  if (facts->disk) {
    v.device = facts->disk;
    v.physical = true;
  } else {
    v.device = v.volumeId;
  }
  return v;
}

std::optional<std::uint64_t> PosixIo::free_space(const std::string& path) const {
  auto space = volume_free_space(path);
  if (!space) return std::nullopt;
  return space->free;
}

std::optional<std::uint64_t> PosixIo::allocation_unit(const std::string& path) const {
  auto space = volume_free_space(path);
  if (!space || space->unit == 0) return std::nullopt;
  return space->unit;
}

const PosixIo& posix_io() {
  static const PosixIo io;
  return io;
}

}  // namespace mk
