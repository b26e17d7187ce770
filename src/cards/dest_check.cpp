#include "cards/dest_check.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include <fmt/format.h>

#include "base/folder_path.h"
#include "cards/card_detect.h"
#include "cards/drives.h"
#include "cards/texts.h"
#include "common/path_checks.h"
#include "common/text.h"
#include "offload/listing.h"
#include "offload/paths.h"
#include "offload/system_entry.h"
#include "platform/real_place.h"
#include "platform/volumes.h"

namespace mk {
namespace fs = std::filesystem;
using namespace cards_text;

namespace {

std::string fmt_rt(const char* f, auto&&... args) { return fmt::format(fmt::runtime(f), std::forward<decltype(args)>(args)...); }

double gb(std::uint64_t n) { return static_cast<double>(n) / 1'000'000'000.0; }

// The nearest existing folder at or above `path`, walking up through its parents.
std::optional<fs::path> nearest_existing_folder(const std::string& path) {
  fs::path p = fs::path(path).lexically_normal();
  std::error_code ec;
  while (true) {
    if (fs::is_directory(p, ec)) return p;
    if (!p.has_relative_path()) return std::nullopt;
    fs::path parent = p.parent_path();
    if (parent == p) return std::nullopt;
    p = parent;
  }
}

// A volume looks like a camera card: a local volume, not the system's, with a camera's layout
// at its top level.
bool looks_like_card(const VolumeInfo& v) {
  return !v.network && v.mount && !is_system_drive(*v.mount) && detect_card_structures(*v.mount);
}

// A name of its own for every check: two checks of one folder at once (the page's check and
// a start, or two queue runners) would otherwise remove or refuse each other's test file and
// report a sound drive as one that can't be written.
std::string test_file_name() {
  static std::atomic<std::uint64_t> next{0};
  return fmt::format(".mavikord-write-test-{}-{}", ::getpid(), next.fetch_add(1, std::memory_order_relaxed));
}

// Writes and removes the test file in `folder`; the system's text when the write fails.
std::optional<std::string> write_test(const Io& io, const fs::path& folder) {
  std::string file = (folder / test_file_name()).string();
  (void)io.remove_file(file);  // a test file left by a crash must not fail the check
  auto w = io.create_new(file);
  if (!w) return w.error().words();
  if (auto r = (*w)->write_all("mavikord"); !r) return r.error().words();
  w->reset();
  (void)io.remove_file(file);
  return std::nullopt;
}

bool drive_folds(const VolumeInfo& volume) { return volume.fsType && folds_name_case(*volume.fsType); }

// The path as the folder rule compares it: only its part below the mount folder of a drive that
// folds case loses its case. The folders above that mount belong to the drive it is mounted on,
// which may tell "excard" from "EXCARD": folding them too refused an ext4 folder beside an
// exFAT card's mount folder of the same name as "on the card itself".
FolderPath as_compared(const FolderPath& path, const VolumeInfo& volume) {
  if (!drive_folds(volume)) return path;
  const FolderPath mount(volume.mount.value_or("/"));
  if (!mount.full() || !folder_inside(path, mount)) return path;
  const std::string& text = path.str();
  const std::size_t kept = mount.str() == "/" ? 1 : mount.str().size();
  return FolderPath::of_normal(text.substr(0, kept) + full_lower_utf8(std::string_view(text).substr(kept)));
}

}  // namespace


bool drive_is_missing(const std::string& path) {
  auto c = folder_parts(path);
  size_t depth = 0;
  if (c.size() >= 3 && c[0] == "media") depth = 3;
  else if (c.size() >= 4 && c[0] == "run" && c[1] == "media") depth = 4;
  else if (c.size() >= 2 && c[0] == "mnt") depth = 2;
  if (depth != 0) {
    std::string root;
    for (size_t i = 0; i < depth; ++i) {
      root += '/';
      root += c[i];
    }
    if (c[0] != "mnt") return !is_volume_root(root);
    std::error_code ec;
    if (!fs::exists(root, ec)) return true;
  }
  auto fstab = fstab_mount_point_of(path);
  return fstab && !is_volume_root(*fstab);
}

namespace {

// path_on_system_drive of a path whose drive is known to be there.
bool present_on_system_drive(const std::string& path) {
  auto v = volume_facts(path);
  return v && v->on_system_disk;
}

}  // namespace

bool path_on_system_drive(const std::string& path) { return !drive_is_missing(path) && present_on_system_drive(path); }

void to_json(nlohmann::ordered_json& j, const DestinationCheck& c) {
  j = nlohmann::ordered_json::object();
  j["path"] = c.path;
  nlohmann::ordered_json v;
  to_json(v, c.volume);
  j["volume"] = std::move(v);
  j["free"] = c.free ? nlohmann::ordered_json(*c.free) : nlohmann::ordered_json(nullptr);
  j["existingFiles"] = c.existingFiles;
  j["sameDriveAs"] = c.sameDriveAs ? nlohmann::ordered_json(*c.sameDriveAs) : nlohmann::ordered_json(nullptr);
  j["problems"] = c.problems;
  j["notes"] = c.notes;
  j["driveName"] = c.driveName ? nlohmann::ordered_json(*c.driveName) : nlohmann::ordered_json(nullptr);
  j["onSourceDrive"] = c.onSourceDrive;
}

namespace {

// Where a folder lies in its file system: the device it is on and its path from the file system's
// own top, whatever mount it is reached through. A bind mount of a card's subfolder elsewhere
// shows the card's folders under other names; this place is the same either way.
struct FileSystemPlace {
  unsigned major = 0, minor = 0;
  FolderPath path;
};

std::optional<FileSystemPlace> file_system_place(const std::string& folder, const std::vector<MountEntry>& mounts) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  const FolderPath at(folder);
  const MountEntry* best = nullptr;
  for (const MountEntry& m : mounts) {
    if (m.major != ::major(st.st_dev) || m.minor != ::minor(st.st_dev)) continue;
    const FolderPath point(m.mount);
    if (!same_folder(at, point) && !folder_inside(at, point)) continue;
    // The deepest mount holding it; of two at one place the later hides the earlier.
    if (!best || m.mount.size() >= best->mount.size()) best = &m;
  }
  if (!best) return std::nullopt;
  std::string below = at.str().substr(std::min(at.str().size(), FolderPath(best->mount).str().size()));
  if (!below.empty() && below.front() == '/') below.erase(0, 1);
  std::string path = best->root;
  if (!below.empty()) path += (path.ends_with('/') ? "" : "/") + below;
  return FileSystemPlace{::major(st.st_dev), ::minor(st.st_dev), FolderPath(path)};
}

// The device of the folder (of its nearest existing folder, for one not made yet).
std::optional<std::uint64_t> device_of(const Io& io, const std::string& path) {
  auto folder = nearest_existing_folder(path);
  if (!folder) return std::nullopt;
  auto id = io.identity(folder->string());
  if (!id || !*id) return std::nullopt;
  return (*id)->device;
}

// What the checks need to know of the source, found once for all destinations.
struct SourceFacts {
  bool known = false;  // chosen and a folder
  bool card = false;
  VolumeInfo volume;
  std::optional<std::uint64_t> device;
  std::optional<FileSystemPlace> place;
  std::string Word, word;  // "The card" / "the card", or the folder's
  std::string text;
};

SourceFacts source_facts(const Io& io, const FolderPath& source) {
  SourceFacts s;
  std::error_code ec;
  s.known = !source.empty() && fs::is_directory(source.str(), ec);
  if (s.known) {
    s.volume = io.volume_info(source.str());
    s.card = is_volume_root(source.str()) || looks_like_card(s.volume);
    s.device = device_of(io, source.str());
    s.place = file_system_place(source.str(), read_mounts());
  }
  s.Word = s.card ? "The card" : "The folder";
  s.word = s.card ? "the card" : "the folder";
  s.text = lossy_utf8(source.str());
  return s;
}

// 4. Where the destination stands to the source.
void check_against_source(DestinationCheck& c, const Io& io, const FolderPath& dest, const FolderPath& source,
                          const SourceFacts& src, bool missing) {
  if (!src.known) return;
  const VolumeInfo& vol = c.volume;
  // Each path folded below its own drive's mount, where that drive folds case: "Card/DCIM" on
  // an exFAT card is the card's "DCIM", which a destination spelled "card/dcim" lands in.
  const FolderPath d = as_compared(dest, vol), s = as_compared(source, src.volume);
  // The same by where the folders lie in their file system: a bind mount shows the source's
  // folders under names no comparison of paths links to it. Both lie in one file system there,
  // whose case rule holds for both.
  std::optional<FileSystemPlace> place;
  if (!missing && src.place)
    if (auto folder = nearest_existing_folder(dest.str())) place = file_system_place(folder->string(), read_mounts());
  const bool oneFileSystem = place && place->major == src.place->major && place->minor == src.place->minor;
  const auto in_place = [&](const auto& path) {
    const FolderPath p(path);
    return drive_folds(vol) ? case_folded(p) : p;
  };
  const FolderPath pd = oneFileSystem ? in_place(place->path) : FolderPath{};
  const FolderPath ps = oneFileSystem ? in_place(src.place->path) : FolderPath{};
  // The destination's own place may not be made yet: its nearest existing folder being the
  // source or inside it is enough.
  const bool insideByPlace = oneFileSystem && (same_folder(pd, ps) || folder_inside(pd, ps));
  if (folder_inside(d, s) || insideByPlace) {
    c.problems.push_back(src.card ? fmt_rt(kOnCardItselfInside, src.text) : fmt_rt(kFolderInsideSource, src.word, src.text));
    c.onSourceDrive = true;
  } else if (folder_inside(s, d)) {
    c.problems.push_back(fmt_rt(kSourceInsideDest, src.Word, src.text));
    c.onSourceDrive = true;
  } else {
    const VolumeInfo& src_vol = src.volume;
    // Two volumes are one by their device, else by their mount; a volume's serial tells only
    // where neither is known: a clone of the card's image, or two drives formatted in the same
    // second, carry the card's serial and are other volumes.
    const auto device = missing ? std::nullopt : device_of(io, dest.str());
    bool same_volume = device && src.device ? *device == *src.device
                       : vol.mount && src_vol.mount ? *vol.mount == *src_vol.mount
                                                    : vol.volumeId && src_vol.volumeId && *vol.volumeId == *src_vol.volumeId;
    bool same_drive = vol.physical && src_vol.physical && vol.device && src_vol.device && *vol.device == *src_vol.device;
    std::optional<std::string> phrase;
    if (same_volume) phrase = vol.mount ? fmt_rt(kSameVolumeMount, src.word, *vol.mount) : fmt_rt(kSameVolume, src.word);
    else if (same_drive) phrase = fmt_rt(kSameDrive, src.word, *vol.device);
    if (phrase) {
      c.onSourceDrive = true;
      if (src.card) c.problems.push_back(fmt_rt(kOnCardItselfRelation, *phrase));
      else c.notes.push_back(fmt_rt(kOnSourceNotBackup, *phrase));
    }
  }
}

// 6 and 7. Chosen twice, or inside another copy chosen before it. Two names that differ only
// in case are one folder on a drive that folds case, and two folders elsewhere.
void check_against_earlier_choices(DestinationCheck& c, const std::vector<FolderPath>& dests,
                                   const std::vector<DestinationCheck>& earlier, size_t idx) {
  // Folded once for all the earlier choices on this drive, if it folds.
  const bool drive_fold = drive_folds(c.volume);
  const FolderPath folded = drive_fold ? case_folded(dests[idx]) : FolderPath{};
  auto compared = [&](size_t k) {
    const bool fold = drive_fold && earlier[k].volume.mount == c.volume.mount;
    return fold ? std::pair(case_folded(dests[k]), folded) : std::pair(dests[k], dests[idx]);
  };
  bool twice = false;
  for (size_t k = 0; k < idx; ++k) {
    auto [other, dest] = compared(k);
    if (same_folder(other, dest)) twice = true;
  }
  if (twice) {
    c.problems.push_back(kChosenTwice);
    return;
  }
  for (size_t k = 0; k < idx; ++k) {
    auto [other, dest] = compared(k);
    if (folder_inside(other, dest) || folder_inside(dest, other)) {
      c.problems.push_back(fmt_rt(kNested, k + 1));
      break;
    }
  }
}

// 8 and 9. Something in the way, a missing drive, a drive that can't be written. Where
// `never_write` (a camera card target, a folder on or inside the source) nothing is written,
// not even a test file.
void check_writable(DestinationCheck& c, const Io& io, const std::string& dest, bool missing, bool never_write) {
  std::error_code ec;
  auto st = fs::status(dest, ec);
  if (!ec && fs::exists(st) && !fs::is_directory(st)) {
    c.problems.push_back(kFileInTheWay);
  } else if (!never_write) {
    auto folder = missing ? std::nullopt : nearest_existing_folder(dest);
    if (!folder) {
      c.problems.push_back(kDriveMissing);
    } else if (auto err = write_test(io, *folder)) {
      c.problems.push_back(fmt_rt(kWriteTestFailed, fmt_rt(kCantWriteHere, *err)));
    }
  }
}

// 10. Files already there, not counting hash lists and reports.
void count_existing_files(DestinationCheck& c, const Io& io, const std::string& dest, bool missing) {
  if (!missing) {
    if (auto listed = io.list_folder(dest)) {
      for (const auto& e : *listed)
        if (!e.rel.starts_with("ascmhl/") && !e.rel.starts_with("Mavikord Offload/")) ++c.existingFiles;
    }
  }
  if (c.existingFiles != 0)
    c.notes.push_back(fmt_rt(kExistingFiles, c.existingFiles, c.existingFiles == 1 ? "" : "s"));
}

// 11 and 12. Space and the FAT file-size limit.
// `needed` is 0 when the room is left to the caller.
void check_space(DestinationCheck& c, std::uint64_t needed, std::uint64_t biggest) {
  const VolumeInfo& vol = c.volume;
  if (needed != 0 && c.free && *c.free < needed) c.problems.push_back(not_enough_space(needed, *c.free));
  if (is_fat_filesystem(vol) && biggest > kFatFileLimit)
    c.problems.push_back(fmt_rt(kFatLimit, vol.fsType.value_or(""), gb(biggest)));
}

// 13. Two copies on one drive: the first earlier copy on the same device is named.
void note_same_drive_as_earlier(DestinationCheck& c, const std::vector<DestinationCheck>& earlier) {
  const VolumeInfo& vol = c.volume;
  if (!vol.device) return;
  for (size_t k = 0; k < earlier.size(); ++k) {
    if (earlier[k].volume.device && *earlier[k].volume.device == *vol.device) {
      c.notes.push_back(fmt_rt(kSameDriveAsCopy, k + 1));
      c.sameDriveAs = k + 1;
      break;
    }
  }
}

// 14 to 16. What kind of drive, file system and disk.
// `missing` as drive_is_missing answered it for this check: asked again, it reads the mount
// table and fstab again for the same path.
void note_drive_kind(DestinationCheck& c, const std::string& dest, bool missing, std::uint64_t biggest) {
  const VolumeInfo& vol = c.volume;
  if (vol.network) {
    c.notes.push_back(kNetworkDrive);
    if (biggest > kFatFileLimit) c.notes.push_back(kNetworkFat);
  } else if (!vol.physical) {
    c.notes.push_back(kUnknownPhysical);
  }
  if (!vol.network && vol.fsType) {
    std::string t = ascii_lower(*vol.fsType);
    if (t == "fat32" || t == "vfat" || t == "msdos" || t == "fat") c.notes.push_back(kFat32Advice);
    else if (t == "exfat") c.notes.push_back(kExfatAdvice);
    else if (t == "ntfs" || t == "ntfs3") c.notes.push_back(kNtfsAdvice);
    else if (t == "hfs" || t == "hfs+" || t == "hfsplus") c.notes.push_back(kHfsAdvice);
    else if (t == "apfs") c.notes.push_back(kApfsAdvice);
  }
  if (!vol.network && !missing && present_on_system_drive(dest)) c.notes.push_back(kSystemDisk);
}

// What a copy asks of each drive: the files of its cards, whose room the drive's blocks decide,
// and bytes alone for copies known only by their size.
struct CopyAsk {
  std::optional<std::uint64_t> bytes;
  std::vector<const std::vector<Entry>*> cards;
  std::vector<bool> left;  // destinations whose drive is gone since their offload began
};

// The folders at and above `dest` that aren't there yet: the copy makes each of them.
std::uint64_t missing_levels(const std::string& dest) {
  auto folder = nearest_existing_folder(dest);
  if (!folder) return 0;
  const auto want = fs::path(dest).lexically_normal();
  std::uint64_t n = 0;
  for (fs::path p = want; !p.empty() && p != *folder && p.has_relative_path(); p = p.parent_path()) {
    if (p.filename().empty()) continue;
    ++n;
  }
  return n;
}

// The room `ask` takes on `dest` with the margin kept free beside it; 0 when the room is left to
// the caller. A drive gives each file whole blocks (128 KiB clusters on a large exFAT drive), so
// a card of small stills asked only its bytes fitted at the start and ran short at a resume.
std::uint64_t room_needed(const Io& io, const std::string& dest, const CopyAsk& ask) {
  if (ask.cards.empty()) return ask.bytes ? *ask.bytes + kSpaceMargin : 0;
  const std::uint64_t unit = io.allocation_unit(dest).value_or(1);
  std::uint64_t room = ask.bytes.value_or(0);
  for (const std::vector<Entry>* files : ask.cards) {
    std::vector<const Entry*> copied;
    for (const Entry& e : *files)
      if (e.kind == EntryKind::file && !is_system_entry(e.rel)) copied.push_back(&e);
    room += room_of_copy(copied, unit, [&](const std::string& folder) {
      auto there = io.metadata(join_path(dest, folder));
      return there && *there;
    });
  }
  return room + missing_levels(dest) * std::max<std::uint64_t>(unit, 1) + kSpaceMargin;
}

std::vector<DestinationCheck> check_all(const Io& io, const FolderPath& source, const std::vector<FolderPath>& folders,
                                        const CopyAsk& ask, std::uint64_t biggest) {
  const SourceFacts src = source_facts(io, source);
  // The drives of the destinations alone: a start reads no drive it wasn't given.
  std::vector<std::string> named;
  for (const FolderPath& f : folders) named.push_back(f.str());
  const auto drives = list_volumes_holding(named);

  std::vector<DestinationCheck> out;
  for (size_t idx = 0; idx < folders.size(); ++idx) {
    const std::string& dest = folders[idx].str();
    DestinationCheck c;
    c.path = lossy_utf8(dest);
    const bool missing = drive_is_missing(dest);
    if (!missing) {
      c.volume = io.volume_info(dest);
      c.free = io.free_space(dest);
    }

    check_against_source(c, io, folders[idx], source, src, missing);
    // A folder found on or inside what is being copied gets no byte, not even the write test's
    // file: that would be a write onto the card the user is about to format.
    const bool refused_by_source = !c.problems.empty();

    // 5. A camera card chosen as a target.
    const bool target_is_card = looks_like_card(c.volume);
    if (target_is_card && c.problems.empty()) {
      auto label = volume_label_in(drives, dest);
      c.problems.push_back(fmt_rt(kCameraCardTarget, label ? *label : c.volume.mount.value_or("")));
    }

    check_against_earlier_choices(c, folders, out, idx);
    // A folder a gone drive left behind is no place for a byte either: it is the computer's own
    // disk under the drive's name.
    const bool left = idx < ask.left.size() && ask.left[idx];
    check_writable(c, io, dest, missing, target_is_card || refused_by_source || left);
    count_existing_files(c, io, dest, missing);
    check_space(c, missing ? 0 : room_needed(io, dest, ask), biggest);
    note_same_drive_as_earlier(c, out);
    note_drive_kind(c, dest, missing, biggest);

    c.driveName = missing ? std::nullopt : volume_label_in(drives, dest);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

std::vector<DestinationCheck> check_destinations(const Io& io, const FolderPath& source,
                                                 const std::vector<FolderPath>& dests, std::optional<std::uint64_t> bytes,
                                                 std::uint64_t biggest, const std::vector<bool>& left) {
  return check_all(io, source, dests, CopyAsk{bytes, {}, left}, biggest);
}

std::vector<DestinationCheck> check_destinations(const Io& io, const FolderPath& source,
                                                 const std::vector<FolderPath>& dests, const std::vector<Entry>& files,
                                                 std::uint64_t biggest) {
  return check_all(io, source, dests, CopyAsk{std::nullopt, {&files}}, biggest);
}

std::vector<DestinationCheck> check_destinations(const Io& io, const FolderPath& source,
                                                 const std::vector<FolderPath>& dests,
                                                 const std::vector<std::vector<Entry>>& cards, std::uint64_t bytes,
                                                 std::uint64_t biggest, const std::vector<bool>& left) {
  CopyAsk ask{bytes, {}, left};
  for (const auto& files : cards) ask.cards.push_back(&files);
  return check_all(io, source, dests, ask, biggest);
}

namespace {

// Checks paths given as text: each is put in the normal form once, and each check names its
// destination as it was given.
template <class Ask>
std::vector<DestinationCheck> check_given(const Io& io, const std::string& source, const std::vector<std::string>& dests,
                                          const Ask& ask, std::uint64_t biggest) {
  const CopyPlaces places = copy_places(source, dests);
  if (places.unknown) {
    // Where the folders lie isn't known: nothing of them is looked at or taken as sound.
    // Named as given without a look at where they lead: one of them is on the drive that
    // doesn't answer, and a look there would wait as long.
    std::vector<DestinationCheck> refused(dests.size());
    for (std::size_t i = 0; i < refused.size(); ++i) {
      refused[i].problems.push_back(*places.unknown);
      refused[i].path = lossy_utf8(dests[i]);
    }
    return refused;
  }
  auto checks = check_destinations(io, places.source, places.dests, ask, biggest);
  name_as_given(checks, dests);
  return checks;
}

}  // namespace

CopyPlaces copy_places(const std::string& source, const std::vector<std::string>& dests) {
  std::vector<FolderPath> folders;
  folders.reserve(dests.size());
  for (const std::string& d : dests) folders.emplace_back(d);
  return copy_places(FolderPath(source), folders);
}

CopyPlaces copy_places(const FolderPath& source, const std::vector<FolderPath>& dests) {
  std::vector<FolderPath> folders;
  folders.reserve(dests.size() + 1);
  folders.insert(folders.end(), dests.begin(), dests.end());
  folders.push_back(source);
  CopyPlaces places;
  auto each = real_places_each(folders);
  for (std::size_t i = 0; i < each.size(); ++i) {
    if (!each[i] && !places.unknown) places.unknown = each[i].error().words();
    if (each[i]) folders[i] = std::move(*each[i]);
  }
  places.source = std::move(folders.back());
  folders.pop_back();
  places.dests = std::move(folders);
  return places;
}

namespace {

// The nearest name at or above `path` that is there, links not followed: the folder a copy
// into `path` opens first (offload/io/io.h make_folders_below).
std::optional<std::string> nearest_existing_name(std::string path) {
  while (!path.empty()) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return path;
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || path == "/") return std::nullopt;
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return std::nullopt;
}

bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A destination whose real place isn't where its name says, or that lies in a hidden folder of
// the home folder (where the user's keys and settings are), is named: a link another user put
// in a shared folder leads there. One that is a link itself is refused, as the copy refuses it.
void name_where_it_lies(DestinationCheck& c, const std::string& given, const std::string& real) {
  const FolderPath named(given), place(real);
  if (!same_folder(FolderPath(lossy_utf8(named.str())), place)) {
    auto first = nearest_existing_name(named.str());
    // Refused already (onto the card through the link, say): that sentence says enough.
    if (first && is_link(*first)) {
      if (c.problems.empty()) c.problems.push_back(fmt_rt(kDestIsLink, lossy_utf8(*first), lossy_utf8(real)));
    } else {
      c.notes.push_back(fmt_rt(kDestLiesElsewhere, lossy_utf8(real)));
    }
  }
  const char* home_env = std::getenv("HOME");
  if (!home_env || !*home_env) return;
  const FolderPath home(home_env);
  if (!folder_inside(place, home)) return;
  std::string below = place.str().substr(home.str().size());
  while (!below.empty() && below.front() == '/') below.erase(0, 1);
  if (!below.starts_with('.')) return;
  const std::string hidden = below.substr(0, below.find('/'));
  c.notes.push_back(fmt_rt(kDestInHiddenHomeFolder, lossy_utf8(home.str() + (home.str().ends_with('/') ? "" : "/") + hidden)));
}

}  // namespace

void name_as_given(std::vector<DestinationCheck>& checks, const std::vector<std::string>& given) {
  for (size_t i = 0; i < checks.size() && i < given.size(); ++i) {
    name_where_it_lies(checks[i], given[i], checks[i].path);
    checks[i].path = lossy_utf8(given[i]);
  }
}

std::vector<DestinationCheck> check_destinations(const Io& io, const std::string& source,
                                                 const std::vector<std::string>& dests, std::optional<std::uint64_t> bytes,
                                                 std::uint64_t biggest) {
  return check_given(io, source, dests, bytes, biggest);
}

std::vector<DestinationCheck> check_destinations(const Io& io, const std::string& source,
                                                 const std::vector<std::string>& dests, const std::vector<Entry>& files,
                                                 std::uint64_t biggest) {
  return check_given(io, source, dests, files, biggest);
}

std::vector<bool> left_by_their_drive(const std::vector<std::string>& given, const std::vector<std::string>& gone) {
  std::vector<bool> out;
  out.reserve(given.size());
  for (const std::string& g : given) {
    const FolderPath dest(g);
    out.push_back(std::any_of(gone.begin(), gone.end(), [&](const std::string& w) {
      const FolderPath was(w);
      return same_folder(dest, was) || folder_inside(dest, was) || folder_inside(was, dest);
    }));
  }
  return out;
}

void name_drives_gone(std::vector<DestinationCheck>& checks, const std::vector<std::string>& given,
                      const std::vector<std::string>& gone) {
  const std::vector<bool> left = left_by_their_drive(given, gone);
  for (size_t i = 0; i < checks.size() && i < given.size(); ++i) {
    if (!left[i]) continue;
    DestinationCheck& c = checks[i];
    c.volume = VolumeInfo{};
    c.free.reset();
    c.existingFiles = 0;
    c.sameDriveAs.reset();
    c.driveName.reset();
    c.onSourceDrive = false;
    c.notes.clear();
    std::erase(c.problems, std::string(kDriveMissing));
    c.problems.insert(c.problems.begin(), kDriveMissing);
  }
}

std::vector<std::string> destination_problem_lines(const std::vector<DestinationCheck>& checks) {
  std::vector<std::string> lines;
  for (const auto& c : checks)
    for (const auto& p : c.problems) lines.push_back(c.path + ": " + p);
  return lines;
}

}  // namespace mk
