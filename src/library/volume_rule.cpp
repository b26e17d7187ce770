/*
 * Two separate rules turn a path's text into a volume label. The Windows rule looks only at the
 * start of the path, while the other compares path components with a mount table. VolumeFinder's
 * constructor splits the mount points once. Its call operator then finds the deepest mount holding
 * the path and tries network source, unmounted removable folder and other mount point, in that
 * order, before settling on this computer.
 */
#include "library/volume_rule.h"

#include <algorithm>

#include "base/folder_path.h"
#include "library/texts.h"

namespace mk {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper_two(std::string_view s) {
  std::string out(s.substr(0, 2));
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// `n` must not exceed the number of parts; 0 gives "/".
std::string joined(const std::vector<std::string_view>& parts, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += '/';
    out += parts[i];
  }
  return out.empty() ? "/" : out;
}

// How many leading components of a removable drive's usual folder the path has, or 0.
std::size_t removable_folder_depth(const std::vector<std::string_view>& p) {
  if (p.size() >= 3 && p[0] == "media") return 3;
  if (p.size() >= 4 && p[0] == "run" && p[1] == "media") return 4;
  if (p.size() >= 2 && p[0] == "mnt") return 2;
  return 0;
}

}  // namespace

std::string windows_volume_of(std::string_view path, std::optional<std::string_view> system_drive) {
  std::string copy(path);
  std::replace(copy.begin(), copy.end(), '/', '\\');
  // Also guarantees that copy[1] exists for the drive test below.
  if (copy.size() <= 1) return library_text::kThisPc;
  if (copy.starts_with("\\\\")) {
    std::string_view rest = std::string_view(copy).substr(2);
    std::size_t cut = rest.find('\\');
    if (cut != std::string_view::npos) {
      std::string_view server = rest.substr(0, cut);
      std::string_view after = rest.substr(cut + 1);
      // With no further backslash, find gives npos and the whole remainder is the share.
      std::string_view share = after.substr(0, after.find('\\'));
      return "\\\\" + std::string(server) + "\\" + std::string(share);
    }
  }
  if (ascii_letter(copy[0]) && copy[1] == ':') {
    std::string system = "C:";
    if (system_drive) {
      std::string_view s = *system_drive;
      while (s.ends_with('\\')) s.remove_suffix(1);
      system = std::string(s);
    }
    std::string drive = upper_two(copy);
    if (drive != upper_two(system)) return drive;
    return library_text::kThisPc;
  }
  return library_text::kThisPc;
}

VolumeFinder::VolumeFinder(std::vector<MountEntry> mounts) {
  mounts_.reserve(mounts.size());
  for (MountEntry& m : mounts) {
    Mount one{std::move(m), {}};
    // The components are copied as strings because views into the mount text could dangle once
    // `one` is moved into the vector.
    for (std::string_view c : folder_parts(one.entry.mount)) one.parts.emplace_back(c);
    mounts_.push_back(std::move(one));
  }
  // Runs only after mounts_ is filled, since root_ points at one of its elements. Of several
  // entries for "/", the last is kept.
  for (const Mount& m : mounts_)
    if (m.parts.empty()) root_ = &m;
}

std::string VolumeFinder::operator()(std::string_view path) const {
  if (!path.starts_with('/')) return library_text::kThisComputer;
  auto parts = folder_parts(path);

  // The deepest mount that holds the path; a later line mounted over the same point wins.
  const Mount* holder = nullptr;
  for (const Mount& m : mounts_) {
    // The size test must come first: std::equal reads as many path components as the mount has.
    // Whole components are compared, so /mnt/a doesn't hold /mnt/ab/x.
    if (m.parts.size() > parts.size() || !std::equal(m.parts.begin(), m.parts.end(), parts.begin())) continue;
    if (!holder || m.parts.size() >= holder->parts.size()) holder = &m;
  }
  std::size_t holder_depth = holder ? holder->parts.size() : 0;
  if (holder && (is_network_fs_type(holder->entry.fs_type) || holder->entry.source.starts_with("//")))
    return holder->entry.source;
  // With only "/" mounted, /media/u/card/a.jpg has depth 3 against 0 and gives /media/u/card. With
  // the card mounted there, 3 < 3 fails and the mount point is answered below.
  if (std::size_t depth = removable_folder_depth(parts); depth && holder_depth < depth) return joined(parts, depth);
  if (holder && holder_depth > 0) {
    // Another mount of the system's own file system (a bind mount of one of its folders) is
    // still this computer.
    bool same_as_root = root_ && root_->entry.major == holder->entry.major && root_->entry.minor == holder->entry.minor;
    if (!same_as_root) return holder->entry.mount;
  }
  return library_text::kThisComputer;
}

std::string volume_of(std::string_view path, const std::vector<MountEntry>& mounts) {
  return VolumeFinder(mounts)(path);
}

}  // namespace mk
