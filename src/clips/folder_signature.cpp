/*
 * Sums the media files under a set of folders into one count, byte total and latest modification
 * time. Each target is opened by path and then walked depth first through directory handles, with
 * every level adding to the same FolderSignature passed down by reference. Folders and files that
 * can't be opened or examined are passed over, so a partial total is a normal result.
 */
#include "clips/folder_signature.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "common/path_checks.h"

namespace mk {
namespace {

// The array size must match the list: a larger number would pad it with empty names, and those
// would match the "" that walk_fd passes for a file without an extension.
constexpr std::array<std::string_view, 38> kMediaExtensions = {
    "iiq", "dng", "rwl", "arw", "sr2", "srw", "cr2", "cr3", "crw", "nef",  "nrw", "orf", "pef",
    "raf", "rw2", "gpr", "mos", "mef", "erf", "mrw", "fff", "x3f", "jpg",  "jpeg", "heic", "heif",
    "hif", "tif", "tiff", "braw", "mp4", "mov", "mxf", "r3d", "nev", "crm", "wav", "bwf"};

void walk_fd(int dir_fd, const std::string& path, int depth, FolderSignature& into) {
  // The walk stays on its own folder handles (openat, fstatat without following links), so a
  // folder swapped for a link mid-walk is never entered; no platform listing works that way.
  DIR* dir = ::fdopendir(dir_fd);
  // fdopendir takes over dir_fd only when it succeeds; on failure the handle is still this
  // function's to close. After success closedir releases both.
  if (!dir) {
    ::close(dir_fd);
    return;
  }
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.starts_with('.')) continue;  // also "." and ".."
    unsigned char type = e->d_type;
    struct stat st {};
    bool have_stat = false;
    // Some file systems leave the type out of the listing, so it is looked up; whatever isn't a
    // directory, links included, then goes on as a file.
    if (type == DT_UNKNOWN) {
      if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) {
      std::string sub = path + (path.ends_with('/') ? "" : "/") + name;
      // At depth 0 a folder's own files count but its sub-folders don't. Testing depth first also
      // spares the lookup in is_own_output_folder.
      if (depth > 0 && !is_own_output_folder(sub, name)) {
        int fd = ::openat(dir_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) walk_fd(fd, sub, depth - 1, into);
      }
      continue;
    }
    if (!is_signature_media_extension(file_extension(name).value_or(""))) continue;
    if (!have_stat && ::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    into.files += 1;
    into.bytes += static_cast<std::uint64_t>(st.st_size);
    // A time before 1970 is negative and would turn into a huge unsigned value that no real time
    // could beat.
    if (st.st_mtim.tv_sec >= 0)
      into.newest = std::max(into.newest, static_cast<std::uint64_t>(st.st_mtim.tv_sec));
  }
  ::closedir(dir);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const FolderSignature& s) {
  j = nlohmann::ordered_json{{"files", s.files}, {"bytes", s.bytes}, {"newest", s.newest}};
}

bool is_signature_media_extension(const std::string& lower_ext) {
  return std::ranges::find(kMediaExtensions, lower_ext) != kMediaExtensions.end();
}

bool is_own_output_folder(const std::string& path, const std::string& name) {
  if (name == "Mavikord exports" || name == "Mavikord previews") return true;
  struct stat st {};
  // lstat doesn't follow links, so even a dangling link of that name marks the folder.
  return ::lstat((path + "/mavikord-keywords.json").c_str(), &st) == 0;
}

bool is_proxy_folder_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lower == "proxy" || lower == "proxies" || lower == "proxymedia" || lower == "proxy media";
}

void folder_signature_walk(const std::string& folder, int depth, FolderSignature& into) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // the first handle of the walk (see walk_fd)
  if (fd < 0) return;
  walk_fd(fd, folder, depth, into);
}

// A folder given twice, or lying inside another target, is counted each time the walk reaches it.
FolderSignature folder_signature_body(const std::vector<std::string>& targets) {
  FolderSignature s;
  for (const auto& t : targets) folder_signature_walk(t, 10, s);
  return s;
}

}  // namespace mk
