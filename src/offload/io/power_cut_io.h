#pragma once
// An Io for tests that remembers what each flush put on the drive and can cut the power: what
// no flush made durable is then dropped, as a drive loses it when the power goes. FaultIo breaks
// calls; this one shows what a crash keeps, which no call's answer tells.
//
// What counts as durable below `root` (a real folder, on a drive that flushes file by file):
//   - a file's bytes as they stood at its last flush (its writer's flush, flush_file,
//     append_sync, write_atomic), kept by the file itself, so a rename carries them;
//   - the names in a folder as they stood at its last flush (flush_folder, the folder flush of
//     rename_no_replace, write_atomic, append_sync of a new file);
//   - a folder only while its own name is durable in its parent, and its parent is.
// Everything below `root` when the Io is made counts as durable. A whole-drive flush, when
// offered, makes everything below the root durable at once.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "offload/io/fault_io.h"

namespace mk {

// Safe for concurrent use by multiple threads.
class PowerCutIo : public IoWrapper {
 public:
  PowerCutIo(const Io& base, std::string root);

  // From now on drive_flush offers a whole-drive flush (by default none: the drive flushes
  // file by file, as exFAT, FAT, NTFS, network drives and tmpfs do).
  void offer_drive_flush();
  // The power goes right after the `n`th (1-based) step from now: every call after it fails
  // with an input/output error, until cut(). A step is a call that changes the drive or flushes
  // it (a writer's write, flush or time; create_new, flush_file, rename_no_replace, remove_file,
  // create_dir_all, write_atomic, replace_unflushed, append_sync, flush_folder, a whole flush).
  void power_off_after(std::uint64_t n);
  // The steps taken so far.
  std::uint64_t steps() const;
  // True once the power has gone (power_off_after) and until cut().
  bool off() const;
  // What a cut keeps of the names.
  enum class Names {
    flushed,  // only those a flush put on the drive
    all,      // every name as it stands, as a file system that wrote its own metadata on its
              // way (ext4's journal does every few seconds) while the files' data waited
  };
  // Drops below the root everything no flush made durable: names not flushed into their
  // folder go (a removed name not flushed comes back), folders whose name wasn't go with all
  // they hold, and each file keeps the bytes of its last flush (none if never flushed; with
  // Names::all, zeros up to the size it has). The power is then on again and what is left
  // counts as durable.
  void cut(Names names = Names::flushed);

  Result<std::unique_ptr<FileReader>> open_unbuffered(const std::string& p) const override;
  Result<std::unique_ptr<FileWriter>> create_new(const std::string& p) const override;
  Status flush_file(const std::string& p) const override;
  Status rename_no_replace(const std::string& f, const std::string& t) const override;
  Status remove_file(const std::string& p) const override;
  Status create_dir_all(const std::string& p) const override;
  Status make_folders_below(const std::string& root, const std::string& rel) const override;
  Result<std::optional<std::uint64_t>> metadata(const std::string& p) const override;
  Result<std::optional<FileIdentity>> identity(const std::string& p) const override;
  Status write_atomic(const std::string& p, std::string_view b) const override;
  Status replace_unflushed(const std::string& f, const std::string& t) const override;
  Result<std::string> read_all(const std::string& p) const override;
  Result<std::string> read_tail(const std::string& p, std::size_t n) const override;
  Status append_sync(const std::string& p, std::string_view b) const override;
  Result<std::vector<std::string>> read_dir(const std::string& p) const override;
  Result<std::vector<Entry>> list_folder(const std::string& root) const override;
  std::unique_ptr<DriveFlush> drive_flush(const std::string& folder) const override;
  Status flush_folder(const std::string& p) const override;

  // Used by the writers and the whole flush it hands out; not for tests.
  Status step() const;
  Status live() const;
  void keep_bytes(const std::string& path) const;
  void keep_names(const std::string& folder) const;
  void keep_all() const;

 private:
  struct Name {
    bool folder = false;
    std::uint64_t inode = 0;
  };
  const std::string root_;
  mutable std::mutex mu_;
  std::map<std::string, std::map<std::string, Name>> mutable names_;  // per folder, as last flushed
  std::map<std::uint64_t, std::string> mutable bytes_;                // per file, as last flushed
  mutable std::uint64_t steps_ = 0;
  std::optional<std::uint64_t> offAt_;
  bool wholeFlush_ = false;
};

}  // namespace mk
