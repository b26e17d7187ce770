#pragma once
// A folder the user names, in one normal form, and the one rule for "the same folder".
//
// The form: "/" separates, a run of separators counts as one, "." parts are left out and a
// separator at the end is dropped ("/" stays "/"). ".." is left as it is: a link may stand
// between a folder and its parent, so only the file system could say where it leads.
// Names compare exactly, letter case included: on this computer's own file systems "Backup" and
// "backup" are two folders. Where a drive finds a name whatever its case (FAT, exFAT, NTFS), a
// caller that knows the drive folds both paths' case first and then asks the same rule.
// Header only, so every rung (and the helper programs) uses the same rule. Pure functions;
// safe for concurrent use.
#include <string>
#include <string_view>
#include <vector>

namespace mk {

// The names of `path` in order, by the form above ("/a//b/./c/" gives a, b, c).
inline std::vector<std::string_view> folder_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  return parts;
}

// `path` in the normal form: "/media/x//Backup/./" gives "/media/x/Backup", "/" gives "/",
// "" gives "". A path that doesn't start with "/" stays relative.
inline std::string normal_folder_path(std::string_view path) {
  std::string out = path.starts_with('/') ? "/" : "";
  for (std::string_view part : folder_parts(path)) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return out;
}

// `path` without the separators at its end; "/" stays "/".
inline std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Whether two paths name the same folder: the same names in the same order, compared exactly.
// A full and a relative path are never the same folder.
inline bool same_folder(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return a.starts_with('/') == b.starts_with('/') && folder_parts(a) == folder_parts(b);
}

// Whether `inner` is `outer` or lies below it, by the same rule.
inline bool folder_inside(std::string_view inner, std::string_view outer) {
  if (inner.starts_with('/') != outer.starts_with('/')) return false;
  const auto i = folder_parts(inner);
  const auto o = folder_parts(outer);
  if (o.size() > i.size()) return false;
  for (std::size_t k = 0; k < o.size(); ++k)
    if (i[k] != o[k]) return false;
  return true;
}

}  // namespace mk
