#include "common/atomic_write.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "common/app_files.h"
#include "platform/sys_error.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using mk::test::read_file;
using mk::test::TempDir;
using mk::test::write_file;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct RenameHookReset {
  ~RenameHookReset() { mk::detail::set_rename_for_tests(nullptr); }
};

}  // namespace

TEST(AtomicWrite, CreatesMissingFoldersAndReplacesWhole) {
  TempDir dir;
  fs::path target = dir / "a/b/c/doc.json";
  ASSERT_TRUE(mk::write_file_locked(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  ASSERT_TRUE(mk::write_file_locked(target, "second, longer"));
  EXPECT_EQ(read_file(target), "second, longer");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"doc.json"});
}

// A document given in pieces is written as their concatenation, however many pieces there
// are (more than one system call takes) and wherever empty ones fall.
TEST(AtomicWrite, PiecesAreWrittenInOrder) {
  TempDir dir;
  std::vector<std::string> owned;
  std::string expected;
  for (int k = 0; k < 5000; ++k) {
    owned.push_back(k % 7 == 0 ? std::string() : std::string(static_cast<size_t>(k % 13), static_cast<char>('a' + k % 26)));
    expected += owned.back();
  }
  owned.push_back(std::string(3 << 20, 'z'));
  expected += owned.back();
  std::vector<std::string_view> parts(owned.begin(), owned.end());
  ASSERT_TRUE(mk::write_file_locked((dir / "doc").string(), std::span<const std::string_view>(parts)));
  EXPECT_EQ(read_file(dir / "doc"), expected);
  ASSERT_TRUE(mk::write_file_locked((dir / "doc").string(), std::span<const std::string_view>()));
  EXPECT_EQ(read_file(dir / "doc"), "");
}

TEST(AtomicWrite, TemporaryNameCarriesProcessId) {
  EXPECT_EQ(mk::atomic_temp_path("/x/prefs.json"), "/x/.prefs.json.tmp-" + std::to_string(getpid()));
}

TEST(AtomicWrite, BareRootIsBadPath) {
  auto r = mk::write_file_locked("/", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Bad path");
  EXPECT_EQ(r.error().kind, mk::Kind::badPath);
}

TEST(AtomicWrite, UncreatableFolderNamesIt) {
  TempDir dir;
  write_file(dir / "file", "x");
  auto r = mk::write_file_locked((dir / "file/sub/doc.json").string(), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Couldn't create " + (dir / "file/sub").string() + ": ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("(os error "), std::string::npos);
  EXPECT_EQ(r.error().code, ENOTDIR);
}

TEST(AtomicWrite, RenameRetriesAccessDeniedFiveTimes) {
  TempDir dir;
  RenameHookReset reset;
  fs::path target = dir / "doc.json";
  write_file(target, "old");
  for (int denials : {5, 6}) {
    int calls = 0;
    mk::detail::set_rename_for_tests([&](const char* from, const char* to) {
      if (++calls <= denials) return EACCES;
      return std::rename(from, to) == 0 ? 0 : errno;
    });
    auto r = mk::write_file_locked(target, "new");
    if (denials == 5) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(calls, 6);
      EXPECT_EQ(read_file(target), "new");
      write_file(target, "old");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(calls, 6);
      EXPECT_EQ(r.error(), "Couldn't save " + target.string() + ": Permission denied (os error 13)");
      EXPECT_EQ(read_file(target), "old");
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.json"});
  }
}

TEST(AtomicWrite, OtherRenameFailureIsNotRetried) {
  TempDir dir;
  RenameHookReset reset;
  int calls = 0;
  mk::detail::set_rename_for_tests([&](const char*, const char*) { ++calls; return ENOSPC; });
  auto r = mk::write_file_locked(dir / "doc.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(AtomicWrite, FailedCreateLeavesOldFile) {
  TempDir dir;
  fs::path target = dir / "doc.json";
  write_file(target, "old");
  // A folder in the temporary file's place makes the create fail, for root too.
  fs::create_directory(mk::atomic_temp_path(target.string()));
  auto r = mk::write_file_locked(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Couldn't save " + target.string() + ": ", 0), 0u) << r.error();
  EXPECT_EQ(read_file(target), "old");
}

// A writer killed at any moment leaves the old or the new file, never a mix; the next write
// removes what the killed one left.
TEST(AtomicWrite, SurvivesSigkillAtRandomMoments) {
  TempDir dir;
  fs::path target = dir / "doc.bin";
  ASSERT_TRUE(mk::write_file_locked(target, std::string(300000, 'a')));
  std::mt19937 rng(42);
  for (int round = 0; round < 40; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(ATOMIC_WRITER_CHILD, ATOMIC_WRITER_CHILD, target.c_str(), nullptr);
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 20000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string now = read_file(target);
    ASSERT_TRUE(now == std::string(300000, 'a') || now == std::string(200000, 'b')) << "round " << round << ": " << now.size() << " bytes";
  }
  ASSERT_TRUE(mk::write_file_locked(target, "last"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.bin"});
}

TEST(AtomicWrite, EightThreadsWritingAppFilesLoseNothing) {
  mk::test::TempHome home;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(mk::save_app_file("file-" + std::to_string(t) + "-" + std::to_string(i) + ".json", std::to_string(t * 1000 + i)));
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 50; ++i) {
      auto r = mk::load_app_file("file-" + std::to_string(t) + "-" + std::to_string(i) + ".json");
      ASSERT_TRUE(r && *r);
      EXPECT_EQ(**r, std::to_string(t * 1000 + i));
    }
  EXPECT_EQ(names_in(home.app_data()).size(), 400u);
}

// Saves of one file at once, from threads of this program and from two other programs: every
// save completes, and the file ends as one whole version, never a mix of two.
TEST(AtomicWrite, SavesOfOneFileAtOnceEachCompleteAndLeaveOneWholeVersion) {
  TempDir dir;
  const fs::path target = dir / "queue.json";
  std::vector<std::string> versions = {std::string(300000, 'a'), std::string(200000, 'b')};
  for (int t = 0; t < 4; ++t) versions.push_back(std::string(100000 + 37000 * t, static_cast<char>('c' + t)));
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(ATOMIC_WRITER_CHILD, ATOMIC_WRITER_CHILD, target.c_str(), "40", nullptr);
      _exit(127);
    }
    children.push_back(pid);
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i)
        if (!mk::write_file_locked(target, versions[2 + static_cast<std::size_t>(t)])) ++failures;
    });
  for (auto& th : threads) th.join();
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another program's save failed";
  }
  EXPECT_EQ(failures.load(), 0);
  const std::string now = read_file(target);
  EXPECT_NE(std::find(versions.begin(), versions.end(), now), versions.end()) << now.size() << " bytes, not one version";
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"queue.json"});
}

// A flush that fails before the rename: the old file stays and the sentence names the save.
TEST(AtomicWrite, AFailedFlushBeforeTheRenameKeepsTheOldFile) {
  TempDir dir;
  const fs::path target = dir / "doc.json";
  write_file(target, "old");
  struct FsyncHookReset {
    ~FsyncHookReset() { mk::detail::set_fsync_for_tests(nullptr); }
  } reset;
  int flushes = 0;
  mk::detail::set_fsync_for_tests([&](int) { ++flushes; return EIO; });
  auto r = mk::write_file_locked(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(r.error(), "Couldn't save " + target.string() + ": " + mk::os_error_text(EIO));
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.json"});
}
