#include "photos/copy_selects.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/file_names.h"
#include "tools/picture_convert.h"

namespace mk {
namespace fs = std::filesystem;

void from_json(const nlohmann::json& j, SelectItem& item) {
  if (!j.is_array()) throw nlohmann::json::type_error::create(302, "invalid type, expected a tuple of size 2", &j);
  if (j.size() != 2)
    throw nlohmann::json::other_error::create(
        501, "invalid length " + std::to_string(j.size()) + ", expected a tuple of size 2", &j);
  item.path = j[0].get<std::string>();
  item.name = j[1].get<std::string>();
}

std::string select_stem(std::string_view name) {
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')))
    rest.remove_prefix(2);
  // The last component that is not "." (as the path rules fold those away).
  std::string_view last;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = i;
    while (j < rest.size() && rest[j] != '\\' && rest[j] != '/') ++j;
    const std::string_view part = rest.substr(i, j - i);
    if (!part.empty() && part != ".") last = part;
    i = j + 1;
  }
  if (last.empty() || last == "..") return std::string(name);
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool taken(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// Creates the first free name exclusively; -1 when even that fails for another reason.
int create_free_name(const fs::path& dest, const std::string& stem, fs::path& chosen) {
  for (std::uint64_t n = 1;; ++n) {
    const fs::path p = dest / (n == 1 ? stem + ".jpg" : stem + " " + std::to_string(n) + ".jpg");
    if (taken(p)) continue;
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      chosen = p;
      return fd;
    }
    if (errno != EEXIST) return -1;  // someone made it between the test and the creation
  }
}

bool copy_bytes(int from, int to) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(to, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      off += w;
    }
  }
}

bool copy_one(const SelectItem& item, const fs::path& dest) {
  Fd in{::open(item.path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st{};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  fs::path target;
  Fd out{create_free_name(dest, strip_file_name(select_stem(item.name)), target)};
  if (out.fd < 0) return false;
  bool good = copy_bytes(in.fd, out.fd) && ::fsync(out.fd) == 0;
  good = ::close(out.fd) == 0 && good;
  out.fd = -1;
  // A full disk must not leave a cut-off JPEG under the select's name.
  if (!good) ::unlink(target.c_str());
  return good;
}

}  // namespace

Result<std::uint32_t> copy_selects(const std::vector<SelectItem>& items, const std::string& dest) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return fail(io_error_text(ec));
  std::uint32_t count = 0;
  for (const auto& item : items)
    if (copy_one(item, dest)) ++count;
  return count;
}

}  // namespace mk
