// Looking the files a hash list names up on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "history/mhl_reading.h"

namespace mk::mhl_reading {

FileLookup::~FileLookup() {
  for (Folder& f : folders_)
    if (f.fd >= 0) ::close(f.fd);
}

void FileLookup::fill(MhlRecord& r) {
  full_.assign(r.list->prefix);
  full_.append(relative_of(r));
  const std::string_view full = full_;
  struct stat st {};
  bool found = false;
  const std::size_t slash = full.rfind('/');
  if (slash == std::string::npos) {
    found = ::stat(full.data(), &st) == 0;
  } else {
    const int fd = folder_fd(full.substr(0, slash == 0 ? 1 : slash));
    if (fd >= 0) found = ::fstatat(fd, full.data() + slash + 1, &st, 0) == 0;
    else if (fd == kLookUpWhole) found = ::stat(full.data(), &st) == 0;
  }
  r.exists = found && S_ISREG(st.st_mode);
  r.sizeMatches = std::nullopt;
  if (r.exists && r.size) r.sizeMatches = static_cast<std::uint64_t>(st.st_size) == *r.size;
}

int FileLookup::folder_fd(std::string_view folder) {
  ++clock_;
  for (Folder& f : folders_)
    if (f.used != 0 && f.path == folder) {
      f.used = clock_;
      return f.fd;
    }
  Folder* slot = &folders_[0];
  for (Folder& f : folders_)
    if (f.used < slot->used) slot = &f;
  if (slot->fd >= 0) ::close(slot->fd);
  slot->path.assign(folder);
  // A held folder handle for fstatat, which is why the lookups are not a platform call per file.
  slot->fd = ::open(slot->path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (slot->fd < 0) slot->fd = (errno == ENOENT || errno == ENOTDIR) ? kAbsent : kLookUpWhole;
  slot->used = clock_;
  return slot->fd;
}

// Every record's file looked up on disk. A long list is shared among a few threads, each
// taking a run of neighbours: on a drive where each look-up waits for the device or the
// network, they wait together.
void look_up_files(std::vector<MhlRecord>& records) {
  constexpr std::size_t kPerThread = 4096;
  const auto run = [&records](std::size_t from, std::size_t to) {
    FileLookup lookup;
    for (std::size_t k = from; k < to; ++k) lookup.fill(records[k]);
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min({std::size_t{4}, cores, std::max<std::size_t>(1, records.size() / kPerThread)});
  const std::size_t per = records.size() / threads;
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    const std::size_t from = t * per, to = t + 1 == threads ? records.size() : from + per;
    try {
      helpers.emplace_back(run, from, to);
    } catch (const std::system_error&) {
      run(from, to);  // no thread to be had: this one does it
    }
  }
  run(0, per);
}

}  // namespace mk::mhl_reading
