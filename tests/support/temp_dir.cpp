/*
 * Gives a test a private folder and, built on one, a private home reached through environment
 * variables. Constructors set things up and destructors undo them: the home saves the old
 * variables before setting new ones, and puts them back before its folder member is removed. The
 * variables belong to the whole process, so nested homes must end in reverse order.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>

namespace mk::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "mavikord-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so path_ can be taken from tmpl only
  // afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; give write access back before removing.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Done before the iterator steps into the folder, so an unreadable one can be entered next.
    // Links are skipped because permissions() follows them and would change a target outside the
    // tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

struct TempHome::Saved {
  // nullopt marks a variable that was unset, so it is unset again instead of being left empty.
  std::map<std::string, std::optional<std::string>> vars;
};

static const char* kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "MAVIKORD_SUPPORT_DIR"};

TempHome::TempHome() : saved_(new Saved) {
  for (const char* v : kVars) {
    const char* cur = std::getenv(v);
    saved_->vars[v] = cur ? std::optional<std::string>(cur) : std::nullopt;
  }
  fs::path h = dir_.path();
  setenv("HOME", h.c_str(), 1);
  setenv("XDG_DATA_HOME", (h / ".local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (h / ".cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (h / ".config").c_str(), 1);
  unsetenv("MAVIKORD_SUPPORT_DIR");
}

TempHome::~TempHome() {
  for (auto& [k, v] : saved_->vars) {
    if (v) setenv(k.c_str(), v->c_str(), 1);
    else unsetenv(k.c_str());
  }
  delete saved_;
}

fs::path TempHome::app_data() const { return dir_.path() / ".local/share/com.querbalt.mavikord"; }
fs::path TempHome::support() const { return dir_.path() / ".local/share/Mavikord"; }

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as an empty string, just as an empty one does.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace mk::test
