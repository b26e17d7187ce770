#include "metadata/trash_plan.h"

#include <filesystem>
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "common/text.h"
#include "platform/file_identity.h"

namespace mk {
namespace fs = std::filesystem;

std::string name_stem(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

namespace {

// One listing per folder per call: the folder's entry names, and those names by stem.
struct Listing {
  bool read = false;  // the folder could be listed
  std::unordered_set<std::string> names;
  std::unordered_multimap<std::string, std::string> stems;
};

class FolderListings {
 public:
  const Listing& of(const std::string& folder) {
    auto found = cache_.find(folder);
    if (found != cache_.end()) return found->second;
    Listing l;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    l.read = !ec;
    for (; !ec && it != end; it.increment(ec)) {
      std::string raw = it->path().filename().string();
      std::string name = lossy_utf8(raw);
      l.names.insert(std::move(raw));
      l.stems.emplace(name_stem(name), std::move(name));
    }
    return cache_.emplace(folder, std::move(l)).first->second;
  }

 private:
  std::unordered_map<std::string, Listing> cache_;
};

std::string join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

namespace {

// The plan with each row's size, read by the same look-up that decides whether it is listed.
std::vector<std::pair<std::string, std::uint64_t>> plan_with_sizes(const std::vector<std::string>& paths) {
  const std::unordered_set<std::string> given(paths.begin(), paths.end());
  std::unordered_set<std::string> listed;
  // Files listed, by identity: a file system that ignores case answers to "IMG_1.xmp" and
  // "IMG_1.XMP" with one file, which must be one row. Hard links under other names stay rows
  // of their own, since trashing one name leaves the other.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::string>> listed_files;
  auto folded = [](const std::string& text) { return to_lower_utf8(fs::path(text).lexically_normal().string()); };
  std::vector<std::pair<std::string, std::uint64_t>> out;
  FolderListings folders;

  // Lists `text` unless it, or the file it names, is a row already.
  auto list = [&](const std::string& text, bool must_be_file) {
    if (listed.contains(text)) return;
    auto id = file_identity(text);
    if (must_be_file && (!id || id->folder)) return;
    if (id) {
      auto& names = listed_files[{id->device, id->inode}];
      if (!names.empty()) {
        const std::string f = folded(text);
        for (const auto& n : names)
          if (folded(n) == f) return;
      }
      names.push_back(text);
    }
    listed.insert(text);
    out.emplace_back(text, id && !id->folder ? id->size : 0);
  };

  for (const auto& p : paths) {
    list(p, false);
    fs::path fp(p);
    const bool has_folder = fp.has_relative_path() && fp.has_filename();
    const std::string folder = has_folder ? fp.parent_path().string() : std::string();
    const Listing* listing = has_folder ? &folders.of(folder) : nullptr;
    // A name the folder doesn't list needs no look-up.
    auto may_exist = [&](const std::string& name) { return !listing || !listing->read || listing->names.contains(name); };
    if (may_exist(fp.filename().string() + "_original")) list(p + "_original", true);
    if (!has_folder) continue;
    const std::string stem = name_stem(lossy_utf8(fp.filename().string()));
    bool shared = false;
    auto [from, to] = listing->stems.equal_range(stem);
    for (auto it = from; it != to && !shared; ++it) {
      const std::string lower = to_lower_utf8(it->second);
      if (lower.ends_with(".xmp") || lower.ends_with("_original")) continue;
      if (given.contains(join(folder, it->second))) continue;
      shared = true;
    }
    if (shared) continue;
    // A file system that ignores case answers to both spellings with one file (and FUSE may
    // even give the two names two inode numbers): only a name the folder lists is a sidecar.
    for (const char* ext : {"xmp", "XMP"}) {
      const std::string name = stem + "." + ext;
      if (may_exist(name)) list(join(folder, name), true);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> plan_trash(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (auto& [p, size] : plan_with_sizes(paths)) out.push_back(std::move(p));
  return out;
}

std::vector<std::pair<std::string, std::uint64_t>> trash_plan_rows(const std::vector<std::string>& paths) {
  return plan_with_sizes(paths);
}

}  // namespace mk
