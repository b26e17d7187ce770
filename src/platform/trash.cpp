#include "platform/trash.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "base/folder_path.h"
#include "platform/folders.h"
#include "platform/sys_error.h"
#include "platform/volumes.h"

namespace mk {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNameMax = 255;
constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr std::size_t kInfoMax = 64 * 1024;  // a record is a few hundred bytes; more is no record

int rename_noreplace(const std::string& from, const std::string& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e != EINVAL && e != ENOSYS) return e;
  // A file system without the flag: a hard link can't replace either. Folders can't be
  // linked, so they stay where they are with the system's reason.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    int u = errno;
    ::unlink(to.c_str());
    return u;
  }
  return 0;
}

std::string strip_trailing_slashes(const std::string& p) { return std::string(without_trailing_slashes(p)); }

std::string join(const std::string& dir, std::string_view name) {
  if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// The place the item is recorded under: its real folder (links in the folder's path resolved,
// since a volume's Trash records it relative to the volume) and its own name.
std::optional<std::string> original_location(const std::string& path) {
  fs::path p(path);
  std::error_code ec;
  auto parent = fs::canonical(p.parent_path(), ec);
  if (ec) return std::nullopt;
  return join(parent.string(), p.filename().string());
}

std::string local_time_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// A folder of the Trash: made private when missing; refused when it is a link, no folder or
// someone else's, since items put there would be theirs to read or redirect.
std::optional<std::string> ensure_private_dir(const std::string& dir, int* error) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = errno;
    return os_error_text(errno);
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    *error = errno;
    return os_error_text(errno);
  }
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return "the Trash folder " + dir + " is a link or belongs to another user";
  return std::nullopt;
}

// On failure `*error` is the errno, when the system gave one.
std::optional<std::string> ensure_trash_dirs(const std::string& dir, int* error) {
  for (const auto& d : {dir, join(dir, "files"), join(dir, "info")})
    if (auto why = ensure_private_dir(d, error)) return why;
  return std::nullopt;
}

bool is_shared_trash(const std::string& shared) {
  struct stat st {};
  return ::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode) && (st.st_mode & S_ISVTX);
}

std::optional<std::string> read_small(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  while (out.size() <= kInfoMax) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (out.size() > kInfoMax) return std::nullopt;
  return out;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

TrashOutcome refused(TrashRefusal why, std::string text = {}) {
  TrashOutcome o;
  o.refusal = why;
  o.system_text = std::move(text);
  return o;
}

// The system's refusal with errno `e`: a read-only volume is told apart, as the user can
// unlock or remount it.
TrashOutcome system_refusal(int e) {
  return refused(e == EROFS ? TrashRefusal::read_only : TrashRefusal::system, os_error_text(e));
}

}  // namespace

bool volume_has_trash(std::string_view fs_type, bool network, bool removable, bool block_device) {
  if (network || removable || !block_device) return false;
  return fs_type != "tmpfs" && fs_type != "ramfs";
}

std::optional<std::string> home_trash_dir() {
  auto data = user_data_home();
  if (!data) return std::nullopt;
  return join(data->string(), "Trash");
}

std::string trash_escape_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '~' || c == '/';
    if (keep) out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::optional<std::string> trash_unescape_path(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int h = hex(text[i + 1]), l = hex(text[i + 2]);
    if (h < 0 || l < 0) return std::nullopt;
    out.push_back(static_cast<char>(h * 16 + l));
    i += 2;
  }
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

std::string trash_info_text(std::string_view path, std::string_view deletion_date) {
  return "[Trash Info]\nPath=" + trash_escape_path(path) + "\nDeletionDate=" + std::string(deletion_date) + "\n";
}

std::optional<std::string> trash_info_path(std::string_view text) {
  bool in_group = false;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view line = text.substr(i, j - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("[")) in_group = line == "[Trash Info]";
    else if (in_group && line.starts_with("Path=")) return trash_unescape_path(line.substr(5));
    i = j + 1;
  }
  return std::nullopt;
}

std::string trash_item_name(std::string_view name, unsigned n) {
  std::string stem(name), ext;
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    stem = std::string(name.substr(0, dot));
    ext = std::string(name.substr(dot));
  }
  std::string counter = n > 1 ? "." + std::to_string(n) : "";
  const std::size_t room = kNameMax - kInfoSuffix.size();
  auto fits = [&] { return stem.size() + counter.size() + ext.size() <= room; };
  if (!fits() && ext.size() + counter.size() > room / 2) ext.clear();  // a name that is all extension
  while (!fits() && !stem.empty()) {
    // one whole character at a time, so the name stays UTF-8
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) stem.pop_back();
    if (!stem.empty()) stem.pop_back();
  }
  return stem + counter + ext;
}

TrashMover::TrashMover() {
  home_trash_ = home_trash_dir();
  if (home_trash_) {
    // The home Trash may not exist yet: the file system it will be made on is its nearest
    // existing parent's.
    fs::path p(*home_trash_);
    struct stat st {};
    while (true) {
      if (::stat(p.c_str(), &st) == 0) {
        home_dev_ = st.st_dev;
        break;
      }
      if (p == p.root_path() || p.empty()) break;
      p = p.parent_path();
    }
  }
}

const TrashMover::Place& TrashMover::place_for(const std::string& path, dev_t dev) {
  auto found = places_.find(dev);
  if (found != places_.end()) return found->second;
  Place place;
  if (home_trash_ && home_dev_ && *home_dev_ == dev) {
    place.dir = *home_trash_;
    std::error_code ec;
    fs::create_directories(fs::path(*home_trash_).parent_path(), ec);
    int error = 0;
    if (auto why = ensure_trash_dirs(place.dir, &error)) {
      place.refusal = error == EROFS ? TrashRefusal::read_only : TrashRefusal::system;
      place.system_text = *why;
    }
    return places_.emplace(dev, place).first->second;
  }
  auto facts = volume_facts(fs::path(path).parent_path().string());
  if (!facts || facts->mount.empty()) {
    place.refusal = TrashRefusal::no_volume;
  } else if (!volume_has_trash(facts->fs_type, facts->network, facts->removable, facts->block_device.has_value())) {
    place.refusal = TrashRefusal::no_trash;
  } else {
    place.topdir = facts->mount;
    const std::string uid = std::to_string(::getuid());
    const std::string shared = join(place.topdir, ".Trash");
    std::optional<std::string> why = std::string("no Trash");
    int error = 0;
    if (is_shared_trash(shared)) {
      place.dir = join(shared, uid);
      why = ensure_trash_dirs(place.dir, &error);
    }
    if (why) {
      error = 0;
      place.dir = join(place.topdir, ".Trash-" + uid);
      why = ensure_trash_dirs(place.dir, &error);
    }
    if (why) {
      place.refusal = error == EROFS ? TrashRefusal::read_only : TrashRefusal::system;
      place.system_text = *why;
    }
  }
  return places_.emplace(dev, place).first->second;
}

TrashOutcome TrashMover::move(const std::string& given) {
  const std::string path = strip_trailing_slashes(given);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return refused(TrashRefusal::gone);
  struct stat self {};
  if (::lstat(path.c_str(), &self) != 0) return refused(TrashRefusal::gone);
  const std::string name = fs::path(path).filename().string();
  if (name.empty() || name == "." || name == "..") return refused(TrashRefusal::system, os_error_text(EINVAL));
  auto original = original_location(path);
  if (!original) return refused(TrashRefusal::no_volume);

  const Place& place = place_for(path, self.st_dev);
  if (place.refusal != TrashRefusal::none) return refused(place.refusal, place.system_text);

  std::string recorded = *original;
  if (!place.topdir.empty()) {
    const std::string prefix = place.topdir == "/" ? "/" : place.topdir + "/";
    if (!recorded.starts_with(prefix)) return refused(TrashRefusal::no_volume);
    recorded = recorded.substr(prefix.size());
  }
  const std::string info_text = trash_info_text(recorded, local_time_now());
  const std::string files = join(place.dir, "files"), info = join(place.dir, "info");

  for (unsigned n = 1; n < 10000; ++n) {
    const std::string item = trash_item_name(name, n);
    const std::string info_path = join(info, item + std::string(kInfoSuffix));
    const std::string data_path = join(files, item);
    int fd = ::open(info_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return system_refusal(errno);
    }
    struct stat taken {};
    if (::lstat(data_path.c_str(), &taken) == 0) {
      // Data without a record (left by another program): its name stays its own.
      ::close(fd);
      ::unlink(info_path.c_str());
      continue;
    }
    // Written, not synced: a program killed after this write leaves the record whole, and a
    // sync per file would make a thousand frames take half a minute. A kill before it leaves an
    // empty record whose file was not moved yet; after a power cut an item may lack its record,
    // but its data is in files/, never lost.
    bool written = write_all(fd, info_text);
    int werr = errno;
    ::close(fd);
    if (!written) {
      ::unlink(info_path.c_str());
      return system_refusal(werr);
    }
    if (after_info_written) after_info_written(info_path);
    int e = rename_noreplace(path, data_path);
    if (e == EEXIST) {
      ::unlink(info_path.c_str());
      continue;
    }
    if (e != 0) {
      ::unlink(info_path.c_str());
      return system_refusal(e);
    }
    TrashOutcome done;
    done.to = data_path;
    return done;
  }
  return refused(TrashRefusal::system, os_error_text(EEXIST));
}

namespace {

// The Trash folder that `to` is an item of, and that folder's volume mount point (empty for
// the home Trash); none when `to` is no direct entry of a files/ folder of this user's Trash.
std::optional<std::pair<std::string, std::string>> trash_of_item(const std::string& to) {
  fs::path p(to);
  if (!p.is_absolute() || p.lexically_normal() != p || !p.has_filename()) return std::nullopt;
  const std::string name = p.filename().string();
  if (name == "." || name == "..") return std::nullopt;
  fs::path files = p.parent_path();
  if (files.filename() != "files") return std::nullopt;
  fs::path dir = files.parent_path();
  const uid_t uid = ::getuid();
  for (const fs::path& d : {dir, files}) {
    struct stat st {};
    if (::lstat(d.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != uid)
      return std::nullopt;
  }
  if (auto home = home_trash_dir()) {
    std::error_code ec;
    if (dir == fs::path(*home) || fs::equivalent(dir, *home, ec)) return std::pair{dir.string(), std::string()};
  }
  const std::string uid_text = std::to_string(uid);
  fs::path top;
  if (dir.filename() == ".Trash-" + uid_text) top = dir.parent_path();
  else if (dir.filename() == uid_text && dir.parent_path().filename() == ".Trash" && is_shared_trash(dir.parent_path().string()))
    top = dir.parent_path().parent_path();
  else return std::nullopt;
  if (!is_volume_root(top.string())) return std::nullopt;
  return std::pair{dir.string(), top.string()};
}

}  // namespace

TrashOutcome restore_from_trash(const std::string& path, const std::string& to) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return refused(TrashRefusal::taken);
  if (to.empty()) return refused(TrashRefusal::unknown_item);
  auto trash = trash_of_item(to);
  if (!trash) return refused(TrashRefusal::unknown_item);
  const auto& [dir, topdir] = *trash;
  // Emptying the Trash by hand takes the item and its record: nothing is left to put back.
  struct stat item_st {};
  if (::lstat(to.c_str(), &item_st) != 0 && errno == ENOENT) return refused(TrashRefusal::emptied);
  const std::string info_path = join(join(dir, "info"), fs::path(to).filename().string() + std::string(kInfoSuffix));
  struct stat info_st {};
  if (::lstat(info_path.c_str(), &info_st) != 0 || !S_ISREG(info_st.st_mode)) return refused(TrashRefusal::unknown_item);
  auto text = read_small(info_path);
  if (!text) return refused(TrashRefusal::unknown_item);
  auto recorded = trash_info_path(*text);
  if (!recorded || recorded->empty()) return refused(TrashRefusal::unknown_item);
  // A volume's Trash records the place relative to the volume; an absolute one is read too.
  std::string original = recorded->front() == '/' ? *recorded : join(topdir.empty() ? "/" : topdir, *recorded);
  const std::string wanted = strip_trailing_slashes(path);
  bool same = original == wanted;
  if (!same)
    if (auto real = original_location(wanted)) same = *real == original;
  if (!same) return refused(TrashRefusal::unknown_item);

  int e = rename_noreplace(to, wanted);
  if (e == EEXIST || e == ENOTEMPTY) return refused(TrashRefusal::taken);
  if (e == ENOENT && ::lstat(to.c_str(), &item_st) == 0) return refused(TrashRefusal::folder_gone);
  if (e != 0) return system_refusal(e);
  ::unlink(info_path.c_str());
  TrashOutcome done;
  done.to = to;
  return done;
}

}  // namespace mk
