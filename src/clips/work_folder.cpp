#include "clips/work_folder.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sys_error.h"

namespace fs = std::filesystem;

namespace mk {

namespace {

fs::path system_temp_dir() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec || dir.empty()) dir = "/tmp";
  return dir;
}

}  // namespace

Result<fs::path> private_temp_dir() {
  fs::path dir = system_temp_dir() / fmt::format("mavikord-{}", ::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(fmt::format("Couldn't make {}: {}", dir.string(), last_os_error()));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return fail(fmt::format("Couldn't read {}: {}", dir.string(), last_os_error()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return fail(fmt::format("{} isn't a private folder of this user.", dir.string()));
  return dir;
}

Result<fs::path> tool_temp_dir(const std::string& tool) {
  // Another run that just finished may remove the private folder between its making and the
  // mkdtemp below; it is made again then.
  for (int attempt = 0;; ++attempt) {
    auto base = private_temp_dir();
    fs::path parent = base ? *base : system_temp_dir();
    std::string templ = (parent / fmt::format("mavikord-{}-XXXXXX", tool)).string();
    // mkdtemp, as every scratch folder of an outside program is made: a name nobody can take first.
    if (::mkdtemp(templ.data()) != nullptr) return fs::path(templ);
    if (errno != ENOENT || !base || attempt == 8)
      return fail(fmt::format("Couldn't make a work folder: {}", last_os_error()));
  }
}

void remove_work_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  // The private folder goes with the last work folder in it, so a run leaves the temporary
  // folder as it found it; rmdir leaves it while another run still works inside.
  const fs::path parent = folder.parent_path();
  if (parent.filename() == fmt::format("mavikord-{}", ::geteuid())) ::rmdir(parent.c_str());
}

WorkFolder::~WorkFolder() { remove_work_folder(path_); }

}  // namespace mk
