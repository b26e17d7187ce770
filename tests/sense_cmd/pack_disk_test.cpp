// The model-pack download onto a disk that fills up (a small tmpfs mounted on the models folder,
// root only): the user must read that the disk is full, and no part of a download may stay
// behind to keep it full.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/http_fake.h"
#include "platform/process.h"
#include "sense/pack.h"
#include "sense_cmd/pack_commands.h"
#include "sense_cmd/sense_state.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {

namespace fs = std::filesystem;

std::string digest_of(const std::string& bytes) {
  test::TempDir d;
  test::write_file(d / "f", bytes);
  return *sense::file_sha256(d / "f");
}

// A 64 KiB tmpfs on `at` while it lives; why() says why there is none.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0)
      why_ = std::string("a small tmpfs can't be mounted here (root only): ") + std::strerror(errno);
  }
  ~SmallDisk() {
    if (why_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  std::string why_;
};

std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  return out;
}

TEST(PackDisk, AFullDiskIsNamedAndNoPartOfTheDownloadStays) {
  test::TempHome home;
  test::HttpFake fake;
  test::TestHost host;
  ::unsetenv("MAVIKORD_URL_MODELS");
  const fs::path models = home.app_data() / "models";
  SmallDisk disk(models);
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  const std::string full = "Couldn't save the download: the disk holding " + models.string() +
                           " is full. Free up some space and try again.";

  // The pack is the one item `file`, served from `path` as `body`; the install must fail full.
  auto install_fails_full = [&](sense::PackItem item, const std::string& path, const std::string& body) {
    sense_state(host.services()).pack = {std::move(item)};
    fake.on(path, [body](const test::SeenRequest&) {
      return test::FakeAnswer{.status = 200, .body = body, .content_type = "application/octet-stream"};
    });
    auto answer = host.call("sense_install");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), full);
    EXPECT_EQ(files_in(models), std::vector<std::string>{}) << "a part of the download stayed on the full disk";
  };

  // A plain file larger than the disk: the write that doesn't fit ends it.
  const std::string big(200'000, 'a');
  install_fails_full({"alpha.onnx", fake.url() + "/files/alpha.onnx", "", digest_of(big), big.size()}, "/files/alpha.onnx", big);

  // An archive that fits, whose library doesn't when it is unpacked: the archive goes too.
  test::TempDir d;
  const std::string lib(300'000, 'l');
  test::write_file(d / "lib", lib);
  auto packed = run_process({"python3", "-c",
                             "import sys, tarfile\n"
                             "with tarfile.open(sys.argv[1] + '/a.tgz', 'w:gz') as t: t.add(sys.argv[1] + '/lib', arcname='rt/lib.so')\n",
                             d.str()});
  ASSERT_TRUE(packed && packed->succeeded());
  const std::string archive = test::read_file(d / "a.tgz");
  ASSERT_LT(archive.size(), 16'000u);
  install_fails_full({"onnxruntime/libonnxruntime.so.1", fake.url() + "/files/rt.tgz", "rt/lib.so", digest_of(lib), archive.size()},
                     "/files/rt.tgz", archive);
}

}  // namespace
}  // namespace mk
