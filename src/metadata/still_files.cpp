/*
 * Sorts paths into raw stills, other stills and XMP sidecars by their extension, and pairs raws
 * with their sidecars. Two rules for "raw" live side by side: is_raw_still leaves DNG out, while
 * is_raw_still_extension, and through it sidecar_path_for and sidecar_pairs, takes it in.
 * sidecar_pairs adds a check on disk to the text rule.
 */
#include "metadata/still_files.h"

#include <algorithm>
#include <filesystem>

#include "common/path_checks.h"
#include "common/text.h"

namespace mk {

namespace {

// The order carries meaning: is_raw_still accepts the first 21 entries, "iiq" to "x3f", and "dng"
// sits at index 21, just outside. A raw added here must go before "dng", and the 21 in
// is_raw_still must grow with it.
constexpr std::array<std::string_view, 29> kStillsForRaw = {"iiq", "rwl", "arw", "sr2", "srw", "cr2", "cr3", "crw", "nef", "nrw",
                                                           "orf", "pef", "raf", "rw2", "gpr", "mos", "mef", "erf", "mrw", "fff",
                                                           "x3f", "dng", "jpg", "jpeg", "heic", "heif", "hif", "tif", "tiff"};

}  // namespace

bool is_raw_still(std::string_view path) {
  auto ext = file_extension(path);
  if (!ext) return false;
  auto it = std::find(kStillsForRaw.begin(), kStillsForRaw.end(), *ext);
  return it != kStillsForRaw.end() && it - kStillsForRaw.begin() < 21;
}


bool is_xmp_path(std::string_view path) {
  if (path.size() < 4) return false;
  std::string_view tail = path.substr(path.size() - 4);
  constexpr std::string_view want = ".xmp";
  for (size_t i = 0; i < 4; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

namespace {

// Where the extension of the last component starts (after its dot), or npos when it has none:
// no dot, or only a leading one.
size_t extension_start(std::string_view path) {
  // Both separators count: in "a.b\c" the name starts at 4, past the dot at 1, so there is no
  // extension.
  size_t sep = path.find_last_of("/\\");
  size_t name = sep == std::string_view::npos ? 0 : sep + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot < name || dot == name) return std::string_view::npos;
  return dot + 1;
}

}  // namespace

std::optional<std::string> still_name_extension(std::string_view path) {
  size_t ext = extension_start(path);
  if (ext == std::string_view::npos) return std::nullopt;
  return to_lower_utf8(path.substr(ext));
}

bool is_still_extension(std::string_view lower_ext) {
  return std::ranges::find(STILL_EXTENSIONS, lower_ext) != STILL_EXTENSIONS.end();
}

bool is_raw_still_extension(std::string_view lower_ext) {
  auto it = std::ranges::find(STILL_EXTENSIONS, lower_ext);
  return it != STILL_EXTENSIONS.end() && static_cast<size_t>(it - STILL_EXTENSIONS.begin()) < kRawStillExtensionCount;
}

std::string with_xmp_extension(std::string_view path) {
  size_t ext = extension_start(path);
  if (ext == std::string_view::npos) return std::string(path) + ".xmp";
  // ext lies just past the dot, so the kept part already ends in one: "A.B.NEF" gives ext 4, hence
  // "A.B." and then "xmp".
  return std::string(path.substr(0, ext)) + "xmp";
}

std::optional<std::string> sidecar_path_for(std::string_view path) {
  auto ext = still_name_extension(path);
  // Raws keep their metadata beside them; the other stills carry it inside the file.
  if (!ext || !is_raw_still_extension(*ext)) return std::nullopt;
  return with_xmp_extension(path);
}

std::vector<std::pair<std::string, std::string>> sidecar_pairs(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : paths) {
    std::error_code ec;
    // With the error code, a path that can't be examined is skipped instead of throwing.
    if (!std::filesystem::is_regular_file(p, ec)) continue;
    if (auto side = sidecar_path_for(p)) out.emplace_back(p, std::move(*side));
  }
  return out;
}

}  // namespace mk
