#include "shell/asset_scope.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/config.h"
#include "common/text.h"
#include "platform/folders.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> config_home() {
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && *v == '/') return fs::path(v);
  if (auto h = home_dir()) return *h / ".config";
  return std::nullopt;
}

std::optional<fs::path> expand(std::string_view pattern) {
  if (!pattern.ends_with("/**")) return std::nullopt;
  std::string_view root = pattern.substr(0, pattern.size() - 3);
  struct Var {
    std::string_view name;
    std::optional<fs::path> value;
  };
  std::optional<fs::path> cache;
  if (auto c = user_cache_home()) cache = *c / kAppIdentifier;
  std::optional<fs::path> conf;
  if (auto c = config_home()) conf = *c / kAppIdentifier;
  const Var vars[] = {{"$APPCACHE", cache}, {"$APPCONFIG", conf}, {"$APPDATA", app_data_dir()},
                      {"$APPLOCALDATA", local_data_dir()}, {"$HOME", home_dir()}};
  for (const auto& v : vars) {
    if (!root.starts_with(v.name)) continue;
    if (!v.value) return std::nullopt;
    std::string rest(root.substr(v.name.size()));
    return rest.empty() ? *v.value : fs::path(v.value->string() + rest);
  }
  if (root.empty()) return fs::path("/");
  if (root[0] != '/') return std::nullopt;
  return fs::path(std::string(root));
}

// The root itself as the file system names it, so it compares with resolved paths.
fs::path real_or_lexical(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : r;
}

// The components of `path` below `root`, or none when it does not lie inside.
std::optional<fs::path> below(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  if (r != root.end()) {
    // "/home/a/" has an empty last component.
    if (!(std::next(r) == root.end() && r->empty())) return std::nullopt;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

}  // namespace

AssetScope::AssetScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny) {
  for (const auto& a : allow)
    if (auto p = expand(a)) allow_.push_back(real_or_lexical(*p));
  for (const auto& d : deny)
    if (auto p = expand(d)) deny_.push_back(real_or_lexical(*p));
}

namespace {

fs::path without_final_slash(const fs::path& folder) {
  fs::path p = folder.lexically_normal();
  if (!p.has_filename()) p = p.parent_path();  // "/a/b/" names "/a/b"
  return p;
}

}  // namespace

void AssetScope::allow_folder(const fs::path& folder, const fs::path& place) {
  // Taken as named, without a look at the disk: the folder may lie on a network mount that
  // hangs or a drive that is dying, and the command or history read that names it must not
  // hang with it. Each file asked for under it is looked at when it is asked for.
  if (folder.empty() || !folder.is_absolute()) return;
  const fs::path p = without_final_slash(folder);
  // The root of the system volume is no folder anyone works in: taken as chosen, it would open
  // every file not denied outright.
  if (p == p.root_path()) return;
  std::lock_guard lock(mutex_);
  // The page names the same job folders and drives again and again; each is kept once.
  chosen_.insert(p.string());
  // The command read the folder there: a link put in its name before the page first asks below
  // it must not decide where it lies.
  if (!place.empty() && place.is_absolute()) places_.insert_or_assign(p.string(), without_final_slash(place));
  // The command has just read it there, so a look at what it is costs no wait of its own.
  if (!place.empty() && place.is_absolute()) {
    struct stat st {};
    if (::stat(place.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      identities_.insert_or_assign(p.string(), std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino));
  }
}

bool AssetScope::still_the_folder(const std::string& folder, const fs::path& place) const {
  // Looked at after the file below it was opened: a mount made over the folder before that open
  // shows here as another folder.
  struct stat st {};
  if (::stat(place.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::pair<std::uint64_t, std::uint64_t> now(st.st_dev, st.st_ino);
  std::lock_guard lock(mutex_);
  return identities_.try_emplace(folder, now).first->second == now;
}

namespace {

// Whether `rest`, the part of a path below an allowed folder, names nothing hidden.
bool none_hidden(const fs::path& rest) {
  for (const auto& part : rest)
    if (!part.empty() && part.string()[0] == '.') return false;
  return true;
}

}  // namespace

bool AssetScope::chosen_holds(const fs::path& real, std::string_view asked) const {
  // Most often the folder was named as the file system names it: one of the file's own folders,
  // the nearest deciding.
  std::vector<std::string> named;
  std::optional<fs::path> own;  // the nearest chosen folder among the file's own folders
  {
    std::lock_guard lock(mutex_);
    if (chosen_.empty()) return false;
    for (fs::path up = real.parent_path(); up != up.root_path(); up = up.parent_path()) {
      if (!chosen_.contains(up.string())) continue;
      // A folder of a file's real place is its own real place: taken without a look at the disk.
      // One taken elsewhere (the name was a link when it was chosen) holds nothing here.
      if (places_.try_emplace(up.string(), up).first->second == up) {
        if (!none_hidden(up) || !none_hidden(*below(real, up))) return false;
        own = up;
        break;
      }
    }
    if (!own) {
      // Else by a name through a link (a mount folder's alias): the folders of the path as asked.
      const fs::path lexical = fs::path(std::string(asked)).lexically_normal();
      for (fs::path up = lexical.parent_path(); up.has_relative_path(); up = up.parent_path())
        if (chosen_.contains(up.string())) named.push_back(up.string());
    }
  }
  if (own) return still_the_folder(own->string(), *own);
  // Resolved now, for this request, outside the lock: a drive that hangs holds up only the
  // request that asks for a file on it, never a command.
  for (const std::string& folder : named) {
    std::error_code ec;
    const fs::path now = fs::canonical(folder, ec);
    if (ec) continue;
    fs::path root;
    {
      // The place the folder had when a request first looked below it is the folder that was
      // chosen: renamed away and a link to another folder (hidden ones too) put in its name,
      // it would lead the page anywhere.
      std::lock_guard lock(mutex_);
      root = places_.try_emplace(folder, now).first->second;
    }
    // A link's name chosen: its place is what the page sees, and a hidden place shows nothing.
    if (root != now || !none_hidden(root)) continue;
    if (auto rest = below(real, root); rest && none_hidden(*rest) && still_the_folder(folder, root)) return true;
  }
  return false;
}

Result<fs::path> AssetScope::resolve(std::string_view path) const {
  std::string shown = lossy_utf8(path);
  auto refuse = [&] { return fail("This file isn't available to the page: " + shown); };
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos) return refuse();
  std::error_code ec;
  fs::path real = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return fail("The file isn't there any more: " + shown);
  if (!fs::is_regular_file(real, ec)) return refuse();
  return check_real(std::move(real), path, shown);
}

Result<OpenedAsset> AssetScope::open(std::string_view path) const {
  std::string shown = lossy_utf8(path);
  auto refuse = [&] { return fail("This file isn't available to the page: " + shown); };
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos) return refuse();
  // Without blocking, so a pipe named like a picture can't hold the call; it is refused below.
  const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ELOOP) return refuse();
    return fail("The file isn't there any more: " + shown);
  }
  OpenedAsset opened(fd, {}, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Where the opened file really lies, folders' links followed, as the system names it. The
  // calling thread's own table: /proc/self names the main thread's, which a thread with a file
  // table of its own (a read that may hang on a drive) doesn't share.
  std::error_code ec;
  fs::path real = fs::read_symlink("/proc/thread-self/fd/" + std::to_string(fd), ec);
  if (ec || !real.is_absolute()) return refuse();
  MK_ASSIGN(checked, check_real(std::move(real), path, shown));
  opened.real_ = std::move(checked);
  opened.size_ = static_cast<std::uint64_t>(st.st_size);
  return opened;
}

Result<fs::path> AssetScope::check_real(fs::path real, std::string_view asked, const std::string& shown) const {
  auto refuse = [&] { return fail("This file isn't available to the page: " + shown); };
  {
    std::lock_guard lock(mutex_);
    for (const auto& d : deny_)
      if (below(real, d)) return refuse();
    for (const auto& a : allow_) {
      auto rest = below(real, a);
      if (rest && none_hidden(*rest)) return real;
    }
  }
  if (chosen_holds(real, asked)) return real;
  return refuse();
}

OpenedAsset::OpenedAsset(OpenedAsset&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), real_(std::move(other.real_)), size_(other.size_) {}

OpenedAsset::~OpenedAsset() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return fail("The address is malformed.");
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return fail("The address is malformed.");
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return fail("The address is malformed.");
    out += c;
    i += 2;
  }
  return out;
}

std::string mime_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : full_lower_utf8(path.substr(dot + 1));
  static const std::pair<const char*, const char*> types[] = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"}, {"json", "application/json"}, {"map", "application/json"},
      {"svg", "image/svg+xml"}, {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
      {"gif", "image/gif"}, {"webp", "image/webp"}, {"ico", "image/x-icon"}, {"avif", "image/avif"},
      {"tif", "image/tiff"}, {"tiff", "image/tiff"}, {"woff", "font/woff"}, {"woff2", "font/woff2"},
      {"ttf", "font/ttf"}, {"otf", "font/otf"}, {"wasm", "application/wasm"}, {"txt", "text/plain; charset=utf-8"},
      {"mp4", "video/mp4"}, {"mov", "video/quicktime"}, {"m4v", "video/mp4"}, {"webm", "video/webm"},
      {"mp3", "audio/mpeg"}, {"wav", "audio/wav"}, {"m4a", "audio/mp4"}, {"ogg", "audio/ogg"},
      {"bin", "application/octet-stream"}, {"pdf", "application/pdf"}, {"xml", "application/xml"},
  };
  for (const auto& [e, t] : types)
    if (ext == e) return t;
  return "application/octet-stream";
}

bool is_plain_media(std::string_view mime) {
  std::string type = ascii_lower(mime.substr(0, mime.find(';')));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  if (type == "image/svg+xml") return false;
  return type.starts_with("image/") || type.starts_with("video/") || type.starts_with("audio/");
}

std::vector<std::pair<std::string, std::string>> asset_response_headers(std::string_view mime) {
  std::vector<std::pair<std::string, std::string>> headers = {{"X-Content-Type-Options", "nosniff"}};
  if (!is_plain_media(mime)) headers.emplace_back("Content-Security-Policy", "sandbox");
  return headers;
}

}  // namespace mk
