// The volume of an indexed file on this computer's real mounts: a loop-mounted ext4 drive,
// "/" and a removable drive's folder with nothing mounted there (root only, for the mount).
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include "library_fixture.h"
#include "platform/process.h"

namespace mk::test {
namespace {

namespace fs = std::filesystem;

bool run(const std::vector<std::string>& argv) {
  auto r = run_process(argv, {.time_limit = std::chrono::seconds(60)});
  return r && r->succeeded();
}

TEST_F(LibraryTest, VolumesOfRealMounts) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a loop image";
  TempDir dir;
  fs::path image = dir / "drive.img";
  fs::path point = dir / "T7";
  fs::create_directories(point);
  { std::ofstream(image).close(); }
  fs::resize_file(image, 16u << 20);
  if (!run({"mkfs.ext4", "-q", "-L", "T7", image.string()})) GTEST_SKIP() << "mkfs.ext4 failed";
  if (!run({"mount", "-o", "loop", image.string(), point.string()})) GTEST_SKIP() << "this kernel can't mount ext4 loop images";
  struct Unmount {
    std::string at;
    ~Unmount() { (void)::umount2(at.c_str(), MNT_DETACH); }
  } unmount{point.string()};

  nlohmann::json files = {file_record("a.jpg", {{"path", (point / "DCIM" / "a.jpg").string()}}),
                          file_record("b.jpg", {{"path", "/usr/share/b.jpg"}}),
                          file_record("c.jpg", {{"path", "/media/nobody-here/CARD/DCIM/c.jpg"}})};
  ASSERT_TRUE(index(job_record("/jobs/a.job", "A", "", files)));
  EXPECT_EQ(column("SELECT volume FROM files ORDER BY file_name"),
            (std::vector<std::string>{point.string(), "This computer", "/media/nobody-here/CARD"}));
}

}  // namespace
}  // namespace mk::test
