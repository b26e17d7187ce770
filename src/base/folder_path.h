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

// A folder path in the normal form, made once where the path comes in (the dispatcher's path
// arguments, the readers of saved starts) and compared from then on without splitting it again.
// Cheap to copy and compare; a default one is "" (nothing chosen).
class FolderPath {
 public:
  FolderPath() = default;
  explicit FolderPath(std::string_view given) : normal_(normal_folder_path(given)) {}
  // A text already in the normal form, such as a normal path whose letters were lower-cased
  // (which keeps it normal: no letter folds to "/" or ".").
  static FolderPath of_normal(std::string normal) {
    FolderPath p;
    p.normal_ = std::move(normal);
    return p;
  }
  const std::string& str() const { return normal_; }
  bool empty() const { return normal_.empty(); }
  bool full() const { return normal_.starts_with('/'); }
  bool operator==(const FolderPath&) const = default;

 private:
  std::string normal_;
};

// Whether two paths name the same folder: the same names in the same order, compared exactly.
// A full and a relative path are never the same folder.
inline bool same_folder(const FolderPath& a, const FolderPath& b) { return a == b; }

// Whether `inner` is `outer` or lies below it, by the same rule.
inline bool folder_inside(const FolderPath& inner, const FolderPath& outer) {
  const std::string& i = inner.str();
  const std::string& o = outer.str();
  if (inner.full() != outer.full()) return false;
  if (o.empty() || o == "/") return true;
  return i.starts_with(o) && (i.size() == o.size() || i[o.size()] == '/');
}

// The same rule for paths given as text.
inline bool same_folder(std::string_view a, std::string_view b) { return a == b || FolderPath(a) == FolderPath(b); }
inline bool folder_inside(std::string_view inner, std::string_view outer) {
  return folder_inside(FolderPath(inner), FolderPath(outer));
}

}  // namespace mk
