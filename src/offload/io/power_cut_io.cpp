/*
 * Wraps another Io and simulates losing power partway through a run, leaving on disk only what had
 * been made durable. Changing calls pass step(), which counts them and refuses them once the limit
 * is reached; reading calls pass live(), which refuses without counting. Successful flushes,
 * renames and atomic writes record durable state in two maps shared under mu_: the names in each
 * folder, and file bytes by inode number. cut() then rewrites the real tree under root_ from those
 * maps, turns the power back on and takes the result as the new durable state.
 */
#include "offload/io/power_cut_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

namespace mk {

namespace {

namespace fs = std::filesystem;

// Carries EIO and its Linux text, so callers meet a power cut as an ordinary failed device call.
Failure power_off_error() { return Failure("Input/output error (os error 5)", Kind::other, EIO); }

// Purely textual: "/r/b/x" gives "/r/b", "/x" gives "/", and a bare "x" gives ".".
std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Uses lstat, so a symlink yields its own number and not its target's. Nothing is returned when
// the path can't be examined.
std::optional<std::uint64_t> inode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_ino);
}

// Opening at the end makes tellg() the file size, which sizes the buffer before the single read
// from the start. A short read counts as failure, so partial contents are never returned.
std::optional<std::string> contents_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  std::string out(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  if (!in) return std::nullopt;
  return out;
}

// The stream closes on return, which lets cut() set the file's time afterwards without a late
// write changing it again.
void write_contents(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each write, flush and time change costs one step, so the power can fail between any two of them.
// Written bytes reach the durable record only through flush(). It holds a reference to the
// PowerCutIo, which must outlive it.
class CutWriter : public FileWriter {
 public:
  CutWriter(const PowerCutIo& io, std::unique_ptr<FileWriter> base, std::string path)
      : io_(io), base_(std::move(base)), path_(std::move(path)) {}
  Status write_all(std::string_view bytes) override {
    if (auto s = io_.step(); !s) return s;
    return base_->write_all(bytes);
  }
  Status flush() override {
    if (auto s = io_.step(); !s) return s;
    auto s = base_->flush();
    // The file is looked up by the path it was created under, so flush must come before a rename;
    // under a vanished path keep_bytes records nothing.
    if (s) io_.keep_bytes(path_);
    return s;
  }
  // Does nothing and costs no step: bytes become durable at flush(), not at this hint.
  void start_flush() override {}
  Status set_modified(UnixTime t) override {
    if (auto s = io_.step(); !s) return s;
    return base_->set_modified(t);
  }

 private:
  const PowerCutIo& io_;
  std::unique_ptr<FileWriter> base_;
  std::string path_;
};

// Checks the power on every read, so a reader opened before the power went off fails from then on
// too.
class CutReader : public FileReader {
 public:
  CutReader(const PowerCutIo& io, std::unique_ptr<FileReader> base) : io_(io), base_(std::move(base)) {}
  Result<std::size_t> read(std::span<char> buf) override {
    if (auto s = io_.live(); !s) return std::unexpected(s.error());
    return base_->read(buf);
  }
  bool unbuffered() const override { return base_->unbuffered(); }

 private:
  const PowerCutIo& io_;
  std::unique_ptr<FileReader> base_;
};

// One successful step makes the whole tree under the root durable as it stands, names and bytes
// alike.
class CutDriveFlush final : public DriveFlush {
 public:
  explicit CutDriveFlush(const PowerCutIo& io) : io_(io) {}
  Status flush() override {
    if (auto s = io_.step(); !s) return s;
    io_.keep_all();
    return {};
  }

 private:
  const PowerCutIo& io_;
};

}  // namespace

// What already lies under the root at construction counts as durable, so a cut before any flush
// returns to this state.
PowerCutIo::PowerCutIo(const Io& base, std::string root) : IoWrapper(base), root_(std::move(root)) { keep_all(); }

void PowerCutIo::offer_drive_flush() {
  std::lock_guard lock(mu_);
  wholeFlush_ = true;
}

// Counts from now: with 10 steps done and n = 3, the limit is 13, so three more steps pass and the
// fourth is refused. With n = 0 the power is off at once.
void PowerCutIo::power_off_after(std::uint64_t n) {
  std::lock_guard lock(mu_);
  offAt_ = steps_ + n;
}

std::uint64_t PowerCutIo::steps() const {
  std::lock_guard lock(mu_);
  return steps_;
}

bool PowerCutIo::off() const {
  std::lock_guard lock(mu_);
  return offAt_ && steps_ >= *offAt_;
}

// Test and count happen under one lock, so two threads can't both take the last allowed step.
// Refused calls aren't counted, while a call that passes here is counted even if the base then
// fails.
Status PowerCutIo::step() const {
  std::lock_guard lock(mu_);
  if (offAt_ && steps_ >= *offAt_) return std::unexpected(power_off_error());
  ++steps_;
  return {};
}

Status PowerCutIo::live() const {
  if (off()) return std::unexpected(power_off_error());
  return {};
}

// Bytes are keyed by inode, so they follow a file through renames. If the file can't be read, the
// earlier record stays. The disk is read before mu_ is taken.
void PowerCutIo::keep_bytes(const std::string& path) const {
  auto inode = inode_of(path);
  auto bytes = contents_of(path);
  if (!inode || !bytes) return;
  std::lock_guard lock(mu_);
  bytes_[*inode] = std::move(*bytes);
}

// Replaces the folder's whole record with what it holds now, so names removed since the last
// record become durably gone as well. The folder string is the key: it must be spelled as cut()
// builds it, the root followed by "/name" parts, or cut() won't find it.
void PowerCutIo::keep_names(const std::string& folder) const {
  std::map<std::string, Name> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    auto inode = inode_of(path);
    if (!inode) continue;
    names[it->path().filename().string()] = Name{it->is_directory() && !it->is_symlink(), *inode};
  }
  std::lock_guard lock(mu_);
  names_[folder] = std::move(names);
}

// Must be called without mu_ held, since keep_names and keep_bytes each lock it.
void PowerCutIo::keep_all() const {
  std::vector<std::string> folders{root_}, files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory() && !it->is_symlink()) folders.push_back(it->path().string());
    else if (it->is_regular_file()) files.push_back(it->path().string());
  }
  for (const std::string& f : folders) keep_names(f);
  for (const std::string& f : files) keep_bytes(f);
}

// Works on the file system directly, not through the base or step(), so it can run while the power
// is off. Unless all names are asked for, a file comes back only if its folder's record lists it.
void PowerCutIo::cut(Names which) {
  std::map<std::string, std::map<std::string, Name>> names;
  std::map<std::uint64_t, std::string> bytes;
  {
    // Copies are taken so that the lock isn't held during disk work and so that the all-names case
    // can alter them.
    std::lock_guard lock(mu_);
    names = names_;
    bytes = bytes_;
  }
  if (which == Names::all) {
    // Every name as it is, each file with its flushed bytes and zeros up to its size.
    names.clear();
    std::vector<std::string> folders{root_};
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_directory() && !it->is_symlink()) folders.push_back(it->path().string());
    for (const std::string& folder : folders) {
      std::error_code de;
      for (fs::directory_iterator it(folder, de), end; !de && it != end; it.increment(de)) {
        const std::string path = it->path().string();
        auto inode = inode_of(path);
        if (!inode) continue;
        const bool isFolder = it->is_directory() && !it->is_symlink();
        names[folder][it->path().filename().string()] = Name{isFolder, *inode};
        if (isFolder || it->is_symlink()) continue;
        std::error_code se;
        const auto size = static_cast<std::size_t>(fs::file_size(it->path(), se));
        std::string& b = bytes[*inode];
        // With 4096 bytes flushed and a size of 10000, the file gets those 4096 bytes and 5904
        // zeros. A file never flushed becomes zeros throughout.
        if (!se && b.size() < size) b.resize(size, '\0');
      }
    }
  }
  // The durable tree, from the root down: folder -> its durable names.
  std::vector<std::string> todo{root_};
  while (!todo.empty()) {
    const std::string folder = todo.back();
    todo.pop_back();
    const auto kept = names.find(folder);
    const std::map<std::string, Name> empty;
    // A folder without a record counts as empty, so everything in it is removed.
    const std::map<std::string, Name>& durable = kept == names.end() ? empty : kept->second;
    std::error_code ec;
    // What is there now but not durable goes, with all it holds.
    std::set<std::string> present;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const auto d = durable.find(name);
      const bool isFolder = it->is_directory() && !it->is_symlink();
      // A name that changed between folder and non-folder is removed too, and the loop below
      // recreates it as the durable kind.
      if (d == durable.end() || d->second.folder != isFolder) {
        std::error_code rm;
        fs::remove_all(it->path(), rm);
        continue;
      }
      present.insert(name);
    }
    for (const auto& [name, n] : durable) {
      const std::string path = folder + "/" + name;
      if (n.folder) {
        std::error_code mk;
        fs::create_directory(path, mk);
        // Queued only after it exists, so a parent is always settled before its children.
        todo.push_back(path);
        continue;
      }
      const auto b = bytes.find(n.inode);
      // A durable name whose bytes were never flushed yields an empty file.
      const std::string want = b == bytes.end() ? std::string() : b->second;
      if (present.count(name)) {
        if (fs::is_symlink(fs::symlink_status(path))) continue;
        // An unreadable file compares unequal and is rewritten.
        if (contents_of(path) == want) continue;
        // Its bytes as last flushed, its time kept: the file is the same file on the drive.
        std::error_code te;
        const auto when = fs::last_write_time(path, te);
        write_contents(path, want);
        if (!te) fs::last_write_time(path, when, te);
      } else {
        write_contents(path, want);
      }
    }
  }
  {
    std::lock_guard lock(mu_);
    // Rewritten files may have new inode numbers, so the old records are dropped and keep_all()
    // rebuilds them. steps_ isn't reset and goes on counting.
    names_.clear();
    bytes_.clear();
    offAt_.reset();
  }
  keep_all();
}

Result<std::unique_ptr<FileReader>> PowerCutIo::open_unbuffered(const std::string& p) const {
  if (auto s = live(); !s) return std::unexpected(s.error());
  auto r = base().open_unbuffered(p);
  if (!r) return r;
  return std::unique_ptr<FileReader>(std::make_unique<CutReader>(*this, std::move(*r)));
}

Result<std::unique_ptr<FileWriter>> PowerCutIo::create_new(const std::string& p) const {
  if (auto s = step(); !s) return std::unexpected(s.error());
  auto w = base().create_new(p);
  if (!w) return w;
  // A new file has no flushed bytes, whatever an earlier file of its number had.
  if (auto inode = inode_of(p)) {
    std::lock_guard lock(mu_);
    bytes_.erase(*inode);
  }
  return std::unique_ptr<FileWriter>(std::make_unique<CutWriter>(*this, std::move(*w), p));
}

Status PowerCutIo::flush_file(const std::string& p) const {
  if (auto s = step(); !s) return s;
  auto s = base().flush_file(p);
  if (s) keep_bytes(p);
  return s;
}

Status PowerCutIo::rename_no_replace(const std::string& f, const std::string& t) const {
  if (auto s = step(); !s) return s;
  auto s = base().rename_no_replace(f, t);
  // Only the target folder's names are recorded. After moving a/x to b/x, a cut can bring back a/x
  // beside b/x until folder a is flushed.
  if (s) keep_names(parent_of(t));
  return s;
}

// Records nothing, so a file whose name was durable returns after a cut until its folder is
// flushed.
Status PowerCutIo::remove_file(const std::string& p) const {
  if (auto s = step(); !s) return s;
  return base().remove_file(p);
}

// The new folders aren't durable yet: until the parent's names are recorded, a cut removes them
// with all they hold, even flushed files.
Status PowerCutIo::create_dir_all(const std::string& p) const {
  if (auto s = step(); !s) return s;
  return base().create_dir_all(p);
}

Status PowerCutIo::make_folders_below(const std::string& root, const std::string& rel) const {
  if (auto s = step(); !s) return s;
  return base().make_folders_below(root, rel);
}

Result<std::optional<std::uint64_t>> PowerCutIo::metadata(const std::string& p) const {
  if (auto s = live(); !s) return std::unexpected(s.error());
  return base().metadata(p);
}

Result<std::optional<FileIdentity>> PowerCutIo::identity(const std::string& p) const {
  if (auto s = live(); !s) return std::unexpected(s.error());
  return base().identity(p);
}

Status PowerCutIo::write_atomic(const std::string& p, std::string_view b) const {
  if (auto s = step(); !s) return s;
  auto s = base().write_atomic(p, b);
  if (s) {
    keep_bytes(p);
    keep_names(parent_of(p));
  }
  return s;
}

// Leaves the records alone, so a cut can put the target's earlier durable contents back.
Status PowerCutIo::replace_unflushed(const std::string& f, const std::string& t) const {
  if (auto s = step(); !s) return s;
  return base().replace_unflushed(f, t);
}

Result<std::string> PowerCutIo::read_all(const std::string& p) const {
  if (auto s = live(); !s) return std::unexpected(s.error());
  return base().read_all(p);
}

Result<std::string> PowerCutIo::read_tail(const std::string& p, std::size_t n) const {
  if (auto s = live(); !s) return std::unexpected(s.error());
  return base().read_tail(p, n);
}

Status PowerCutIo::append_sync(const std::string& p, std::string_view b) const {
  if (auto s = step(); !s) return s;
  // Must be asked before the append, which may create the file. Only a newly created file has its
  // folder's names recorded; appending to an existing one makes just its bytes durable.
  const bool existed = inode_of(p).has_value();
  auto s = base().append_sync(p, b);
  if (s) {
    keep_bytes(p);
    if (!existed) keep_names(parent_of(p));
  }
  return s;
}

Result<std::vector<std::string>> PowerCutIo::read_dir(const std::string& p) const {
  if (auto s = live(); !s) return std::unexpected(s.error());
  return base().read_dir(p);
}

Result<std::vector<Entry>> PowerCutIo::list_folder(const std::string& root) const {
  if (auto s = live(); !s) return std::unexpected(s.error());
  return base().list_folder(root);
}

// Returns null until offer_drive_flush() has been called, so callers must be ready to flush files
// and folders one by one.
std::unique_ptr<DriveFlush> PowerCutIo::drive_flush(const std::string&) const {
  std::lock_guard lock(mu_);
  if (!wholeFlush_) return nullptr;
  return std::make_unique<CutDriveFlush>(*this);
}

Status PowerCutIo::flush_folder(const std::string& p) const {
  if (auto s = step(); !s) return s;
  auto s = base().flush_folder(p);
  if (s) keep_names(p);
  return s;
}

}  // namespace mk
