/*
 * Decides from the path text whether a still takes an XMP sidecar and what that sidecar is called.
 * sidecar_path_for gets the lower-cased extension from still_name_extension, tests it against the
 * raw part of kStillExtensions, and only then builds the name.
 */
#include "metadata/sidecar_rule.h"

#include <algorithm>

#include "common/text.h"

namespace mk {
namespace {

size_t name_start(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// Position of the extension's dot in `path`, or npos.
size_t extension_dot(std::string_view path) {
  size_t start = name_start(path);
  size_t dot = path.rfind('.');
  // A dot at or before the name's first character starts no extension: in "a.b/c" the name starts
  // at 4 and the dot is at 1.
  if (dot == std::string_view::npos || dot <= start) return std::string_view::npos;
  return dot;
}

}  // namespace

std::optional<std::string> still_name_extension(std::string_view path) {
  size_t dot = extension_dot(path);
  if (dot == std::string_view::npos) return std::nullopt;
  return full_lower_utf8(path.substr(dot + 1));
}

bool is_still_extension(std::string_view lower_ext) {
  return std::ranges::find(kStillExtensions, lower_ext) != kStillExtensions.end();
}

bool is_raw_still_extension(std::string_view lower_ext) {
  auto it = std::ranges::find(kStillExtensions, lower_ext);
  // Position decides the kind, so the raws must stay in front: "x3f" at index 21 passes, "jpg" at
  // 22 does not.
  return it != kStillExtensions.end() && static_cast<size_t>(it - kStillExtensions.begin()) < kRawStillExtensionCount;
}

std::string with_xmp_extension(std::string_view path) {
  size_t dot = extension_dot(path);
  if (dot == std::string_view::npos) return std::string(path) + ".xmp";
  return std::string(path.substr(0, dot)) + ".xmp";
}

std::optional<std::string> sidecar_path_for(std::string_view path) {
  auto ext = still_name_extension(path);
  if (!ext || !is_raw_still_extension(*ext)) return std::nullopt;
  return with_xmp_extension(path);
}

}  // namespace mk
