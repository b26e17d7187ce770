/*
 * Works out each folder from the environment, with fallbacks, and creates nothing. The data, cache
 * and settings lookups share xdg, which falls back on home_dir; the program's own folders append a
 * name to those results, so an unknown home comes back as none unless a variable answers first.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace mk {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  // Set but empty counts as unset, so xdg can look at the first character.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// An XDG variable counts only when it holds an absolute path.
std::optional<fs::path> xdg(const char* name, const char* fallback_below_home) {
  if (auto v = env(name); v && (*v)[0] == '/') return fs::path(*v);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback_below_home;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (auto h = env("HOME")) return fs::path(*h);
  // The entry belongs to the C library and a later lookup may overwrite it; the path returned is a
  // copy.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> user_data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> user_cache_home() { return xdg("XDG_CACHE_HOME", ".cache"); }

std::optional<fs::path> pictures_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  fs::path config = xdg("XDG_CONFIG_HOME", ".config").value_or(*home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_PICTURES_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With home /home/u, "$HOME/Bilder" loses its quotes above, then its first 5 characters give
    // way to the home: /home/u/Bilder.
    if (v.rfind("$HOME", 0) == 0) v = home->string() + v.substr(5);
    // A value that still isn't absolute is passed over, and the search goes on to later lines.
    if (!v.empty() && v[0] == '/') return fs::path(v);
  }
  return *home / "Pictures";
}

std::optional<fs::path> app_data_dir() {
  auto base = user_data_home();
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<fs::path> local_data_dir() {
  auto base = user_cache_home();
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<fs::path> support_dir() {
  if (auto v = env("MAVIKORD_SUPPORT_DIR")) return fs::path(*v);
  auto base = user_data_home();
  if (!base) return std::nullopt;
  return *base / "Mavikord";
}

std::string computer_name() {
  char buf[256] = {};
  // The last byte is held back and stays zero, so the name is terminated even if cut.
  if (gethostname(buf, sizeof buf - 1) != 0) return "computer";
  return buf;
}

std::optional<fs::path> resource_dir() {
  std::error_code ec;
  if (const char* dir = std::getenv("MAVIKORD_RESOURCE_DIR"); dir && *dir) {
    // A variable that is set decides alone: if it names no folder, the places below aren't tried.
    if (fs::is_directory(dir, ec)) return fs::path(dir);
    return std::nullopt;
  }
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && fs::is_directory(exe.parent_path() / "resources", ec)) return exe.parent_path() / "resources";
#ifdef MAVIKORD_SOURCE_RESOURCES
  if (fs::is_directory(MAVIKORD_SOURCE_RESOURCES, ec)) return fs::path(MAVIKORD_SOURCE_RESOURCES);
#endif
  return std::nullopt;
}

}  // namespace mk
