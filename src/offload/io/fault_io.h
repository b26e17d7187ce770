#pragma once
// An Io for tests that forwards every call to a real one and breaks only what a test asks
// for: the Nth read, write, flush or rename of a chosen path, short writes, a device that
// vanishes, a stall, a throttled speed. Real files are still copied, so a test that fails the
// third write still checks real bytes.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "offload/io/io.h"

namespace mk {

// Forwards everything to `base`; override what you break.
class IoWrapper : public Io {
 public:
  explicit IoWrapper(const Io& base) : base_(base) {}
  // Made of the Io it forwards to, never copied: a copy made of a FaultIo handed where an
  // Io is wanted would forward past the faults it injects, and the test would pass unbroken.
  IoWrapper(const IoWrapper&) = delete;
  IoWrapper& operator=(const IoWrapper&) = delete;
  const Io& base() const { return base_; }
  Result<std::vector<Entry>> list_folder(const std::string& root) const override { return base_.list_folder(root); }
  Result<std::unique_ptr<FileReader>> open_unbuffered(const std::string& p) const override { return base_.open_unbuffered(p); }
  Result<std::unique_ptr<FileWriter>> create_new(const std::string& p) const override { return base_.create_new(p); }
  Status flush_file(const std::string& p) const override { return base_.flush_file(p); }
  Status rename_no_replace(const std::string& f, const std::string& t) const override { return base_.rename_no_replace(f, t); }
  Status remove_file(const std::string& p) const override { return base_.remove_file(p); }
  Status create_dir_all(const std::string& p) const override { return base_.create_dir_all(p); }
  Status make_folders_below(const std::string& r, const std::string& rel) const override {
    return base_.make_folders_below(r, rel);
  }
  Result<std::optional<std::uint64_t>> metadata(const std::string& p) const override { return base_.metadata(p); }
  Result<std::optional<FileIdentity>> identity(const std::string& p) const override { return base_.identity(p); }
  Status write_atomic(const std::string& p, std::string_view b) const override { return base_.write_atomic(p, b); }
  Status replace_unflushed(const std::string& f, const std::string& t) const override {
    return base_.replace_unflushed(f, t);
  }
  Result<std::string> read_all(const std::string& p) const override { return base_.read_all(p); }
  Status append_sync(const std::string& p, std::string_view b) const override { return base_.append_sync(p, b); }
  Result<std::vector<std::string>> read_dir(const std::string& p) const override { return base_.read_dir(p); }
  VolumeInfo volume_info(const std::string& p) const override { return base_.volume_info(p); }
  std::optional<std::uint64_t> free_space(const std::string& p) const override { return base_.free_space(p); }
  std::optional<std::uint64_t> allocation_unit(const std::string& p) const override { return base_.allocation_unit(p); }
  Status flush_folder(const std::string& p) const override { return base_.flush_folder(p); }
  // read_tail is not forwarded: a wrapper that changes read_all changes the tail with it.

 private:
  const Io& base_;
};

enum class FaultOp {
  read,      // FileReader::read of a file opened with open_unbuffered
  write,     // FileWriter::write_all
  flush,     // FileWriter::flush and Io::flush_file
  rename,    // Io::rename_no_replace and Io::replace_unflushed (matched on the source path)
  create,    // Io::create_new
  open,      // Io::open_unbuffered
  append,    // Io::append_sync
  atomic,    // Io::write_atomic
  set_time,  // FileWriter::set_modified
  remove,    // Io::remove_file
  flush_dir, // the folder flush of Io::rename_no_replace: the file is renamed, the call fails
             // (and Io::flush_folder, matched on the folder)
};

// One planned failure: the `nth` (1-based) call of `op` on a path that contains `path_part`
// (empty: any path) fails with `error`; with `repeat` every later matching call fails too.
// A test's plan, not a failure: it holds the Failure the planned call answers.
struct PlannedFault {
  FaultOp op = FaultOp::write;
  std::string path_part;
  std::uint64_t nth = 1;
  bool repeat = false;
  Failure error{"Input/output error (os error 5)", Kind::other, EIO};
};

// Safe for concurrent use by multiple threads (the engine's writers and read-back share it).
class FaultIo : public IoWrapper {
 public:
  explicit FaultIo(const Io& base) : IoWrapper(base) {}

  void add_fault(PlannedFault f);
  // Writes to paths containing `path_part` accept at most `max_bytes` per call (the writer
  // must repeat); 0 makes a write that accepts nothing, which write_all must fail.
  void short_writes(std::string path_part, std::size_t max_bytes);
  // From now on every operation on a path containing `path_part` fails with not found (the
  // device vanished); listing and read_dir of it fail too, volume_info gives nothing and
  // free_space and allocation_unit none. Readers and writers already open fail on their next call.
  void vanish(std::string path_part);
  // From now on every operation on a path containing `path_part` fails with `error`, its
  // metadata, identity and listing too (a drive still mounted whose FUSE program is gone
  // answers "Transport endpoint is not connected" for everything); volume_info, free_space and
  // allocation_unit answer nothing, as for vanish.
  void unreachable(std::string path_part, Failure error);
  // Every read or write on a path containing `path_part` first sleeps `delay`.
  void stall(std::string path_part, std::chrono::milliseconds delay);
  // Every writer flush of a path containing `path_part` first sleeps `delay` (a drive slow to
  // take a file's last data).
  void slow_flush(std::string path_part, std::chrono::milliseconds delay);
  // Reads and writes on a path containing `path_part` are slowed to `bytes_per_second`.
  void throttle(std::string path_part, std::uint64_t bytes_per_second);
  // Forces open_unbuffered to hand out cached readers (unbuffered() false) for matching paths.
  void force_cached(std::string path_part);
  // The `nth` (1-based) open_unbuffered of a path containing `path_part` (every later one too
  // with `repeat`) hands out a reader that gives changed bytes: one byte of its first non-empty
  // read is flipped, the length stays. A drive or card that returns other bytes than it holds.
  void corrupt_reads(std::string path_part, std::uint64_t nth = 1, bool repeat = false);
  // Answers free_space for matching paths with `bytes` instead of the real figure.
  void fake_free_space(std::string path_part, std::uint64_t bytes);
  // Answers allocation_unit for matching paths with `bytes`, as a drive of that cluster size.
  void fake_allocation_unit(std::string path_part, std::uint64_t bytes);
  // From now on drive_flush offers a whole-drive flush, which flushes every file written
  // below its folder and not flushed since (a flush fault planned on the folder fails it), as
  // a drive whose file system takes one flush for all does; by default none is offered.
  void offer_drive_flush();
  // Drops every planned fault, vanish, stall, throttle and override.
  void clear();

  // How many calls of `op` reached this Io (matching `path_part`, empty for all).
  std::uint64_t calls(FaultOp op, const std::string& path_part = {}) const;
  // Renames whose source file was written through this Io and not flushed (by its writer's
  // flush or by flush_file) after its last write: copies that a power cut could still lose
  // under their final names.
  std::uint64_t renames_of_unflushed_files() const;
  // open_unbuffered calls on a file written through this Io and not flushed since its last
  // write: a read-back that could still see the cache's bytes instead of the drive's.
  std::uint64_t opens_of_unflushed_files() const;

  Result<std::vector<Entry>> list_folder(const std::string& root) const override;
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
  Status append_sync(const std::string& p, std::string_view b) const override;
  Result<std::vector<std::string>> read_dir(const std::string& p) const override;
  VolumeInfo volume_info(const std::string& p) const override;
  std::optional<std::uint64_t> free_space(const std::string& p) const override;
  std::optional<std::uint64_t> allocation_unit(const std::string& p) const override;
  Result<std::string> read_tail(const std::string& p, std::size_t n) const override;
  std::unique_ptr<DriveFlush> drive_flush(const std::string& folder) const override;
  Status flush_folder(const std::string& p) const override;

  // Used by the readers and writers it hands out; not for tests.
  std::optional<Failure> check(FaultOp op, const std::string& path) const;
  bool vanished(const std::string& path) const;
  // What an operation on a vanished or unreachable path fails with.
  Failure gone_error_of(const std::string& path) const;
  void wrote(const std::string& path) const;
  void flushed(const std::string& path) const;
  std::vector<std::string> unflushed_below(const std::string& folder) const;
  std::optional<std::size_t> short_write_limit(const std::string& path) const;
  void pace(const std::string& path, std::uint64_t bytes) const;
  void pace_flush(const std::string& path) const;

 private:
  std::optional<Failure> unreachable_error(const std::string& path) const;
  struct Rule {
    PlannedFault fault;
    std::uint64_t seen = 0;
  };
  struct Shape {
    std::string path_part;
    std::uint64_t value = 0;
  };
  struct Corruption {
    std::string path_part;
    std::uint64_t nth = 1;
    bool repeat = false;
    std::uint64_t seen = 0;
  };
  mutable std::mutex mu_;
  mutable std::vector<Rule> rules_;
  mutable std::vector<std::pair<FaultOp, std::string>> log_;
  std::vector<Shape> short_writes_, stalls_, throttles_, free_space_, units_, flush_stalls_;
  std::vector<std::string> vanished_, cached_;
  std::vector<std::pair<std::string, Failure>> unreachable_;
  mutable std::vector<Corruption> corruptions_;
  mutable std::vector<std::string> unflushed_;  // written, not flushed since
  bool drive_flush_ = false;
  mutable std::uint64_t unflushed_renames_ = 0;
  mutable std::uint64_t unflushed_opens_ = 0;
};

}  // namespace mk
