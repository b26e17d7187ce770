// The Windows build of the helper, run under Wine: wide arguments and paths, CR LF answers,
// and the decoder library found beside the program.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the Windows program under Wine and compares its exit code, its exact output and the files
// it leaves. The fixture copies the program and the decoder library side by side into a fresh
// folder whose name has a space and a non-ASCII letter, so program start and library search go
// through such a path in each test. Its run method builds the command line and environment and
// turns the result into this struct, where code -1 with a text in err can also mean that the
// process could not be run. Paths given to the program must first pass through windows_path.
struct WineRun {
  int code = -1;
  std::string out, err;
};

// The Windows form of a path of this machine, as Wine's Z: drive shows it.
std::string windows_path(const fs::path& p) {
  // For example, /tmp/a/b.R3D becomes Z:\tmp\a\b.R3D.
  std::string s = "Z:" + p.string();
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

class RawclipWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(program_dir_);
    fs::copy_file(MAVIKORD_RAWCLIP_WINDOWS_EXE, program_dir_ / "mavikord-rawclip.exe");
    fs::copy_file(MAVIKORD_R3D_STANDIN_DLL, program_dir_ / "mavikord-r3d-decoder.dll");
  }

  // The arguments follow the runner, the Wine prefix and the program path. A caller may set
  // MAVIKORD_RAWCLIP_LIBS here although it is also in the removal list below; the empty-folder
  // check relies on the added value reaching the program.
  WineRun run(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env = {}) {
    std::vector<std::string> argv = {MAVIKORD_WINE_RUNNER, MAVIKORD_WINE_PREFIX,
                                     (program_dir_ / "mavikord-rawclip.exe").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions o;
    o.time_limit = 300s;
    // A UTF-8 locale is needed for Wine to read the non-ASCII arguments and paths correctly.
    o.extra_env = {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
    for (auto& e : env) o.extra_env.push_back(std::move(e));
    // Variables inherited from the developer's shell could otherwise choose another library folder
    // or change how the decoder behaves.
    o.remove_env = {"MAVIKORD_RAWCLIP_LIBS", "MAVIKORD_R3D_STANDIN_LOG", "MAVIKORD_R3D_STANDIN_START"};
    auto r = run_process(argv, o);
    if (!r) return {-1, "", r.error()};
    return {r->exit_code, r->out, r->err};
  }

  test::TempDir dir_;
  // Must stay below dir_, because members are initialised in order of declaration and this one
  // reads dir_.
  fs::path program_dir_ = dir_.path() / "Prögram files";
};

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in and
// has to end the test itself. Exit code 77 is taken as the sign to skip, and the output then gives
// the reason.
#define SKIP_WITHOUT_WINE(r)                                   \
  if ((r).code == 77) GTEST_SKIP() << (r).out << (r).err;

TEST_F(RawclipWindows, UsageAndVersionAnswerOnCrLfLines) {
  WineRun usage = run({});
  SKIP_WITHOUT_WINE(usage);
  EXPECT_EQ(usage.code, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err,
            "usage: mavikord-rawclip info <clip> | frames <clip> <maxPx> <count> <outPattern> | "
            "audio <clip> <out.wav> [maxSeconds] | version\r\n");
  // With no variable set, the decoder library beside the program is used.
  WineRun version = run({"version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "{\"ok\":true,\"red\":\"stand-in 1.0\",\"braw\":false}\r\n");
  // The folder exists but holds no library, so the lookup fails on the file and not on the folder.
  fs::create_directories(dir_.path() / "empty");
  std::string empty = windows_path(dir_.path() / "empty");
  std::string empty_escaped;
  // The answer is JSON, so each backslash of the path appears doubled in it.
  for (char c : empty) empty_escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  // The extra argument "x" does not change the command: version still answers ok, with the reason
  // for the failure in the red value.
  WineRun missing = run({"version", "x"}, {{"MAVIKORD_RAWCLIP_LIBS", empty}});
  EXPECT_EQ(missing.out, "{\"ok\":true,\"red\":\"R3D SDK didn't start (status -1001, libraries in " + empty_escaped +
                             "; no loadable mavikord-r3d-decoder.dll)\",\"braw\":false}\r\n");
}

TEST_F(RawclipWindows, NonAsciiClipAndOutputPathsAreOpenedAndRepeated) {
  fs::path folder = dir_.path() / "Drehtag ü 日本";
  fs::create_directories(folder);
  test::write_file(folder / "Clip é.R3D",
                   R"({"kind":3,"width":512,"height":256,"frames":4,"sound":{"channels":2,"samples":100},
                       "metadata":[["lens_name","Ø 50"]]})");
  std::string clip = windows_path(folder / "Clip é.R3D");
  WineRun info = run({"info", clip});
  SKIP_WITHOUT_WINE(info);
  EXPECT_EQ(info.code, 0);
  EXPECT_NE(info.out.find("\"format\":\"N-RAW\",\"width\":512,\"height\":256,\"frames\":4,\"fps\":0,"),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("\"lens\":\"Ø 50\""), std::string::npos) << info.out;
  EXPECT_EQ(info.out.substr(info.out.size() - 3), "}\r\n");

  // The {n} in the pattern becomes the frame's number counting from 1, so asking for 2 frames
  // gives the files ending in 1 and 2.
  WineRun frames = run({"frames", clip, "64", "2", windows_path(folder / "bild ø{n}.jpg")});
  EXPECT_EQ(frames.code, 0) << frames.out;
  EXPECT_TRUE(fs::exists(folder / "bild ø1.jpg"));
  EXPECT_TRUE(fs::exists(folder / "bild ø2.jpg"));

  std::string wav = windows_path(folder / "sön.wav");
  WineRun audio = run({"audio", clip, wav});
  std::string escaped;
  for (char c : wav) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  // 100 samples at 48000 a second last 0.00208333 seconds, printed with six significant digits.
  EXPECT_EQ(audio.out, "{\"ok\":true,\"file\":\"" + escaped +
                           "\",\"channels\":2,\"rate\":48000,\"seconds\":0.00208333}\r\n");
  ASSERT_TRUE(fs::exists(folder / "sön.wav"));
  // A 44-byte header and 100 samples of 8 bytes, which is 4 bytes for each of the two channels:
  // 844 bytes.
  EXPECT_EQ(fs::file_size(folder / "sön.wav"), 44u + 100u * 8u);
}

}  // namespace
}  // namespace mk
