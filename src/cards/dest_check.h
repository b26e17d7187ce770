#pragma once
// The destination checks: can each chosen folder take the copy, and does it count as a
// separate copy? Problems block the offload; notes are advice.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/folder_path.h"
#include "offload/io/io.h"

namespace mk {

// JSON keys path, volume, free, existingFiles, sameDriveAs, problems, notes, driveName,
// onSourceDrive.
struct DestinationCheck {
  std::string path;
  VolumeInfo volume;
  std::optional<std::uint64_t> free;
  std::uint64_t existingFiles = 0;
  std::optional<std::uint64_t> sameDriveAs;  // 1-based
  std::vector<std::string> problems;
  std::vector<std::string> notes;
  std::optional<std::string> driveName;
  bool onSourceDrive = false;
};
void to_json(nlohmann::ordered_json& j, const DestinationCheck& c);

inline constexpr std::uint64_t kSpaceMargin = 67'108'864;
inline constexpr std::uint64_t kFatFileLimit = 4'294'967'295;

// Checks every destination for copying `bytes` (the largest file `biggest`) from `source`
// ("" when none is chosen yet), each path the real place its caller took once (platform/real_place.h),
// so a destination named through a link or `..` is compared where it really lies; each check's
// `path` is the destination in that form; with `bytes` unset the room is left to the caller (a resume
// asks each drive only for what its copy still needs). Writes nothing but a short-lived
// ".mavikord-write-test-<pid>-<n>" in each destination that doesn't look like a camera card.
// Never fails. Safe for concurrent use by multiple threads.
// `left`, where given, marks the destinations whose drive is gone since their offload began
// (left_by_their_drive): nothing is written there, not even the test file.
std::vector<DestinationCheck> check_destinations(const Io& io, const FolderPath& source,
                                                 const std::vector<FolderPath>& dests, std::optional<std::uint64_t> bytes,
                                                 std::uint64_t biggest, const std::vector<bool>& left = {});

// The same checks for copying the card's `files` (its listing: links and the computer's own
// files on the card take no room): each drive is asked for the room they take there, every file
// rounded up to the drive's blocks and a block a folder, beside the margin.
std::vector<DestinationCheck> check_destinations(const Io& io, const FolderPath& source,
                                                 const std::vector<FolderPath>& dests, const std::vector<Entry>& files,
                                                 std::uint64_t biggest);

// The page's check of several copies at once: the files of each of `cards` (their listings)
// asked as the start asks them, beside `bytes` of copies known only by their size, with one
// margin; no cards asks `bytes` and the margin, as the form with bytes does.
std::vector<DestinationCheck> check_destinations(const Io& io, const FolderPath& source,
                                                 const std::vector<FolderPath>& dests,
                                                 const std::vector<std::vector<Entry>>& cards, std::uint64_t bytes,
                                                 std::uint64_t biggest, const std::vector<bool>& left = {});

// Where a copy's source and destinations really lie (platform/real_place.h), taken together
// once from the paths as given, under one time limit.
struct CopyPlaces {
  FolderPath source;
  std::vector<FolderPath> dests;
  // The sentence of the first folder whose place couldn't be known (its drive didn't answer in
  // time; kept as named above): a check or a start that compares the places refuses with it.
  std::optional<std::string> unknown;
};
CopyPlaces copy_places(const std::string& source, const std::vector<std::string>& dests);
// The same of folders already in the normal form.
CopyPlaces copy_places(const FolderPath& source, const std::vector<FolderPath>& dests);

// Names each check's destination as its caller gave it (`given`, in the checks' order), where
// the checks were made of the normal forms.
void name_as_given(std::vector<DestinationCheck>& checks, const std::vector<std::string>& given);

// The same checks of paths given as text (a saved plan's): each is put in the normal form and
// its real place taken once, and each check's `path` is the destination as given.
std::vector<DestinationCheck> check_destinations(const Io& io, const std::string& source,
                                                 const std::vector<std::string>& dests, std::optional<std::uint64_t> bytes,
                                                 std::uint64_t biggest);
std::vector<DestinationCheck> check_destinations(const Io& io, const std::string& source,
                                                 const std::vector<std::string>& dests, const std::vector<Entry>& files,
                                                 std::uint64_t biggest);

// Names as missing each check whose destination (`given`, in the checks' order) is, holds or lies
// in one of `gone`: folders of an offload under way or to be resumed whose drive is no longer the
// one that offload began on. What is there now is the folder the drive left behind (on the
// computer's own disk, most often), so nothing of its volume is told and it counts as no drive.
void name_drives_gone(std::vector<DestinationCheck>& checks, const std::vector<std::string>& given,
                      const std::vector<std::string>& gone);
// For each of `given`, whether it is, holds or lies in one of `gone`, as name_drives_gone asks.
std::vector<bool> left_by_their_drive(const std::vector<std::string>& given, const std::vector<std::string>& gone);

// "<path>: <problem>" for every problem of every check, in order.
std::vector<std::string> destination_problem_lines(const std::vector<DestinationCheck>& checks);

// True when `path` (or its nearest existing parent) lies on the computer's own disk: the volume
// that holds "/" or another partition of the same disk (a separate /home, /boot or /var).
bool path_on_system_drive(const std::string& path);

// True when `path` lies where a drive was mounted and is gone: below /media/<user>/<name> or
// /run/media/<user>/<name> (folders that only ever hold mounts) with nothing mounted there,
// below a /mnt/<name> that no longer exists, or below a mount point of /etc/fstab that nothing
// is mounted on. An ordinary folder under /mnt is a folder, not a missing drive.
bool drive_is_missing(const std::string& path);


}  // namespace mk
