// Where a transcription reads a clip's sound: the order of attempts over a small card, with
// the stand-in raw clip helper and art-cmd, real ffprobe on a real MXF, and no work folder
// left behind by a failed attempt or once the caller has deleted its temporary item.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>

#include "clips/sound_source.h"
#include "support/temp_dir.h"

namespace mk {
namespace {
namespace fs = std::filesystem;

// The card is built once for the suite and shared by its tests, while each test gets a TMPDIR of
// its own. That split lets leftovers() count only the work folders made by the running test.
class ClipSoundSource : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    fs::path c = dir_->path() / "card";
    for (const char* d : {"red", "red2", "mxf", "dng", "empty", "A003C001", "crm"}) fs::create_directories(c / d);
    // These files hold plain text, so they matter only by name and place. The real ffprobe can
    // find no codec in mxf/unknown.mxf, which is what separates it from named.mxf below.
    for (const char* f : {"red/A001_C001_001.R3D", "red2/B001_C001_001.R3D", "mxf/unknown.mxf", "dng/f_000001.dng",
                          "A003C001/A003C001.0000001.ari", "crm/A001C002.CRM", "clip.mp4"})
      test::write_file(c / f, "not a playable clip");
    // The two dng sounds differ in case on purpose: A002.WAV is the expected pick, since 'A' sorts
    // before 'a' in byte order. An order that ignored case would put a001.wav first.
    for (const char* f : {"red/A001_C001_Proxy.mov", "mxf/unknown_Proxy.mov", "crm/A001C002_Proxy.mov", "dng/a001.wav",
                          "dng/A002.WAV"})
      test::write_file(c / f, "proxy or sound");
    std::string ff = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x36:duration=1 -c:v mpeg2video '" +
                     (c / "mxf" / "named.mxf").string() + "' && ffmpeg -v error -y -f lavfi -i sine=duration=1 '" +
                     (dir_->path() / "art.wav").string() + "'";
    ASSERT_EQ(std::system(ff.c_str()), 0) << "ffmpeg could not make the fixtures";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // TMPDIR has to point at the new folder before clip_sound_source runs, because leftovers() looks
  // nowhere else. The counter gives tmp-1, tmp-2 and so on, so that tests sharing dir_ do not
  // share work folders.
  void SetUp() override {
    tmp_ = dir_->path() / ("tmp-" + std::to_string(++runs_));
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::setenv("FAKE_ARTCMD_JSON", (dir_->path() / "art.wav").c_str(), 1);
  }
  void TearDown() override {
    for (const char* v : {"TMPDIR", "FAKE_ARTCMD_JSON", "FAKE_ARTCMD_MODE", "FAKE_RAWCLIP_MODE"}) ::unsetenv(v);
  }
  static std::string at(const std::string& rel) { return (dir_->path() / "card" / rel).string(); }
  // Work folders in the private temporary folder.
  std::size_t leftovers() const {
    auto d = tmp_ / ("mavikord-" + std::to_string(::geteuid()));
    std::error_code ec;
    // A missing per-user folder counts as zero, because a call that makes no work folder may not
    // create it. Without this check directory_iterator would throw.
    if (!fs::exists(d, ec)) return 0;
    return std::distance(fs::directory_iterator(d), fs::directory_iterator());
  }

  static test::TempDir* dir_;
  static int runs_;
  fs::path tmp_;
};
test::TempDir* ClipSoundSource::dir_ = nullptr;
int ClipSoundSource::runs_ = 0;

// The lambda keeps its own copy of the path, so the lookup stays valid after the temporary
// argument is gone.
std::function<std::optional<fs::path>()> found(const fs::path& p) {
  return [p] { return std::optional<fs::path>(p); };
}
std::optional<fs::path> none() { return std::nullopt; }

TEST_F(ClipSoundSource, AttemptsRunInOrder) {
  struct Case {
    const char* clip;
    const char* helper;  // stand-in mode, nullptr when missing
    const char* art;     // stand-in mode, nullptr when missing
    bool ffprobe;
    const char* want;    // relative to the card; "rawsound"/"arrisound" for an export
  };
  // The R3D rows go down step by step: a working helper gives an export, a failing, hanging or
  // missing one gives the proxy, and red2, which has no proxy, ends at the clip itself. The CRM
  // row expects its proxy although the helper would work. For MXF, art-cmd is expected only when
  // ffprobe ran and named no codec; without ffprobe the clip is returned even though a proxy lies
  // beside it. A folder with nothing usable comes back as itself.
  const Case cases[] = {
      {"red/A001_C001_001.R3D", "audio", "ok", true, "rawsound"},
      {"red/A001_C001_001.R3D", "error", "ok", true, "red/A001_C001_Proxy.mov"},
      {"red/A001_C001_001.R3D", "hang", "ok", true, "red/A001_C001_Proxy.mov"},
      {"red/A001_C001_001.R3D", nullptr, "ok", true, "red/A001_C001_Proxy.mov"},
      {"red2/B001_C001_001.R3D", "silent", "ok", true, "red2/B001_C001_001.R3D"},
      {"crm/A001C002.CRM", "audio", "ok", true, "crm/A001C002_Proxy.mov"},
      {"mxf/named.mxf", "audio", "ok", true, "mxf/named.mxf"},
      {"mxf/unknown.mxf", "audio", "ok", true, "arrisound"},
      {"mxf/unknown.mxf", "audio", "fail", true, "mxf/unknown_Proxy.mov"},
      {"mxf/unknown.mxf", "audio", "nothing", true, "mxf/unknown_Proxy.mov"},
      {"mxf/unknown.mxf", "audio", "ok", false, "mxf/unknown.mxf"},
      {"dng", "audio", "ok", true, "dng/A002.WAV"},
      {"empty", "audio", "ok", true, "empty"},
      {"A003C001", "audio", "ok", true, "arrisound"},
      {"A003C001", "audio", nullptr, true, "A003C001"},
      {"A003C001", "audio", "hang", true, "A003C001"},
      {"clip.mp4", "audio", "ok", true, "clip.mp4"},
  };
  for (const Case& c : cases) {
    // A null mode is printed as "-", since a null char pointer must not be appended to a
    // std::string.
    std::string label = std::string(c.clip) + " helper " + (c.helper ? c.helper : "-") + " art " + (c.art ? c.art : "-");
    SoundSourceTools tools;
    tools.rawclip_helper = c.helper ? found(fs::path(FAKES_DIR) / "rawclip") : none;
    tools.art_cmd = c.art ? found(fs::path(FAKES_DIR) / "art-cmd") : none;
    // This path is fixed, while the set-up finds ffmpeg through PATH.
    tools.ffprobe = c.ffprobe ? found("/usr/bin/ffprobe") : none;
    // Short only where a stand-in hangs: a python start on a busy machine can take seconds.
    const bool hangs = (c.helper && std::string_view(c.helper) == "hang") || (c.art && std::string_view(c.art) == "hang");
    tools.time_limit = hangs ? std::chrono::seconds(2) : std::chrono::seconds(30);
    if (c.helper) ::setenv("FAKE_RAWCLIP_MODE", c.helper, 1);
    if (c.art) ::setenv("FAKE_ARTCMD_MODE", c.art, 1);
    SoundSource s = clip_sound_source(at(c.clip), 2700, tools);
    std::string want = c.want;
    if (want == "rawsound" || want == "arrisound") {
      // This must be an ASSERT: the lines below dereference s.temporary.
      ASSERT_TRUE(s.temporary) << label;
      EXPECT_EQ(s.path.parent_path(), *s.temporary) << label;
      EXPECT_TRUE(s.temporary->filename().string().starts_with("mavikord-" + want + "-")) << label;
      EXPECT_TRUE(fs::is_regular_file(s.path)) << label;
      // Exactly one folder means that the export's own folder is there and no failed attempt left
      // another beside it.
      EXPECT_EQ(leftovers(), 1u) << label;
      delete_sound_temporary(*s.temporary);
    } else {
      EXPECT_EQ(s.path, fs::path(at(want))) << label;
      EXPECT_FALSE(s.temporary) << label;
    }
    // The rows share tmp_, so this check runs after each of them; a folder left behind is then
    // reported under the row that made it.
    EXPECT_EQ(leftovers(), 0u) << label;
  }
}

TEST_F(ClipSoundSource, HelperGetsTheStretchAndTwoCallsGetTwoItems) {
  // The log sits directly in tmp_, outside the per-user folder, so leftovers() does not count it.
  fs::path log = tmp_ / "helper.log";
  ::setenv("FAKE_RAWCLIP_MODE", "audio", 1);
  ::setenv("FAKE_RAWCLIP_LOG", log.c_str(), 1);
  SoundSourceTools tools;
  tools.rawclip_helper = found(fs::path(FAKES_DIR) / "rawclip");
  SoundSource a = clip_sound_source(at("red/A001_C001_001.R3D"), 2700, tools);
  SoundSource b = clip_sound_source(at("red/A001_C001_001.R3D"), 12.5, tools);
  ::unsetenv("FAKE_RAWCLIP_LOG");
  ASSERT_TRUE(a.temporary && b.temporary);
  EXPECT_NE(*a.temporary, *b.temporary);
  EXPECT_EQ(test::read_file(log), "audio\n" + at("red/A001_C001_001.R3D") + "\n" + a.path.string() + "\n2700\n--\n" +
                                      "audio\n" + at("red/A001_C001_001.R3D") + "\n" + b.path.string() + "\n12.5\n--\n");
  // The work folder must be mode 0700, open to its owner alone. The mask with perms::all leaves
  // special bits such as setgid out of the comparison.
  EXPECT_EQ(fs::status(*a.temporary).permissions() & fs::perms::all, fs::perms::owner_all);
  // Deleting the first item must not touch the second. The second is then removed in two steps,
  // file and folder, because delete_sound_temporary has to accept either kind of path.
  delete_sound_temporary(*a.temporary);
  EXPECT_TRUE(fs::exists(b.path));
  delete_sound_temporary(b.path);  // a file by itself
  EXPECT_FALSE(fs::exists(b.path));
  delete_sound_temporary(*b.temporary);
  EXPECT_EQ(leftovers(), 0u);
}

// The limit is 120 seconds plus the stretch plus one second per 20 MiB of clip: 40 GiB is 40960
// MiB, which gives 2048 seconds. A negative or infinite stretch adds nothing; converting infinity
// to a whole number of seconds would be undefined.
TEST(SoundExportLimit, GrowsWithTheStretchAndTheClip) {
  using std::chrono::seconds;
  struct Case {
    std::uintmax_t bytes;
    double stretch;
    seconds want;
  };
  for (const Case& c : {Case{0, 0, seconds(120)}, Case{0, 2700, seconds(2820)},
                        Case{std::uintmax_t{40} << 30, 60, seconds(120 + 60 + 2048)}, Case{0, -5, seconds(120)},
                        Case{0, std::numeric_limits<double>::infinity(), seconds(120)}}) {
    EXPECT_EQ(sound_export_time_limit(c.bytes, c.stretch), c.want) << c.bytes << " " << c.stretch;
  }
}

}  // namespace
}  // namespace mk
