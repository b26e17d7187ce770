#pragma once
// The engine's one door to the file system. Everything the engine does to a card or a
// drive goes through an `Io`, so that a test can swap in a fault-injecting one and every
// failure path runs without broken hardware. Paths are the system's native paths (on
// Linux, byte strings); card-relative paths (`rel`) are the names' bytes as the card gave them
// (UTF-8 nearly always, but not necessarily), joined with "/": every open, create and rename
// must reach the very file listed, and only what is shown to people is made readable.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "common/strict_json.h"

namespace mk {

// A failed system call is a Failure: its kind (notFound, permissionDenied, alreadyExists,
// storageFull, readOnly, else other), the system's own message followed by " (os error N)" as
// its words, which callers put into their own sentences, and the error number as its code.

// The failure for errno value `code`, with the display text of os_error_text.
Failure io_error_from_errno(int code);

// A point in time as the file system keeps it: whole seconds since 1970-01-01T00:00:00Z
// (the floor, negative before 1970) and the nanoseconds to add (0..999,999,999). Spans
// 1601 to far beyond 60056, unlike std::chrono::system_clock.
struct UnixTime {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;
  static UnixTime now();
  friend bool operator==(const UnixTime&, const UnixTime&) = default;
};

// A special file is a FIFO, a socket or a device node: no camera writes one, and opening one
// to read it could wait for ever, so it is listed to be named, never read.
enum class EntryKind { file, link, special };

// What tells a copy on a drive apart from the same name holding something else later: its size
// and modification time, and the file itself (Linux: the device and inode numbers; Windows: the
// volume serial number and the file index). An edit in place moves the time, a file put in its
// place has another inode. A drive mounted again may number its device otherwise, which only
// costs a read-back.
struct FileIdentity {
  std::uint64_t size = 0;
  std::int64_t mtime_s = 0;
  std::uint32_t mtime_ns = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// One file or link of a folder listing; folders are never entries.
struct Entry {
  std::string rel;           // relative to the listed root, "/"-joined, never starts/ends with "/"
  std::uint64_t size = 0;    // 0 for a link
  std::int64_t mtime_s = 0;  // last modification, floor seconds since 1970
  std::uint32_t mtime_ns = 0;
  EntryKind kind = EntryKind::file;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The identity of the volume that holds a path. On Linux (see linux_volume.h):
// device   the whole disk(s) behind the volume as "/dev/sda" (several joined with "+", in
//          ascending order), "net:<source>" for a network mount, else a copy of volumeId;
// physical true exactly when device names disks; network for network file systems;
// fsType   the kernel's file-system name (ext4, vfat, exfat, ntfs3 …), absent for network;
// mount    the mount point with a trailing "/" ("/" for the root, "/media/u/CARD/");
// volumeId "vol:" + the file-system UUID in lower case, or "net:<source>" for network.
struct VolumeInfo {
  std::optional<std::string> device;
  bool physical = false;
  bool network = false;
  std::optional<std::string> fsType;
  std::optional<std::string> mount;
  std::optional<std::string> volumeId;
  friend bool operator==(const VolumeInfo&, const VolumeInfo&) = default;
};

// Reads one file front to back. Owned by one thread at a time; closing releases the file.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // Fills the start of `buf`; answers the bytes placed there, 0 at the end of the file.
  virtual Result<std::size_t> read(std::span<char> buf) = 0;
  // True when the reads bypass the system's cache (O_DIRECT), false for the cached fallback.
  virtual bool unbuffered() const = 0;
};

// Writes one new file. Owned by one thread at a time; closing releases the file.
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  // Writes every byte, repeating short writes; a write that takes no byte fails with
  // "failed to write whole buffer".
  virtual Status write_all(std::string_view bytes) = 0;
  // Forces the file's data and metadata to the drive.
  virtual Status flush() = 0;
  // Asks the drive to start writing what was written so far, without waiting for it: the
  // later flush then finds little left to do. Only a hint; flush() is still what makes the
  // file durable. This form does nothing.
  virtual void start_flush() {}
  // Sets the last-modification time; a time at or before 1601-01-01T00:00:00Z is not applied
  // and the call succeeds.
  virtual Status set_modified(UnixTime t) = 0;
};

// One flush of a whole drive, for the files written on it since it was opened: every one of
// their bytes and names forced to the drive by one call instead of one flush a file. Opened
// before the files are written, so that it also answers a failed write the system met on its
// own while the files were still being written. Owned by one thread at a time.
class DriveFlush {
 public:
  virtual ~DriveFlush() = default;
  // Forces everything written on the drive since the open to it; fails with the error of any
  // write to the drive that failed since then.
  virtual Status flush() = 0;
};

// The fifteen operations, in this order. Every operation may be called from several
// threads at once; implementations keep no state a caller could disturb.
class Io {
 public:
  virtual ~Io() = default;

  // Recursive listing of the files and links below `root`, sorted by rel bytes. Links and
  // special files are recorded (size 0, their own time) and never followed or opened. Errors at or below a system entry
  // are ignored; any other failure fails the listing with "<rel>: <system text>" (the system
  // text alone for the root itself). Keeps the underlying error's kind.
  virtual Result<std::vector<Entry>> list_folder(const std::string& root) const = 0;
  // Opens an existing file for sequential reading past the system cache; where the file
  // system refuses that, opens it the ordinary way and the reader says so. The error is that
  // of the ordinary open. Never waits: what isn't a regular file once opened (a FIFO, a
  // device, a socket put under the name) fails at once with kind notRegular.
  virtual Result<std::unique_ptr<FileReader>> open_unbuffered(const std::string& path) const = 0;
  // Creates a new empty file for writing; alreadyExists when anything has that name (a
  // dangling link included: links are never followed).
  virtual Result<std::unique_ptr<FileWriter>> create_new(const std::string& path) const = 0;
  // Opens an existing file for writing, forces it to the drive and closes it; succeeds without
  // flushing when the open is refused for lack of permission.
  virtual Status flush_file(const std::string& path) const = 0;
  // Renames within one volume; alreadyExists when `to` exists. Never replaces anything. On
  // success the new name is on the drive (its folder flushed); when the rename was made but
  // the folder could not be flushed, fails with that error and the file has its new name.
  virtual Status rename_no_replace(const std::string& from, const std::string& to) const = 0;
  // Each move as rename_no_replace makes it, with one flush per folder that received a name
  // instead of one per move: a batch of small files costs a folder flush, not one per file.
  // Answers one status per move, in order; a move whose folder couldn't be flushed fails with
  // that error and the file has its new name. This form calls rename_no_replace for each move.
  struct Move {
    std::string from, to;
  };
  virtual std::vector<Status> rename_all_no_replace(const std::vector<Move>& moves) const {
    std::vector<Status> out;
    out.reserve(moves.size());
    for (const Move& m : moves) out.push_back(rename_no_replace(m.from, m.to));
    return out;
  }
  // Deletes the file (a read-only one too).
  virtual Status remove_file(const std::string& path) const = 0;
  // Creates the folder and every missing parent; existing folders are fine.
  virtual Status create_dir_all(const std::string& path) const = 0;
  // Makes the folders of `rel` ("/"-joined; empty for the root alone) below the folder `root`,
  // and `root` itself with its missing parents, each folder opened relative to the one above it
  // and never through a link: the nearest existing folder of `root` is opened by its name, its
  // own last name no link, and every name below it too. A name on the way that is a link fails,
  // naming it, and nothing is made there or below; anything else that is no folder fails as
  // create_dir_all does. Existing folders are fine. Another user's link in a shared folder thus
  // never leads a copy out of the folder it was given.
  // This form can't tell links apart and makes them as create_dir_all does.
  virtual Status make_folders_below(const std::string& root, const std::string& rel) const {
    return create_dir_all(rel.empty() ? root : root + "/" + rel);
  }
  // Size of what is at `path`, links not followed; none when nothing is there.
  virtual Result<std::optional<std::uint64_t>> metadata(const std::string& path) const = 0;
  // Replaces the file's content in one step ("<path>.mavikord-part", flush, rename over,
  // flush of the folder): readers see the old file or the new one, never a part.
  virtual Status write_atomic(const std::string& path, std::string_view bytes) const = 0;
  // The whole file.
  virtual Result<std::string> read_all(const std::string& path) const = 0;
  // Appends at the end (creating the file when missing) and forces it to the drive before
  // returning.
  virtual Status append_sync(const std::string& path, std::string_view bytes) const = 0;
  // Names of the folder's entries in the system's order; a missing folder gives an empty list;
  // a folder that can't be opened or read to its end fails.
  virtual Result<std::vector<std::string>> read_dir(const std::string& path) const = 0;
  // Identity of the volume holding `path` or its nearest existing ancestor; never fails.
  virtual VolumeInfo volume_info(const std::string& path) const = 0;
  // Bytes available to this user on the volume of `path` or its nearest existing ancestor.
  virtual std::optional<std::uint64_t> free_space(const std::string& path) const = 0;

  // The size of the blocks (clusters) the volume of `path` or its nearest existing ancestor
  // gives files room in: a file takes its size rounded up to whole blocks, a folder at least
  // one. None when it can't be told; never fails. This form can't tell.
  virtual std::optional<std::uint64_t> allocation_unit(const std::string&) const { return std::nullopt; }

  // What identifies the file at `path` now, links not followed; none when nothing is there.
  // Fails with the system error. This form can't tell and fails with kind `other`: a caller
  // must then treat the file as unknown.
  virtual Result<std::optional<FileIdentity>> identity(const std::string&) const {
    return fail("this drive can't tell one file from another");
  }

  // A flush of the whole drive holding the folder `folder`, where one call is known to force
  // every file written there and to report every failed write since it was opened; none
  // where it isn't (the caller then flushes each file). This form offers none.
  virtual std::unique_ptr<DriveFlush> drive_flush(const std::string&) const { return nullptr; }

  // Renames `from` over `to`, replacing what holds that name, without flushing the folder: for
  // a file already forced to a drive that offers a whole-drive flush (drive_flush), whose next
  // flush then puts the new name on it. Where none is offered the caller uses write_atomic;
  // this form fails (kind other).
  virtual Status replace_unflushed(const std::string&, const std::string&) const {
    return fail("this drive can't replace a file without its own flush");
  }

  // The last `n` bytes of the file (all of it when shorter). This form reads the whole file;
  // implementations that can read at an offset do so.
  virtual Result<std::string> read_tail(const std::string& path, std::size_t n) const {
    auto all = read_all(path);
    if (all && all->size() > n) all->erase(0, all->size() - n);
    return all;
  }

  // Forces the folder's entries to the drive: a name a file took in it (a rename, a new file)
  // survives a power cut only then. Fails with the system error (not_found where there is no
  // such folder).
  virtual Status flush_folder(const std::string& folder) const = 0;
};

// The room a file of `size` bytes takes on a volume of `unit`-byte blocks: its size rounded up
// to whole blocks (nothing for an empty file). A unit of 0 or 1 is no rounding. exFAT drives
// give files 128 KiB each at least, so a card of small stills takes far more than its bytes.
std::uint64_t room_on_drive(std::uint64_t size, std::uint64_t unit);

// A new file of `bytes` at `path` through io.create_new, closed without a flush: for a drive
// whose whole flush (Io::drive_flush, opened before) then puts it there. Fails as create_new
// does (alreadyExists when anything has the name) or with the write's error, and then
// leaves nothing of it.
Status write_new_unflushed(const Io& io, const std::string& path, std::string_view bytes);

// True for the FAT family ("fat", "vfat", "msdos", "fat32", ASCII case ignored), whose files
// stop at 4,294,967,295 bytes. exFAT is not FAT here.
bool is_fat_filesystem(const VolumeInfo& v);

// A card's name in a record. Names are the bytes the card gave, which JSON can only carry as
// UTF-8: a name that is UTF-8 is written as the text of `key` alone (as every record always
// had it); any other keeps its readable form there (each byte that isn't UTF-8 as U+FFFD) and
// its bytes, two lower-case hex digits each, in `key` + "Bytes", which a reader takes instead.
void name_to_json(nlohmann::ordered_json& j, const char* key, const std::string& name);
void name_to_json(nlohmann::json& j, const char* key, const std::string& name);
// After a record's read: the name `bytes` (the `key` + "Bytes" field, when there) stands for,
// into `name`; hex that isn't whole pairs of hex digits is refused.
strict::Check name_from_bytes_field(const std::optional<std::string>& bytes, std::string& name);

// JSON forms. FileIdentity: {"size","mtime_s","mtime_ns","device","inode"}, all required when read.
void to_json(nlohmann::ordered_json& j, const FileIdentity& f);
strict::Check read_value(strict::Value v, FileIdentity& out);
// JSON forms. Entry: {"rel","size","mtime_s","mtime_ns","kind"}. VolumeInfo: "device" and
// "fsType" as string or null, "mount" and "volumeId" left out when absent.
void to_json(nlohmann::ordered_json& j, const Entry& e);
void to_json(nlohmann::ordered_json& j, const VolumeInfo& v);
void to_json(nlohmann::json& j, const Entry& e);
void to_json(nlohmann::json& j, const VolumeInfo& v);
// Strict readers (see common/strict_json.h): all five Entry fields required, kind "file", "link" or
// "special"; VolumeInfo: physical and network required, the four texts optional.
strict::Check read_value(strict::Value v, Entry& out);
strict::Check read_value(strict::Value v, EntryKind& out);
strict::Check read_value(strict::Value v, VolumeInfo& out);
// j.get<T>() for the records above: the strict rules, a refusal thrown as json::type_error.
void from_json(const nlohmann::json& j, Entry& out);
void from_json(const nlohmann::ordered_json& j, Entry& out);
void from_json(const nlohmann::json& j, VolumeInfo& out);
void from_json(const nlohmann::ordered_json& j, VolumeInfo& out);

}  // namespace mk
