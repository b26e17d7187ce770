#include "photos/thumbnails.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/base64.h"
#include "common/lanes.h"
#include "platform/sys_error.h"
#include "tools/pictures.h"

namespace mk {
namespace fs = std::filesystem;

namespace {
constexpr std::uint8_t kThumbnailQuality = 70;

std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}
}  // namespace

std::uint32_t thumbnail_size(std::uint32_t px) { return std::clamp<std::uint32_t>(px, 64, 2400); }

Result<std::vector<std::optional<std::string>>> thumbnails(const std::vector<std::string>& paths, std::uint32_t px) {
  // A private folder (0700, a name nobody can guess or take first) in the temporary folder.
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "mavikord-thumbs-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return fail(last_os_error());  // scratch for libvips, removed after use
  const fs::path work(pattern);

  const std::uint32_t size = thumbnail_size(px);
  std::vector<std::optional<std::string>> out(paths.size());
  // Several pictures at once, each decoded on a thread of its own (libvips runs one thread a
  // picture here): one after another, 60 thumbnails kept a single core busy while the page
  // waited. Four at most, so four large PNG or TIFF decodes stay within memory.
  for_each_in_lanes(paths.size(), 4, [&](std::size_t i) {
    // The JPEG is written from the source straight into the work folder: the source is only
    // read, and what comes back is always a JPEG this call made, never a file's own bytes.
    const fs::path thumb = work / (std::to_string(i) + ".jpg");
    std::error_code e;
    if (!fs::is_directory(paths[i], e) && resize_to_jpeg(paths[i], thumb, size, kThumbnailQuality, true))
      if (auto bytes = read_whole(thumb)) out[i] = base64_encode(*bytes);
    fs::remove(thumb, e);
  });
  fs::remove_all(work, ec);
  return out;
}

}  // namespace mk
