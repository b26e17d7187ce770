/*
 * Wraps another Io and makes chosen calls fail, slow down, lie or return damaged bytes, by rules
 * matched on part of a path. A typical call first asks whether its path has vanished, then lets
 * check log it and look for a planned fault, and only then reaches the wrapped Io. Opened files
 * come back as a reader or writer that asks again at every read and write, so a rule added later
 * also hits files already open; they refer to the FaultIo, which must outlive them. Alongside, it
 * tracks which written files are still unflushed. Rules, log and tracking share one mutex, which
 * is released before any sleep.
 */
#include "offload/io/fault_io.h"

#include <algorithm>
#include <thread>

namespace mk {

namespace {

// Plain substring: "cardA" matches "/mnt/cardA/x" and "/mnt/cardA2/x" alike, and an empty part
// matches every path.
bool matches(const std::string& path, const std::string& part) { return part.empty() || path.find(part) != std::string::npos; }

Failure gone_error() { return Failure("No such device (os error 19)", Kind::notFound, ENODEV); }

// Whether this reader claims to be cached and whether it damages data is settled at open;
// vanishing and planned read faults are looked up at each read.
class FaultReader : public FileReader {
 public:
  FaultReader(const FaultIo& io, std::unique_ptr<FileReader> base, std::string path, bool cached, bool corrupt)
      : io_(io), base_(std::move(base)), path_(std::move(path)), cached_(cached), corrupt_(corrupt) {}

  Result<std::size_t> read(std::span<char> buf) override {
    if (io_.vanished(path_)) return std::unexpected(io_.gone_error_of(path_));
    if (auto e = io_.check(FaultOp::read, path_)) return std::unexpected(*e);
    auto n = base_->read(buf);
    if (n) io_.pace(path_, *n);
    // Damages one byte per opened reader, the middle one of its first non-empty read: byte 2048 of
    // 4096, byte 0 of 1. XOR with a nonzero value is sure to change it, and the size stays right,
    // so only comparing content or hashes can notice.
    if (n && *n > 0 && corrupt_) {
      buf[*n / 2] = static_cast<char>(buf[*n / 2] ^ 0x5a);
      corrupt_ = false;
    }
    return n;
  }
  // Forcing can only take the unbuffered claim away; it never makes a buffered base reader look
  // unbuffered.
  bool unbuffered() const override { return !cached_ && base_->unbuffered(); }

 private:
  const FaultIo& io_;
  std::unique_ptr<FileReader> base_;
  std::string path_;
  bool cached_;
  bool corrupt_;
};

class FaultWriter : public FileWriter {
 public:
  FaultWriter(const FaultIo& io, std::unique_ptr<FileWriter> base, std::string path)
      : io_(io), base_(std::move(base)), path_(std::move(path)) {}

  Status write_all(std::string_view bytes) override {
    if (io_.vanished(path_)) return std::unexpected(io_.gone_error_of(path_));
    if (auto e = io_.check(FaultOp::write, path_)) return std::unexpected(*e);
    // With a limit of 3, a write of 8 bytes reaches the base as 3, 3 and 2. A limit of 0 has to
    // fail up front, since the loop below would take nothing and never end.
    if (auto limit = io_.short_write_limit(path_)) {
      // The device takes a little at a time; every piece must still land in order.
      if (*limit == 0 && !bytes.empty())
        return fail("failed to write whole buffer");
      // Marked before the base is asked, so a write that fails halfway still leaves the file
      // counted as unflushed.
      io_.wrote(path_);
      while (!bytes.empty()) {
        std::size_t take = std::min(*limit, bytes.size());
        if (auto s = base_->write_all(bytes.substr(0, take)); !s) return s;
        bytes.remove_prefix(take);
      }
      // Paced with zero bytes: a stall is charged once for the whole call, and a throttle adds
      // nothing.
      io_.pace(path_, 0);
      return {};
    }
    io_.wrote(path_);
    auto s = base_->write_all(bytes);
    if (s) io_.pace(path_, bytes.size());
    return s;
  }
  // Only a flush the base reports as done takes the file off the unflushed list; a planned fault
  // or a base error leaves it there.
  Status flush() override {
    if (io_.vanished(path_)) return std::unexpected(io_.gone_error_of(path_));
    if (auto e = io_.check(FaultOp::flush, path_)) return std::unexpected(*e);
    io_.pace_flush(path_);
    auto s = base_->flush();
    if (s) io_.flushed(path_);
    return s;
  }
  // Has no result to carry an error, so a vanished path is passed over silently. The file stays
  // unflushed until flush succeeds.
  void start_flush() override {
    if (!io_.vanished(path_)) base_->start_flush();
  }
  Status set_modified(UnixTime t) override {
    if (io_.vanished(path_)) return std::unexpected(io_.gone_error_of(path_));
    if (auto e = io_.check(FaultOp::set_time, path_)) return std::unexpected(*e);
    return base_->set_modified(t);
  }

 private:
  const FaultIo& io_;
  std::unique_ptr<FileWriter> base_;
  std::string path_;
};

}  // namespace

// The rule counts matching calls from the moment it is added; earlier calls don't count towards
// its nth.
void FaultIo::add_fault(PlannedFault f) {
  std::lock_guard lock(mu_);
  rules_.push_back(Rule{std::move(f), 0});
}

// Where several limits match a path, the one added first applies.
void FaultIo::short_writes(std::string path_part, std::size_t max_bytes) {
  std::lock_guard lock(mu_);
  short_writes_.push_back(Shape{std::move(path_part), max_bytes});
}

void FaultIo::vanish(std::string path_part) {
  std::lock_guard lock(mu_);
  vanished_.push_back(std::move(path_part));
}

void FaultIo::unreachable(std::string path_part, Failure error) {
  std::lock_guard lock(mu_);
  unreachable_.emplace_back(std::move(path_part), std::move(error));
}

std::optional<Failure> FaultIo::unreachable_error(const std::string& path) const {
  std::lock_guard lock(mu_);
  for (const auto& [part, error] : unreachable_)
    if (matches(path, part)) return error;
  return std::nullopt;
}

// The error a test gave for an unreachable path, or "No such device" for one that merely vanished.
Failure FaultIo::gone_error_of(const std::string& path) const { return unreachable_error(path).value_or(gone_error()); }

void FaultIo::stall(std::string path_part, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  stalls_.push_back(Shape{std::move(path_part), static_cast<std::uint64_t>(delay.count())});
}

void FaultIo::slow_flush(std::string path_part, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  flush_stalls_.push_back(Shape{std::move(path_part), static_cast<std::uint64_t>(delay.count())});
}

// Matching delays add up: 200 ms and 300 ms make 500 ms. The lock is dropped before sleeping so
// that other threads' calls go on meanwhile.
void FaultIo::pace_flush(const std::string& path) const {
  std::chrono::milliseconds wait{0};
  {
    std::lock_guard lock(mu_);
    for (const auto& s : flush_stalls_)
      if (matches(path, s.path_part)) wait += std::chrono::milliseconds(s.value);
  }
  if (wait.count() > 0) std::this_thread::sleep_for(wait);
}

void FaultIo::throttle(std::string path_part, std::uint64_t bytes_per_second) {
  std::lock_guard lock(mu_);
  throttles_.push_back(Shape{std::move(path_part), bytes_per_second});
}

void FaultIo::force_cached(std::string path_part) {
  std::lock_guard lock(mu_);
  cached_.push_back(std::move(path_part));
}

// nth counts opens of matching files, not reads, so nth 2 damages what the second opened reader
// returns.
void FaultIo::corrupt_reads(std::string path_part, std::uint64_t nth, bool repeat) {
  std::lock_guard lock(mu_);
  corruptions_.push_back(Corruption{std::move(path_part), nth, repeat, 0});
}

void FaultIo::offer_drive_flush() {
  std::lock_guard lock(mu_);
  drive_flush_ = true;
}

namespace {

// Plays a whole-drive flush by flushing each tracked file below the folder in turn. check sees a
// single flush, under the folder's path; the files go straight to the base Io and so neither
// appear in the log nor trigger flush faults planned for them. It stops at the first failure, with
// the files done before it already off the list.
class FaultDriveFlush final : public DriveFlush {
 public:
  FaultDriveFlush(const FaultIo& io, std::string folder) : io_(io), folder_(std::move(folder)) {}
  Status flush() override {
    if (io_.vanished(folder_)) return std::unexpected(io_.gone_error_of(folder_));
    if (auto e = io_.check(FaultOp::flush, folder_)) return std::unexpected(*e);
    // The list is a copy, so flushed can take entries off the original while this loop runs.
    for (const std::string& p : io_.unflushed_below(folder_)) {
      io_.pace_flush(p);  // a drive slow to take a file's last data is as slow in the whole flush
      if (auto s = io_.base().flush_file(p); !s) return s;
      io_.flushed(p);
    }
    return {};
  }

 private:
  const FaultIo& io_;
  std::string folder_;
};

}  // namespace

std::unique_ptr<DriveFlush> FaultIo::drive_flush(const std::string& folder) const {
  std::lock_guard lock(mu_);
  // Null tells the caller, such as DurableFiles, to flush file by file instead.
  if (!drive_flush_) return nullptr;
  return std::make_unique<FaultDriveFlush>(*this, folder);
}

std::vector<std::string> FaultIo::unflushed_below(const std::string& folder) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  // The separator check keeps "/d" from claiming "/d2/x". The folder has to come without a
  // trailing slash, or nothing matches.
  for (const std::string& p : unflushed_)
    if (p.size() > folder.size() && p.starts_with(folder) && p[folder.size()] == '/') out.push_back(p);
  return out;
}

// A path is listed once, however many writes it gets, so a single flush clears it.
void FaultIo::wrote(const std::string& path) const {
  std::lock_guard lock(mu_);
  if (std::find(unflushed_.begin(), unflushed_.end(), path) == unflushed_.end()) unflushed_.push_back(path);
}

void FaultIo::flushed(const std::string& path) const {
  std::lock_guard lock(mu_);
  std::erase(unflushed_, path);
}

// Counts successful opens for reading of files whose bytes were not yet flushed, such as a
// read-back started too early.
std::uint64_t FaultIo::opens_of_unflushed_files() const {
  std::lock_guard lock(mu_);
  return unflushed_opens_;
}

std::uint64_t FaultIo::renames_of_unflushed_files() const {
  std::lock_guard lock(mu_);
  return unflushed_renames_;
}

void FaultIo::fake_free_space(std::string path_part, std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  free_space_.push_back(Shape{std::move(path_part), bytes});
}

void FaultIo::fake_allocation_unit(std::string path_part, std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  units_.push_back(Shape{std::move(path_part), bytes});
}

// Drops the rules only. The call log, the unflushed list, both counters and the offered drive
// flush carry on.
void FaultIo::clear() {
  std::lock_guard lock(mu_);
  rules_.clear();
  short_writes_.clear();
  stalls_.clear();
  throttles_.clear();
  free_space_.clear();
  units_.clear();
  flush_stalls_.clear();
  vanished_.clear();
  unreachable_.clear();
  cached_.clear();
  corruptions_.clear();
}

// Includes calls that a planned fault made fail, but not those turned away earlier because the
// path had vanished.
std::uint64_t FaultIo::calls(FaultOp op, const std::string& path_part) const {
  std::lock_guard lock(mu_);
  std::uint64_t n = 0;
  for (const auto& [o, p] : log_)
    if (o == op && matches(p, path_part)) ++n;
  return n;
}

// Logs the call, then answers the first rule that fires. nth counts from 1: with nth 3 only the
// third matching call fails, and with repeat the third and all after it. A rule that fires ends
// the search, so rules added after it don't count that call.
std::optional<Failure> FaultIo::check(FaultOp op, const std::string& path) const {
  std::lock_guard lock(mu_);
  log_.emplace_back(op, path);
  for (auto& rule : rules_) {
    if (rule.fault.op != op || !matches(path, rule.fault.path_part)) continue;
    ++rule.seen;
    if (rule.seen == rule.fault.nth || (rule.fault.repeat && rule.seen > rule.fault.nth)) return rule.fault.error;
  }
  return std::nullopt;
}

// True for unreachable paths too. Callers that must tell the two apart ask unreachable_error
// first.
bool FaultIo::vanished(const std::string& path) const {
  std::lock_guard lock(mu_);
  for (const auto& part : vanished_)
    if (matches(path, part)) return true;
  for (const auto& u : unreachable_)
    if (matches(path, u.first)) return true;
  return false;
}

// No value means writes are passed on whole; a value of 0 means the device takes nothing.
std::optional<std::size_t> FaultIo::short_write_limit(const std::string& path) const {
  std::lock_guard lock(mu_);
  for (const auto& s : short_writes_)
    if (matches(path, s.path_part)) return static_cast<std::size_t>(s.value);
  return std::nullopt;
}

// Stalls and throttles that match add up. 1,000,000 bytes at 500,000 bytes a second wait 2 s, on
// top of any stall. A rate of 0 is skipped, which also avoids dividing by it.
void FaultIo::pace(const std::string& path, std::uint64_t bytes) const {
  std::chrono::nanoseconds wait{0};
  {
    std::lock_guard lock(mu_);
    for (const auto& s : stalls_)
      if (matches(path, s.path_part)) wait += std::chrono::milliseconds(s.value);
    for (const auto& t : throttles_)
      if (matches(path, t.path_part) && t.value > 0)
        wait += std::chrono::nanoseconds(static_cast<std::int64_t>(bytes * 1'000'000'000.0 / static_cast<double>(t.value)));
  }
  if (wait.count() > 0) std::this_thread::sleep_for(wait);
}

Result<std::vector<Entry>> FaultIo::list_folder(const std::string& root) const {
  if (vanished(root)) return std::unexpected(gone_error_of(root));
  return IoWrapper::list_folder(root);
}

// Corruption rules advance only once the base has opened the file, so failed opens don't use up
// their nth. Unlike in check, every matching rule counts the open, even if another already chose
// to damage it.
Result<std::unique_ptr<FileReader>> FaultIo::open_unbuffered(const std::string& p) const {
  if (vanished(p)) return std::unexpected(gone_error_of(p));
  if (auto e = check(FaultOp::open, p)) return std::unexpected(*e);
  auto base = IoWrapper::open_unbuffered(p);
  if (!base) return std::unexpected(base.error());
  bool cached = false, corrupt = false;
  {
    std::lock_guard lock(mu_);
    if (std::find(unflushed_.begin(), unflushed_.end(), p) != unflushed_.end()) ++unflushed_opens_;
    for (const auto& part : cached_)
      if (matches(p, part)) cached = true;
    for (auto& c : corruptions_) {
      if (!matches(p, c.path_part)) continue;
      ++c.seen;
      if (c.seen == c.nth || (c.repeat && c.seen > c.nth)) corrupt = true;
    }
  }
  return std::unique_ptr<FileReader>(std::make_unique<FaultReader>(*this, std::move(*base), p, cached, corrupt));
}

Result<std::unique_ptr<FileWriter>> FaultIo::create_new(const std::string& p) const {
  if (vanished(p)) return std::unexpected(gone_error_of(p));
  if (auto e = check(FaultOp::create, p)) return std::unexpected(*e);
  auto base = IoWrapper::create_new(p);
  if (!base) return std::unexpected(base.error());
  wrote(p);  // a new file is not on the drive until it is flushed, even when empty
  return std::unique_ptr<FileWriter>(std::make_unique<FaultWriter>(*this, std::move(*base), p));
}

Status FaultIo::flush_file(const std::string& p) const {
  if (vanished(p)) return std::unexpected(gone_error_of(p));
  if (auto e = check(FaultOp::flush, p)) return std::unexpected(*e);
  auto s = IoWrapper::flush_file(p);
  if (s) flushed(p);
  return s;
}

Status FaultIo::flush_folder(const std::string& p) const {
  if (vanished(p)) return std::unexpected(gone_error_of(p));
  if (auto e = check(FaultOp::flush_dir, p)) return std::unexpected(*e);
  return IoWrapper::flush_folder(p);
}

// Both planned faults of a rename are asked here: the rename itself under the old path, before
// anything moves, and the folder's flush under the new path, afterwards.
Status FaultIo::rename_no_replace(const std::string& f, const std::string& t) const {
  if (vanished(f) || vanished(t)) return std::unexpected(gone_error_of(vanished(f) ? f : t));
  if (auto e = check(FaultOp::rename, f)) return std::unexpected(*e);
  auto s = IoWrapper::rename_no_replace(f, t);
  if (!s) return s;
  {
    std::lock_guard lock(mu_);
    // Noted only after the base succeeded: a name was given to bytes a power cut could still take
    // away.
    if (std::find(unflushed_.begin(), unflushed_.end(), f) != unflushed_.end()) ++unflushed_renames_;
    std::erase(unflushed_, f);
  }
  // A fault here comes when the file already has its new name, as when a drive takes the rename
  // but fails to flush the folder. The caller gets an error although the target exists.
  if (auto e = check(FaultOp::flush_dir, t)) return std::unexpected(*e);
  return s;
}

// Asks for no folder-flush fault, unlike rename_no_replace; the rename fault is again matched on
// the old path.
Status FaultIo::replace_unflushed(const std::string& f, const std::string& t) const {
  if (vanished(f) || vanished(t)) return std::unexpected(gone_error());
  if (auto e = check(FaultOp::rename, f)) return std::unexpected(*e);
  auto s = IoWrapper::replace_unflushed(f, t);
  if (!s) return s;
  std::lock_guard lock(mu_);
  if (std::find(unflushed_.begin(), unflushed_.end(), f) != unflushed_.end()) ++unflushed_renames_;
  std::erase(unflushed_, f);
  return s;
}

Status FaultIo::remove_file(const std::string& p) const {
  if (vanished(p)) return std::unexpected(gone_error_of(p));
  if (auto e = check(FaultOp::remove, p)) return std::unexpected(*e);
  auto s = IoWrapper::remove_file(p);
  if (s) flushed(p);  // nothing left there to lose
  return s;
}

Status FaultIo::create_dir_all(const std::string& p) const {
  if (vanished(p)) return std::unexpected(gone_error_of(p));
  return IoWrapper::create_dir_all(p);
}

Status FaultIo::make_folders_below(const std::string& root, const std::string& rel) const {
  // Matched on the joined path, so a rule can name the inner folder as well as the root.
  const std::string p = rel.empty() ? root : root + "/" + rel;
  if (vanished(p)) return std::unexpected(gone_error_of(p));
  return IoWrapper::make_folders_below(root, rel);
}

Result<std::optional<std::uint64_t>> FaultIo::metadata(const std::string& p) const {
  // Asked before vanished, which is true for both. An unreachable path answers an error, a
  // vanished one succeeds with no value, meaning nothing is there; drive_gone in run_state.h takes
  // either as a lost drive.
  if (auto e = unreachable_error(p)) return std::unexpected(*e);
  if (vanished(p)) return std::optional<std::uint64_t>{};
  return IoWrapper::metadata(p);
}

Result<std::optional<FileIdentity>> FaultIo::identity(const std::string& p) const {
  if (auto e = unreachable_error(p)) return std::unexpected(*e);
  if (vanished(p)) return std::optional<FileIdentity>{};
  return IoWrapper::identity(p);
}

Status FaultIo::write_atomic(const std::string& p, std::string_view b) const {
  if (vanished(p)) return std::unexpected(gone_error_of(p));
  // A planned fault returns before the base is called, so whatever stood at the path is left as it
  // was.
  if (auto e = check(FaultOp::atomic, p)) return std::unexpected(*e);
  return IoWrapper::write_atomic(p, b);
}

Result<std::string> FaultIo::read_all(const std::string& p) const {
  if (vanished(p)) return std::unexpected(gone_error_of(p));
  return IoWrapper::read_all(p);
}

Result<std::string> FaultIo::read_tail(const std::string& p, std::size_t n) const {
  if (vanished(p)) return std::unexpected(gone_error_of(p));
  return base().read_tail(p, n);
}

Status FaultIo::append_sync(const std::string& p, std::string_view b) const {
  if (vanished(p)) return std::unexpected(gone_error_of(p));
  if (auto e = check(FaultOp::append, p)) return std::unexpected(*e);
  return IoWrapper::append_sync(p, b);
}

Result<std::vector<std::string>> FaultIo::read_dir(const std::string& p) const {
  if (auto e = unreachable_error(p)) return std::unexpected(*e);
  // A vanished folder lists as empty rather than failing, while an unreachable one gives its
  // error.
  if (vanished(p)) return std::vector<std::string>{};
  return IoWrapper::read_dir(p);
}

VolumeInfo FaultIo::volume_info(const std::string& p) const {
  if (vanished(p)) return VolumeInfo{};
  return IoWrapper::volume_info(p);
}

// A vanished path has no known free space, whatever was faked for it. Otherwise the first matching
// fake wins, and without one the base answers.
std::optional<std::uint64_t> FaultIo::free_space(const std::string& p) const {
  if (vanished(p)) return std::nullopt;
  {
    std::lock_guard lock(mu_);
    for (const auto& s : free_space_)
      if (matches(p, s.path_part)) return s.value;
  }
  return IoWrapper::free_space(p);
}

std::optional<std::uint64_t> FaultIo::allocation_unit(const std::string& p) const {
  if (vanished(p)) return std::nullopt;
  {
    std::lock_guard lock(mu_);
    for (const auto& s : units_)
      if (matches(p, s.path_part)) return s.value;
  }
  return IoWrapper::allocation_unit(p);
}

}  // namespace mk
