/*
 * Creates the develop folder, names the files in it and deletes the ones no longer needed. The
 * clean-ups keep no list: they recognise files by reading the names back, so the name formats and
 * the prefix checks have to change together. Each process counts from 0, and the process number in
 * a render's name keeps the renders of two processes apart. Stale renders are removed once, before
 * develop_folder first hands out the folder.
 */
#include "photos/develop_files.h"

#include <atomic>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "base/fnv_hash.h"
#include "common/text.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/sys_error.h"

namespace mk {
namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> render_counter{0};

// The names of the folder's entries as text; a folder that can't be listed gives none.
template <class F>
void for_each_entry(const fs::path& folder, F&& fn) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    // The text may differ from the real name when that isn't UTF-8, so it serves for matching
    // while the path is what gets deleted.
    fn(it->path(), lossy_utf8(it->path().filename().native()));
  }
}

// One or more ASCII digits, optionally after one "+", fitting 64 bits.
std::optional<std::uint64_t> unsigned_number(std::string_view s) {
  // from_chars takes no "+", so one is removed here; a second one fails the digit check.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number beyond 64 bits, such as 18446744073709551616, gives no value instead of a wrapped
  // one.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The process number of a render name "r<digits>-…", when it has one.
std::optional<pid_t> render_pid(std::string_view name) {
  auto dash = name.find('-');
  // In "r812-5.jpg" the dash is at 4 and the digits are "812"; a dash at 1, as in "r-5.jpg",
  // leaves no digits.
  if (dash == std::string_view::npos || dash < 2) return std::nullopt;
  std::string_view digits = name.substr(1, dash - 1);
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  pid_t pid = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

bool process_runs_this_program(pid_t pid) {
  // Looked up once and kept. If it can't be found, no process counts as running this program.
  static const auto self = program_of_process(::getpid());
  if (!self) return false;
  auto other = program_of_process(pid);
  return other && *other == *self;
}

void remove_stale_renders(const fs::path& folder, pid_t own_pid, const RunsThisProgram& runs_this_program) {
  // The dash belongs to the prefix: without it, process 12 would take "r123-4.jpg" for its own.
  const std::string own_prefix = fmt::format("r{}-", own_pid);
  for_each_entry(folder, [&](const fs::path& path, const std::string& name) {
    if (name.size() < 4 || name[0] != 'r' || !name.ends_with(".jpg") || name.find('-') == std::string::npos) return;
    if (name.starts_with(own_prefix)) return;
    // A name without a usable process number can't be spared here and goes on to deletion.
    if (auto pid = render_pid(name); pid && runs_this_program && runs_this_program(*pid)) return;
    std::error_code ec;
    // symlink_status looks at a link itself, so a link to a folder is removed as a link. Real
    // folders are skipped, since remove would delete an empty one.
    if (!fs::is_directory(fs::symlink_status(path, ec))) fs::remove(path, ec);
  });
}

std::once_flag& stale_render_cleanup_flag() {
  static std::once_flag flag;
  return flag;
}

Result<fs::path> develop_folder(std::once_flag& once, pid_t own_pid) {
  auto base = local_data_dir();
  if (!base) return fail("unknown path");
  fs::path folder = *base / "develop";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  // Reached only once the folder exists, so a call that failed above leaves the flag unused and a
  // later call still cleans up.
  std::call_once(once, [&] { remove_stale_renders(folder, own_pid); });
  return folder;
}

std::uint64_t next_render_number() { return render_counter.fetch_add(1); }

std::string render_file_name(pid_t pid, std::uint64_t n) { return fmt::format("r{}-{}.jpg", pid, n); }

std::string thumbnail_key(std::string_view path) {
  const std::uint64_t h = fnv1a_64(path);
  // Padded to 16 digits, so the prefix of one key never matches the thumbnails of another.
  return fmt::format("{:016x}", h);
}

std::string thumbnail_file_name(std::string_view key, std::uint64_t n) { return fmt::format("t-{}-{}.jpg", key, n); }

void remove_old_renders(const fs::path& folder, pid_t pid, std::uint64_t n) {
  // Also keeps the unsigned n - 6 below from wrapping round to a huge limit.
  if (n < 6) return;
  const std::string prefix = fmt::format("r{}-", pid);
  for_each_entry(folder, [&](const fs::path& path, const std::string& name) {
    if (!name.starts_with(prefix) || name.size() < prefix.size() + 4 || !name.ends_with(".jpg")) return;
    auto number = unsigned_number(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4));
    // With n = 10 the limit is 4: renders 0 to 4 go, 5 to 9 stay beside the new one.
    if (!number || *number > n - 6) return;
    std::error_code ec;
    fs::remove(path, ec);
  });
}

void remove_old_thumbnails(const fs::path& folder, std::string_view key, const fs::path& keep) {
  const std::string prefix = fmt::format("t-{}-", key);
  for_each_entry(folder, [&](const fs::path& path, const std::string& name) {
    // The comparison is by path text, so keep has to be built from the same folder value that is
    // listed here.
    if (!name.starts_with(prefix) || path == keep) return;
    std::error_code ec;
    fs::remove(path, ec);
  });
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

}  // namespace mk
