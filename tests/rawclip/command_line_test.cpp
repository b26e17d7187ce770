// The command line as the program sees it: dispatch order, refusals, usage, exit codes, and
// the decoder started and finalised once on every path.
#include <gtest/gtest.h>

#include <filesystem>

#include "helper_support.h"

namespace mk::rawclip_test {
namespace {

const std::string kUsage =
    "usage: mavikord-rawclip info <clip> | frames <clip> <maxPx> <count> <outPattern> | "
    "audio <clip> <out.wav> [maxSeconds] | version\n";
const std::string kVersion = "{\"ok\":true,\"red\":\"stand-in 1.0\",\"braw\":false}\n";

// The text goes in unescaped, so callers must pass it as it should stand inside the JSON string.
std::string error_line(const std::string& text) { return "{\"ok\":false,\"error\":\"" + text + "\"}\n"; }
// A missing decoder is answered with its kind beside the words, which the program decides by.
std::string not_installed_line(const std::string& text) {
  return "{\"ok\":false,\"error\":\"" + text + "\",\"kind\":\"notInstalled\"}\n";
}

TEST(RawclipCommandLine, EachCommandLineGivesItsExactAnswerAndExitCode) {
  Helper h;
  std::string clip = h.clip("c.r3d", R"({"width":64,"height":64,"frames":1})");
  // The folder exists but holds no decoder, so starting from it fails with status -1001.
  std::filesystem::create_directories(h.dir() / "day.1");
  std::string no_library = (h.dir() / "day.1").string();
  // The rows fix the order of the checks: version comes first, then too few words (usage on the
  // error stream, exit code 2), then the clip's extension, then the command with its argument
  // count, then the decoder and last the clip itself. So grade with notes.txt is refused for the
  // extension, while grade with a good clip is an unknown command, as is frames without its
  // pattern.
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int code;
    std::string libs = MAVIKORD_R3D_STANDIN_DIR;
  } cases[] = {
      {{}, "", kUsage, 2},
      {{"info"}, "", kUsage, 2},
      {{"Version"}, "", kUsage, 2},
      {{"version"}, kVersion, "", 0},
      {{"version", "extra", "x.mov"}, kVersion, "", 0},
      {{"version"},
       "{\"ok\":true,\"red\":\"R3D SDK didn't start (status -1001, libraries in " + no_library +
           "; no loadable mavikord-r3d-decoder.so)\",\"braw\":false}\n",
       "", 0, no_library},
      {{"Version", clip}, error_line("unknown command"), "", 1},
      {{"info", "missing.R3D"}, error_line("R3D SDK couldn't open the clip (status 2)"), "", 1},
      {{"info", "missing.NEV"}, error_line("R3D SDK couldn't open the clip (status 2)"), "", 1},
      {{"info", "a.braw"}, not_installed_line("this build of the raw decoder has no Blackmagic RAW"), "", 1},
      {{"info", "a.mov"}, error_line("not a RED, Nikon or Blackmagic RAW clip"), "", 1},
      {{"info", "noext"}, error_line("not a RED, Nikon or Blackmagic RAW clip"), "", 1},
      {{"info", "/shoot.r3d/A001"}, error_line("not a RED, Nikon or Blackmagic RAW clip"), "", 1},
      {{"grade", "notes.txt"}, error_line("not a RED, Nikon or Blackmagic RAW clip"), "", 1},
      {{"grade", clip}, error_line("unknown command"), "", 1},
      {{"frames", clip, "640", "4"}, error_line("unknown command"), "", 1},
      {{"audio", clip}, error_line("unknown command"), "", 1},
      {{"version"},
       std::string("{\"ok\":true,\"red\":\"R3D SDK didn't start (status -1002, libraries in ") +
           MAVIKORD_R3D_PARTIAL_DIR + "; mavikord-r3d-decoder.so has no mkr3d_version_text)\",\"braw\":false}\n",
       "", 0, MAVIKORD_R3D_PARTIAL_DIR},
      // A bad decoder folder is told before a bad clip.
      {{"info", "missing.r3d"},
       not_installed_line("R3D SDK didn't start (status -1001, libraries in " + no_library +
                  "; no loadable mavikord-r3d-decoder.so)"),
       "", 1, no_library},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    // Both output streams are compared whole, so a stray line on either one fails the case.
    auto r = h.run(c.args, {{"MAVIKORD_RAWCLIP_LIBS", c.libs}});
    EXPECT_EQ(r.out, c.out) << line;
    EXPECT_EQ(r.err, c.err) << line;
    EXPECT_EQ(r.exit_code, c.code) << line;
  }
}

TEST(RawclipCommandLine, AnEmptyDecoderFolderVariableMeansTheProgramsOwnFolder) {
  Helper h;
  // No decoder lies beside the helper, so the answer is a failed start that names this folder. The
  // clip x.r3d needn't exist, because the decoder is started before a clip is opened.
  std::string own = std::filesystem::path(MAVIKORD_RAWCLIP_HELPER).parent_path().string();
  auto r = h.run({"info", "x.r3d"}, {{"MAVIKORD_RAWCLIP_LIBS", ""}});
  EXPECT_EQ(r.out, not_installed_line("R3D SDK didn't start (status -1001, libraries in " + own +
                              "; no loadable mavikord-r3d-decoder.so)"));
}

TEST(RawclipCommandLine, AFailedStartIsFinalisedAndWordedWithTheDecodersStatus) {
  Helper h;
  std::string clip = h.clip("c.r3d", R"({"width":64,"height":64,"frames":1})");
  auto r = h.run({"info", clip}, {{"MAVIKORD_R3D_STANDIN_START", "-5"}});
  EXPECT_EQ(r.out, not_installed_line(std::string("R3D SDK didn't start (status -5, libraries in ") +
                              MAVIKORD_R3D_STANDIN_DIR + "; stand-in 1.0)"));
  EXPECT_EQ(r.exit_code, 1);
  auto log = h.take_log();
  EXPECT_EQ(lines_of(log, "start").size(), 1u);
  // A failed start still has to be paired with a finalise.
  EXPECT_EQ(lines_of(log, "finalise").size(), 1u);
  EXPECT_TRUE(lines_of(log, "open").empty()) << "no clip is opened without a decoder";
  // A positive status is a failure too. The version command still succeeds, with the failure told
  // as the value of red.
  auto v = h.run({"version"}, {{"MAVIKORD_R3D_STANDIN_START", "3"}});
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_NE(v.out.find("\"red\":\"R3D SDK didn't start (status 3, libraries in "), std::string::npos) << v.out;
  // The whole log is compared, so version may do nothing with the decoder but start and finalise
  // it.
  EXPECT_EQ(h.take_log(), (std::vector<std::string>{std::string("start folder=") + MAVIKORD_R3D_STANDIN_DIR +
                                                        " components=0",
                                                    "finalise"}));
}

TEST(RawclipCommandLine, EveryPathStartsAndFinalisesOnceAndClosesWhatItOpened) {
  Helper h;
  std::string good = h.clip("good.r3d",
                            R"({"width":64,"height":32,"frames":2,"sound":{"channels":1,"samples":10}})");
  std::string silent = h.clip("silent.r3d", R"({"width":64,"height":32,"frames":0})");
  // Opening this clip fails with status -7, although the file itself exists.
  std::string locked = h.clip("locked.nev", R"({"faults":{"open_status":-7}})");
  std::string out = (h.dir() / "o.wav").string();
  std::string pics = (h.dir() / "p{n}.jpg").string();
  // Good and bad endings of each command are mixed here, because an early return is where a close
  // or finalise is easily lost.
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"version"}, 0},
      {{"info", good}, 0},
      {{"info", locked}, 1},
      {{"frames", good, "64", "2", pics}, 0},
      {{"frames", silent, "64", "2", pics}, 1},
      {{"audio", good, out}, 0},
      {{"audio", silent, out}, 1},
      {{"audio", locked, out}, 1},
  };
  for (const auto& c : cases) {
    auto r = h.run(c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args[0] << " " << r.out;
    // Taking the log also empties it, so the counts below belong to this run alone.
    auto log = h.take_log();
    EXPECT_EQ(lines_of(log, "start").size(), 1u) << c.args[0];
    // back() on an empty vector is undefined, so the test has to stop here if nothing was logged.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "finalise") << c.args[0];
    // The counts are compared with each other and not with 1, so that version, which opens
    // nothing, fits the same rule.
    EXPECT_EQ(lines_of(log, "open").size(), lines_of(log, "close").size()) << c.args[0];
  }
  // The locked clip's handle is closed too, and its status printed as the decoder gave it.
  auto r = h.run({"frames", locked, "64", "1", pics});
  EXPECT_EQ(r.out, error_line("R3D SDK couldn't open the clip (status -7)"));
  EXPECT_EQ(lines_of(h.take_log(), "close").size(), 1u);
  // An unknown command never starts the decoder, so there is nothing to finalise.
  h.run({"frames", good, "64"});
  // The frames command above lacks its count and pattern, so it is refused as unknown.
  EXPECT_TRUE(h.take_log().empty());
}

}  // namespace
}  // namespace mk::rawclip_test
