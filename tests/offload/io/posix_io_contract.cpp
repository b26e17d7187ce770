// The Io contract held against the Linux Io, in private folders of the test's own.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include "io_contract.h"
#include "offload/io/posix_io.h"
#include "support/temp_dir.h"

namespace mk::contract {
namespace {
namespace fs = std::filesystem;

// Each test's folder lives as long as the test; TempDir removes it with whatever it holds.
std::map<std::string, std::unique_ptr<test::TempDir>>& folders() {
  static std::map<std::string, std::unique_ptr<test::TempDir>> live;
  return live;
}

}  // namespace

const IoUnderTest& io_under_test() {
  static const IoUnderTest posix{
      .io = &posix_io(),
      .separator = '/',
      .make_folder =
          [] {
            auto dir = std::make_unique<test::TempDir>();
            std::string path = dir->str();
            folders()[path] = std::move(dir);
            return path;
          },
      .remove_folder = [](const std::string& path) { folders().erase(path); },
      .make_read_only = [](const std::string& path) { fs::permissions(path, fs::perms::owner_read | fs::perms::group_read); },
      .write_at_end_elsewhere =
          [](const std::string& path, const std::string& bytes) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_GE(::lseek(fd, 0, SEEK_END), 0);
            ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            ::close(fd);
          },
      .make_folder_link =
          [](const std::string& link, const std::string& target) {
            std::error_code ec;
            fs::create_directory_symlink(target, link, ec);
            return !ec;
          },
  };
  return posix;
}

}  // namespace mk::contract
