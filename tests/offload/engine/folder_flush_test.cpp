// A new name survives a power cut only once its folder is on the drive. These tests watch the
// program's flushes at the system call: every folder that receives copies is flushed holding
// their new names, and before the journal calls any of them verified.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "offload/engine/run_offload.h"
#include "offload/io/posix_io.h"
#include "offload/journal.h"
#include "offload/paths.h"
#include "engine_kit.h"
#include "support/temp_dir.h"

namespace {

// One flush as the system saw it: the file or folder, its size then, and a folder's names then.
struct Flush {
  std::string path;
  bool folder = false;
  off_t size = 0;
  std::set<std::string> names;
};

std::mutex flushes_mu;
std::atomic<bool> watching{false};
std::vector<Flush> flushes;

std::string path_of(int fd) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Notes every flush from its making to its end, forgetting those before.
struct Watch {
  Watch() {
    std::lock_guard lock(flushes_mu);
    flushes.clear();
    watching = true;
  }
  ~Watch() { watching = false; }
};

}  // namespace

// This program's own definition takes the place of the C library's for every caller in it; it
// notes the flush and makes the real one.
extern "C" int fsync(int fd) {
  if (watching.load()) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      Flush f{path_of(fd), S_ISDIR(st.st_mode), st.st_size, {}};
      if (f.folder) {
        if (DIR* d = ::opendir(f.path.c_str())) {
          while (dirent* e = ::readdir(d)) f.names.insert(e->d_name);
          ::closedir(d);
        }
      }
      std::lock_guard lock(flushes_mu);
      flushes.push_back(std::move(f));
    }
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace mk {
namespace {
namespace fs = std::filesystem;

std::string real(const std::string& p) { return fs::canonical(p).string(); }

// The first flush of `folder` that held `name`, as an index into the watched flushes.
std::optional<std::size_t> folder_flushed_with(const std::string& folder, const std::string& name) {
  for (std::size_t i = 0; i < flushes.size(); ++i) {
    if (flushes[i].folder && flushes[i].path == folder && flushes[i].names.count(name)) return i;
  }
  return std::nullopt;
}

TEST(FolderFlush, ABatchOfRenamesFlushesEachFolderHoldingItsNewNames) {
  test::TempDir dir;
  for (const char* f : {"a", "b"}) fs::create_directories(dir / f);
  std::vector<Io::Move> moves;
  for (const char* rel : {"a/1", "a/2", "b/3"}) {
    test::write_file(dir / (std::string(rel) + ".part"), rel);
    moves.push_back({(dir / (std::string(rel) + ".part")).string(), (dir / rel).string()});
  }
  std::vector<Status> moved;
  {
    Watch watch;
    moved = posix_io().rename_all_no_replace(moves);
  }
  ASSERT_EQ(moved.size(), 3u);
  for (const auto& m : moved) EXPECT_TRUE(m);
  const std::string a = real((dir / "a").string()), b = real((dir / "b").string());
  EXPECT_TRUE(folder_flushed_with(a, "1") && folder_flushed_with(a, "2")) << "folder a not flushed with its names";
  EXPECT_TRUE(folder_flushed_with(b, "3")) << "folder b not flushed with its name";
}

// Through a whole offload: the journal's "verified" line of each copy reaches the drive only
// after the copy's folder was flushed with its name in it.
TEST(FolderFlush, EveryCopyIsNamedOnTheDriveBeforeTheJournalCallsItVerified) {
  test::Rig rig({{"DCIM/A001.MOV", test::bytes_of(150 * 1024, 1)},
                 {"DCIM/A002.MOV", test::bytes_of(40 * 1024, 2)},
                 {"top.wav", test::bytes_of(30 * 1024, 3)},
                 {"DCIM/B/C001.JPG", test::bytes_of(20 * 1024, 4)}},
                2);
  std::atomic<bool> cancel{false};
  Result<Outcome> r = fail("not run");
  {
    Watch watch;
    r = run_offload(posix_io(), rig.plan, rig.tuning, [](const EngineProgress&) {}, cancel);
  }
  ASSERT_TRUE(r) << r.error();
  test::expect_all_copied(rig, *r);
  const std::string journal = real(rig.plan.journal);
  const std::string text = test::read_file(journal);
  std::size_t lineEnd = 0, checked = 0;
  for (std::size_t start = 0; start < text.size(); start = lineEnd) {
    lineEnd = text.find('\n', start) + 1;
    auto rec = parse_journal_line(std::string_view(text).substr(start, lineEnd - start - 1));
    auto* v = rec ? std::get_if<Record::Verified>(&rec->v) : nullptr;
    if (!v) continue;
    const std::string target = real(join_path(rig.dests[v->dest], v->rel));
    const auto named = folder_flushed_with(fs::path(target).parent_path().string(), fs::path(target).filename().string());
    std::optional<std::size_t> journalled;
    for (std::size_t i = 0; i < flushes.size() && !journalled; ++i) {
      if (!flushes[i].folder && flushes[i].path == journal && static_cast<std::size_t>(flushes[i].size) >= lineEnd) journalled = i;
    }
    ASSERT_TRUE(journalled) << v->rel;
    EXPECT_TRUE(named && *named < *journalled) << v->rel << " on " << v->dest << ": its folder wasn't flushed with its name first";
    ++checked;
  }
  EXPECT_EQ(checked, 8u);
}

}  // namespace
}  // namespace mk
