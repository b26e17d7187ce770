/*
 * Decides whether the files of a folder are the frames of one clip. Names are split into DNG and
 * ARRI lists by extension, keeping regular files only. ARRI files settle the answer by their
 * presence; DNGs need a look inside the first one, where a small TIFF reader searches for a timing
 * tag, since ordinary photos can have the same extension.
 */
#include "clips/frame_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/file_reads.h"

namespace mk {
namespace {

std::string ascii_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  // A name with no dot, or only a leading one, has no extension; "A.0001.DNG" gives "dng".
  if (dot == std::string_view::npos || dot == 0) return "";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext;
}

// A single read may return fewer bytes than asked for, so it is repeated until n have arrived. End
// of file or an error gives false, with buf perhaps partly filled.
bool read_exact(int fd, void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Whether the first directory of the TIFF file holds a CinemaDNG timing tag.
bool has_dng_timing_tag(const std::string& path) {
  // A plain open: the peek reads a header and one directory at an offset, which no platform
  // read offers. Without waiting, and only a regular file is read: a FIFO would block for ever.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  // Closes the handle on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::array<unsigned char, 8> head{};
  if (!read_exact(fd, head.data(), head.size())) return false;
  bool little;
  // The first two bytes name the byte order, and the next two hold 42 written in that order.
  if (head[0] == 'I' && head[1] == 'I' && head[2] == 0x2A && head[3] == 0) little = true;
  else if (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 0x2A) little = false;
  else return false;
  // Tag 51043 is 0xC763, stored as 63 C7 in a little-endian file and C7 63 in a big-endian one.
  auto u16 = [little](const unsigned char* b) -> std::uint16_t {
    return little ? static_cast<std::uint16_t>(b[0] | (b[1] << 8)) : static_cast<std::uint16_t>((b[0] << 8) | b[1]);
  };
  auto u32 = [little](const unsigned char* b) -> std::uint32_t {
    return little ? (std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24))
                  : ((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]});
  };
  // Bytes 4 to 7 of the header hold the first directory's offset from the start of the file.
  if (::lseek(fd, static_cast<off_t>(u32(head.data() + 4)), SEEK_SET) < 0) return false;
  unsigned char count_bytes[2];
  if (!read_exact(fd, count_bytes, 2)) return false;
  // The count comes from the file; the cap holds the buffer to 12,000 bytes, and entries after the
  // first 1000 aren't searched.
  size_t count = std::min<size_t>(u16(count_bytes), 1000);
  std::vector<unsigned char> entries(count * 12);
  if (!entries.empty() && !read_exact(fd, entries.data(), entries.size())) return false;
  for (size_t i = 0; i < count; ++i) {
    // Each directory entry takes 12 bytes and begins with its tag.
    std::uint16_t tag = u16(entries.data() + i * 12);
    if (tag == 51043 || tag == 51044) return true;
  }
  return false;
}

}  // namespace

std::optional<FrameFolder> frame_folder_format(const std::string& folder) {
  auto names = folder_entry_names(folder);
  if (!names) return std::nullopt;
  std::vector<std::string> dngs, arri;
  std::string base = folder.ends_with('/') ? folder : folder + "/";
  for (const std::string& name : *names) {
    if (name.starts_with('.')) continue;
    std::string ext = ascii_extension(name);
    bool is_dng = ext == "dng", is_arri = ext == "ari" || ext == "arx";
    if (!is_dng && !is_arri) continue;
    std::string path = base + std::string(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    (is_dng ? dngs : arri).push_back(std::move(path));
  }
  // One ARRI file is enough, and it wins over any DNGs beside it.
  if (!arri.empty()) {
    std::ranges::sort(arri);
    return FrameFolder{"ARRIRAW", std::move(arri)};
  }
  if (dngs.size() < 2) return std::nullopt;
  // The paths share one folder prefix, so this is the byte order of the names: "f10.dng" comes
  // before "f9.dng". It also decides which frame is examined.
  std::ranges::sort(dngs);
  if (!has_dng_timing_tag(dngs.front())) return std::nullopt;
  return FrameFolder{"CinemaDNG", std::move(dngs)};
}

}  // namespace mk
