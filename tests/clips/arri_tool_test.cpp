// ARRI's art-cmd: the search, flattening and picking metadata, the fill order, frame export.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

#include "clips/arri_tool.h"
#include "clips/work_folder.h"
#include "support/temp_dir.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;

// The permissions replace those the file was created with, so a test can also place a tool that
// can't be executed.
void put_tool(const fs::path& p, fs::perms mode = fs::perms::owner_all) {
  fs::create_directories(p.parent_path());
  test::write_file(p, "#!/bin/sh\n");
  fs::permissions(p, mode);
}

// The name has to stand as a word of its own between separators. A digit or an ASCII letter beside
// it spoils the match (ARRI2, MyArri), while a letter such as Ä or é counts as a separator. Case
// matters too: "arri" is turned down.
TEST(ArtCmdSearch, CandidateNames) {
  for (const char* yes : {"ARRI", "Arri", "ARRI-Tools", "Arri tools", "Art_Cmd 1.2", "my.art-cmd", "x_ARRI_y", "ÄARRIÖ-x", "éARRIé"})
    EXPECT_TRUE(is_art_cmd_candidate(yes)) << yes;
  for (const char* no : {"arri", "ARRIRAW", "MyArri", "artcmd", "Arris", "ARRI2"})
    EXPECT_FALSE(is_art_cmd_candidate(no)) << no;
}

TEST(ArtCmdSearch, WindowsRootsComeFromTheEnvironment) {
  std::map<std::string, std::string> all = {{"ProgramFiles", "C:\\Program Files"},
                                            {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
                                            {"LOCALAPPDATA", "C:\\Users\\ana\\AppData\\Local"}};
  // Builds the lookup that stands in for the environment, so the Windows roots can be tested on
  // other systems. The inner lambda keeps its own copy of the map, as the argument is gone by the
  // time it is called.
  auto env_of = [](std::map<std::string, std::string> m) {
    return [m](const std::string& k) -> std::optional<std::string> {
      auto it = m.find(k);
      return it == m.end() ? std::nullopt : std::optional(it->second);
    };
  };
  // Each folder is preceded by its own "Programs" subfolder, and a variable that isn't set adds
  // neither of the two.
  EXPECT_EQ(art_cmd_roots_windows(env_of(all)),
            (std::vector<std::string>{"C:\\Program Files\\Programs", "C:\\Program Files",
                                      "C:\\Program Files (x86)\\Programs", "C:\\Program Files (x86)",
                                      "C:\\Users\\ana\\AppData\\Local\\Programs", "C:\\Users\\ana\\AppData\\Local"}));
  EXPECT_EQ(art_cmd_roots_windows(env_of({{"LOCALAPPDATA", "D:\\L"}})),
            (std::vector<std::string>{"D:\\L\\Programs", "D:\\L"}));
  EXPECT_TRUE(art_cmd_roots_windows(env_of({})).empty());
}

TEST(ArtCmdSearch, LinuxRootsFollowHome) {
  test::TempHome home;
  // The system folders come before those under the home folder. TempHome must exist first, as the
  // last two paths are taken from the home folder in force at the call.
  EXPECT_EQ(art_cmd_roots(), (std::vector<fs::path>{"/opt", "/usr/local/bin", home.path() / ".local/opt",
                                                    home.path() / ".local/bin"}));
}

TEST(ArtCmdSearch, FindsTheToolWithinFourLevelsPreferringNearerFiles) {
  TempDir t;
  const fs::path r1 = t / "r1", r2 = t / "r2";
  fs::create_directories(r1);
  // Only in the later root, two levels below the candidate.
  put_tool(r2 / "ARRI" / "Tools" / "bin" / "art-cmd");
  fs::create_directories(r1 / "Other" / "bin");
  put_tool(r1 / "Other" / "art-cmd");  // not a candidate folder
  // The missing root and the one without a candidate folder are passed over, and the search goes
  // on to the third.
  EXPECT_EQ(find_art_cmd({t / "missing", r1, r2}), r2 / "ARRI" / "Tools" / "bin" / "art-cmd");

  // Four levels below the candidate is too deep.
  TempDir deep;
  // The candidate's own files are the first level, so a/b/c is the fourth and last one searched
  // and d is the fifth.
  put_tool(deep / "ARRI" / "a" / "b" / "c" / "d" / "art-cmd");
  // At a depth that is searched, but the file name has to match in case as well.
  put_tool(deep / "ARRI" / "a" / "b" / "c" / "ART-CMD");
  EXPECT_EQ(find_art_cmd({deep.path()}), std::nullopt);
  put_tool(deep / "ARRI" / "a" / "b" / "c" / "art-cmd");
  EXPECT_EQ(find_art_cmd({deep.path()}), deep / "ARRI" / "a" / "b" / "c" / "art-cmd");

  // Own files before subfolders; subfolders in byte order (upper case first).
  TempDir order;
  // Created out of order, so that a search taking subfolders as they come from the disk would be
  // likely to fail. In byte order "A" and "B" come before "a".
  for (const char* sub : {"B", "a", "c", "A", "b"}) put_tool(order / "Arri" / sub / "art-cmd");
  EXPECT_EQ(search_art_cmd_exe(order / "Arri", 4), order / "Arri" / "A" / "art-cmd");
  put_tool(order / "Arri" / "art-cmd");
  EXPECT_EQ(search_art_cmd_exe(order / "Arri", 4), order / "Arri" / "art-cmd");

  // A file that isn't executable is not the tool; a candidate may be the file itself.
  TempDir exec;
  put_tool(exec / "ARRI" / "art-cmd", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(find_art_cmd({exec.path()}), std::nullopt);
  // The unusable file under ARRI is still there; it doesn't keep the search from the one that can
  // be run.
  put_tool(exec / "art-cmd");
  EXPECT_EQ(find_art_cmd({exec.path()}), exec / "art-cmd");
}

TEST(ArriMetadata, FlattensDepthFirstInNameOrderFirstArrayElementOnly) {
  FlatPairs pairs;
  // Covers what is left out: a null, an empty array, and every array element after the first, at
  // each depth. [[1, 2]] becomes the one pair B[0][0] = 1. Upper case sorts first, so B comes
  // before Camera and fps.
  flatten_json(json::parse(R"({"z": null, "Camera": {"Serial": "K1-0042", "Lens": [{"Focal": 35}, {"Focal": 50}]},
                               "a": [], "fps": 23.976, "on": true, "B": [[1, 2]]})"),
               "", pairs);
  EXPECT_EQ(pairs, (FlatPairs{{"B[0][0]", "1"},
                              {"Camera.Lens[0].Focal", "35"},
                              {"Camera.Serial", "K1-0042"},
                              {"fps", "23.976"},
                              {"on", "true"}}));
}

TEST(ArriMetadata, NumbersAndKeyMatching) {
  // The whole text must be a number. 1e999 still counts although it is too large for a double,
  // while a unit, a decimal comma, hex or a trailing blank rules the text out.
  for (const char* yes : {"25", "-1.5", "+2", "1e3", ".5", "inf", "Infinity", "NaN", "1e999"})
    EXPECT_TRUE(flat_number(yes)) << yes;
  for (const char* no : {"25 fps", "25,0", "", "0x10", "--1", "nan(1)", "1 "}) EXPECT_FALSE(flat_number(no)) << no;
  FlatPairs pairs{{"Camera.Lens[0]", "  Signature 35 "}, {"clip.cameraSerial", "K1"}};
  // The key test sees only the last part of the path, in lower case and without its index:
  // "Camera.Lens[0]" is asked as "lens". The value comes back without the blanks around it.
  EXPECT_EQ(find_flat_value(pairs, [](const std::string& k) { return k == "lens"; },
                            [](const std::string& v) { return !v.empty(); }),
            "Signature 35");
  // A matching key isn't enough: the value test refuses "K1", so nothing is found.
  EXPECT_EQ(find_flat_value(pairs, [](const std::string& k) { return k == "cameraserial"; },
                            [](const std::string& v) { return v.empty(); }),
            std::nullopt);
}

// Takes the same two steps as the tests above, flatten and pick, so key order and the
// first-element rule count here too.
ArriPicks picks_of(const char* text) {
  FlatPairs pairs;
  flatten_json(json::parse(text), "", pairs);
  return arri_pick_fields(pairs);
}

TEST(ArriMetadata, PicksFields) {
  // Each field has decoys beside it. Pairs are seen in name order, not as written here: cameraId
  // comes before cameraSerial, exposureTime before recTime, and startTimecode before tc.Timecode.
  auto p = picks_of(R"({"camera": {"cameraModel": "ALEXA 35", "cameraId": "X", "cameraSerial": "35-1234",
                        "cameraType": "ignored-later"},
                        "clips": [{"reel": "A001"}, {"reel": "B002"}], "timecodeRate": "01:00:00:00",
                        "userTimecode": "02:00:00:00", "startTimecode": "1:00:00:00", "tc": {"Timecode": "01:00:00;00"},
                        "imageWidth": 3840, "activeImageHeight": "2160", "frameCount": 240.9,
                        "recordDate": "2024-03-15", "exposureTime": "1:50:00", "recTime": "14:22:05"})");
  EXPECT_EQ(p.model, "ALEXA 35");
  EXPECT_EQ(p.serial, "35-1234");
  EXPECT_EQ(p.reel, "A001");
  // startTimecode is passed over, its hour having one digit. The semicolon of a drop-frame
  // timecode is accepted and kept.
  EXPECT_EQ(p.timecode, "01:00:00;00");
  EXPECT_EQ(p.width, 3840u);
  EXPECT_EQ(p.height, 2160u);
  // 240.9 is cut to whole frames, not rounded.
  EXPECT_EQ(p.frames, 240u);
  EXPECT_EQ(p.captured, "2024:03:15 14:22:05");
  EXPECT_EQ(p.fps, std::nullopt);

  struct Rate {
    const char* json;
    std::optional<double> fps;
  };
  // The kind of key decides, not the order of the pairs: projectFps wins although frameRate is
  // seen first. A value that isn't a plain number, such as "25 fps", passes the choice on to the
  // next key, here fps with 24 before sensorFps with 50.
  const Rate rates[] = {
      {R"({"projectFps": "25", "sensorFps": "50", "frameRate": "30"})", 25},
      {R"({"sensorFps": 47.952})", 47.952},
      {R"({"frameRate": "25 fps", "fps": "24", "sensorFps": 50})", 24},
      {R"({"sensorFrameRate": "50", "timeFps": 7})", std::nullopt},
  };
  for (const auto& r : rates) EXPECT_EQ(picks_of(r.json).fps, r.fps) << r.json;

  struct When {
    const char* json;
    std::optional<std::string> captured;
  };
  // Date and time may come in one value or in two, and the date with or without dashes. A time
  // without seconds gives no result, and "lastUpdate" isn't taken for a date although it ends in
  // those letters.
  const When whens[] = {
      {R"({"date": "2024-03-15T14:22:05"})", "2024:03:15 14:22:05"},
      {R"({"date": "20240315", "time": "14:22:05"})", "2024:03:15 14:22:05"},
      {R"({"date": "2024-03-15", "time": "14:22"})", std::nullopt},
      {R"({"date": "15.03.2024", "time": "14:22:05"})", "1503:20:24 14:22:05"},
      {R"({"lastUpdate": "2024-03-15T14:22:05"})", std::nullopt},
  };
  for (const auto& w : whens) EXPECT_EQ(picks_of(w.json).captured, w.captured) << w.json;

  // Values outside the field's range are held at its ends: negatives become 0, 1e12 the largest
  // 32-bit number. Converting such a double directly would be undefined behaviour in C++.
  auto big = picks_of(R"({"width": -5, "height": 1e12, "frame_count": -3})");
  EXPECT_EQ(big.width, 0u);
  EXPECT_EQ(big.height, 4294967295u);
  EXPECT_EQ(big.frames, 0u);
  EXPECT_EQ(picks_of(R"({"frameCount": 1e30})").frames, UINT64_MAX);
}

TEST(ArriMetadata, FrameRateTable) {
  // Rates near a whole number snap to it (25.004 becomes 25/1), the NTSC rates get their exact
  // fraction over 1001, and others are written in thousandths without being reduced, so 12.5 is
  // 12500/1000.
  const std::tuple<double, std::uint32_t, std::uint32_t> cases[] = {
      {23.976, 24000, 1001}, {29.97, 30000, 1001}, {47.952, 48000, 1001}, {59.94, 60000, 1001},
      {119.88, 120000, 1001}, {25.004, 25, 1},     {12.5, 12500, 1000},   {24.0, 24, 1}};
  for (auto [x, n, d] : cases) EXPECT_EQ(arri_rate_fraction(x), std::pair(n, d)) << x;
}

TEST(ArriMetadata, FillsOnlyEmptyFieldsInOrder) {
  ArriPicks p;
  p.model = "ALEXA";
  p.width = 3840;
  p.frames = 240;
  p.fps = 23.976;
  p.reel = "A001";
  ClipFacts f;
  // A height without a width doesn't count as a size. Width and height are filled as a pair, so
  // 1080 gives way to the picks' 3840 and their missing height, 0.
  f.height = 1080;
  f.serial = "keep";
  apply_arri_picks(f, p);
  EXPECT_EQ(f.make, "ARRI");
  EXPECT_EQ(f.model, "ALEXA");
  EXPECT_EQ(f.serial, "keep");
  EXPECT_EQ(std::pair(f.width, f.height), std::pair(3840u, 0u));
  EXPECT_EQ(std::pair(f.fps_num, f.fps_den), std::pair(24000u, 1001u));
  // 240 frames at 24000/1001 a second last 240 * 1001 / 24000 = 10.01 s.
  EXPECT_DOUBLE_EQ(f.duration_sec, 10.01);
  EXPECT_EQ(f.reel, "A001");
  EXPECT_EQ(f.captured, std::nullopt);

  ClipFacts kept;
  kept.duration_sec = 3;
  kept.reel = "Z";
  // Too low to be taken as a frame rate, so the record's rate stays empty. 240 frames at 0.5 would
  // have made 480 s; the duration of 3 stays.
  p.fps = 0.5;
  apply_arri_picks(kept, p);
  EXPECT_EQ(kept.fps_num, 0u);
  EXPECT_EQ(kept.duration_sec, 3);
  EXPECT_EQ(kept.reel, "Z");
}

// The fake tool in a fresh folder, a private temporary folder, and a log of its runs.
struct FakeTool {
  // Declared first because the paths below are built from it. Members go in reverse order after
  // the destructor's body, so the folder is removed only once TMPDIR no longer points into it.
  TempDir t;
  fs::path tool = t / "ARRI" / "art-cmd";
  fs::path log = t / "log.txt";
  fs::path tmp = t / "tmp";
  // Read before the constructor's body changes TMPDIR. An unset and an empty variable both give
  // "", and the destructor unsets it in either case.
  std::string old_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  // The mode reaches the tool through the environment, which its process inherits. That
  // environment belongs to the whole test process, so only one FakeTool may be alive at a time.
  FakeTool(const char* mode = "ok") {
    fs::create_directories(tool.parent_path());
    fs::create_directories(tmp);
    fs::copy_file(fs::path(FAKES_DIR) / "art-cmd", tool);
    ::setenv("FAKE_ARTCMD_LOG", log.c_str(), 1);
    ::setenv("FAKE_ARTCMD_MODE", mode, 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }
  ~FakeTool() {
    // Also clears the two that only metadata() sets, so the next test doesn't inherit this one's
    // answer.
    for (const char* v : {"FAKE_ARTCMD_LOG", "FAKE_ARTCMD_MODE", "FAKE_ARTCMD_JSON", "FAKE_ARTCMD_NAME"}) ::unsetenv(v);
    if (old_tmp.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", old_tmp.c_str(), 1);
  }
  // Must be called before the tool runs. The name is that of the file the tool writes; without one
  // the variable stays unset.
  void metadata(const std::string& text, const char* name = nullptr) {
    test::write_file(t / "meta.src", text);
    ::setenv("FAKE_ARTCMD_JSON", (t / "meta.src").c_str(), 1);
    if (name) ::setenv("FAKE_ARTCMD_NAME", name, 1);
  }
  // Work folders left in the private temporary folder.
  std::size_t leftovers() const {
    auto dir = tmp / ("mavikord-" + std::to_string(::geteuid()));
    // The folder is first made when a work folder is needed, and iterating over a missing one
    // would throw.
    if (!fs::exists(dir)) return 0;
    return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
  }
};

TEST(ArriTool, ExportFillsTheRecordAndLeavesNoWorkFolder) {
  FakeTool f;
  // The JSON gets a name unrelated to the clip's, so the export has to find it by looking in the
  // work folder.
  f.metadata(R"({"Camera": {"cameraModel": "ALEXA 35"}, "projectFps": "25", "frameCount": 50})", "other-name.json");
  ClipFacts facts;
  facts.path = "/cards/A001C001.ari";
  arri_metadata_export(f.tool, facts);
  EXPECT_EQ(facts.make, "ARRI");
  EXPECT_EQ(facts.model, "ALEXA 35");
  EXPECT_EQ(std::pair(facts.fps_num, facts.fps_den), std::pair(25u, 1u));
  EXPECT_DOUBLE_EQ(facts.duration_sec, 2);
  std::string log = test::read_file(f.log);
  // The log has one argument to a line. "--output" and its line break are 9 characters, so this is
  // the start of the output path, whose parent is the work folder.
  std::size_t at = log.find("--output\n") + 9;
  auto work = fs::path(log.substr(at, log.find('\n', at) - at)).parent_path();
  EXPECT_TRUE(log.starts_with("export\n--input\n/cards/A001C001.ari\n--duration\n1\n--output\n")) << log;
  EXPECT_TRUE(work.filename().string().starts_with("mavikord-arrimeta-")) << work;
  EXPECT_EQ(work.parent_path(), f.tmp / ("mavikord-" + std::to_string(::geteuid())));
  EXPECT_EQ(f.leftovers(), 0u);
}

TEST(ArriTool, AFailedExportChangesNothing) {
  for (const char* mode : {"fail", "nothing", "badjson", "hang"}) {
    FakeTool f(mode);
    f.metadata(R"({"cameraModel": "X"})");
    ClipFacts facts;
    facts.path = "/c/A.ari";
    auto start = std::chrono::steady_clock::now();
    // One second instead of the default, for the "hang" mode. The 15 s allowed below leave a slow
    // machine time to stop the tool and clean up.
    arri_metadata_export(f.tool, facts, std::chrono::seconds(1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << mode;
    // A successful export sets the make to ARRI, so an empty one shows that nothing was applied.
    EXPECT_EQ(facts.make, "") << mode;
    EXPECT_EQ(f.leftovers(), 0u) << mode;
  }
}

TEST(ArriTool, ProcessArgumentsClampTheWidth) {
  // A width of 10 is raised to 64, and 10000 below is lowered to 4096.
  EXPECT_EQ(art_cmd_process_args("/c/A.ari", 12, 10, "/w", true),
            (std::vector<std::string>{"process", "--input", "/c/A.ari", "--start", "12", "--duration", "1",
                                      "--target-colorspace", "Rec.709/D65/BT.1886", "--embedded-look",
                                      "--output-width", "64", "--output", "/w/%07d.tif"}));
  auto plain = art_cmd_process_args("/c/A.ari", 0, 10000, "/w", false);
  // One argument fewer than with the look, which is a flag without a value, so "--output-width"
  // moves up to index 9.
  EXPECT_EQ(plain.size(), 13u);
  EXPECT_EQ(plain[9], "--output-width");
  EXPECT_EQ(plain[10], "4096");
}

TEST(ArriTool, FrameExportRetriesWithoutTheLookAndMakesJpegs) {
  FakeTool f("look-fails");
  TempDir out;
  // The namer is given the frame's position in the series, counted from 0, not its frame number in
  // the clip.
  auto namer = [&](std::uint32_t p) -> Result<fs::path> { return out / ("A_f" + std::to_string(p + 1) + ".jpg"); };
  auto made = arri_frame_export(f.tool, "/c/A.ari", 100, 5, 320, namer);
  std::vector<std::string> want;
  for (int i = 1; i <= 5; ++i) want.push_back((out / ("A_f" + std::to_string(i) + ".jpg")).string());
  EXPECT_EQ(made, want);
  std::string log = test::read_file(f.log);
  // Five frames from 100 are taken from the middle of five equal parts: 10, 30, 50, 70 and 90. The
  // first and last frames of the clip are thus avoided.
  for (const char* start : {"--start\n10\n", "--start\n30\n", "--start\n90\n"}) EXPECT_NE(log.find(start), std::string::npos);
  // Each frame: one run with the look, one without.
  std::size_t runs = 0, looks = 0;
  // Moving on by one character after each match keeps the search from finding the same one again.
  for (std::size_t at = 0; (at = log.find("process\n", at)) != std::string::npos; ++at) ++runs;
  for (std::size_t at = 0; (at = log.find("--embedded-look", at)) != std::string::npos; ++at) ++looks;
  EXPECT_EQ(runs, 10u);
  EXPECT_EQ(looks, 5u);
  EXPECT_EQ(f.leftovers(), 0u);
}

TEST(ArriTool, FrameExportSkipsFailuresAndStopsAtTheNamer) {
  {
    FakeTool f("fail");
    TempDir out;
    auto made = arri_frame_export(f.tool, "/c/A.ari", 0, 4, 320,
                                  [&](std::uint32_t) -> Result<fs::path> { return out / "x.jpg"; });
    EXPECT_TRUE(made.empty());
    std::string log = test::read_file(f.log);
    // The colour space is followed directly by the width, with no "--embedded-look" between them,
    // which only the second try produces.
    EXPECT_NE(log.find("--target-colorspace\nRec.709/D65/BT.1886\n--output-width"), std::string::npos);  // the retry
    EXPECT_EQ(f.leftovers(), 0u);
  }
  {
    FakeTool f;
    TempDir out;
    // A length of 0 gives no range to spread four frames over, yet one picture is still made, from
    // frame 0.
    auto made = arri_frame_export(f.tool, "/c/A.ari", 0, 4, 320, [&](std::uint32_t p) -> Result<fs::path> {
      if (p > 0) return fail("no name");
      return out / "only.jpg";
    });
    EXPECT_EQ(made, std::vector<std::string>{(out / "only.jpg").string()});  // total 0: index 0 alone
    EXPECT_NE(test::read_file(f.log).find("--start\n0\n"), std::string::npos);
  }
  {
    FakeTool f;
    TempDir out;
    auto made = arri_frame_export(f.tool, "/c/A.ari", 10, 3, 320, [&](std::uint32_t p) -> Result<fs::path> {
      // The namer succeeds here and the fault comes later, as the JPEG can't be written into a
      // folder that doesn't exist. That costs this frame only; the third is still made.
      if (p == 1) return out / "missing-folder" / "b.jpg";  // conversion fails: left out
      return out / ("f" + std::to_string(p) + ".jpg");
    });
    EXPECT_EQ(made, (std::vector<std::string>{(out / "f0.jpg").string(), (out / "f2.jpg").string()}));
  }
}

TEST(WorkFolder, FreshPrivateAndRemoved) {
  TempDir t;
  std::string old = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  ::setenv("TMPDIR", t.str().c_str(), 1);
  // The same tag twice must give two folders, so that two runs of a tool at once can't mix their
  // files.
  auto a = tool_temp_dir("arrisound"), b = tool_temp_dir("arrisound");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // Only the owner may enter, and the same holds for the shared parent, or others could swap the
  // folders inside it.
  EXPECT_EQ((fs::status(*a).permissions() & fs::perms::all), fs::perms::owner_all);
  EXPECT_EQ((fs::status(a->parent_path()).permissions() & fs::perms::all), fs::perms::owner_all);
  { WorkFolder w(*a); test::write_file(*a / "x.wav", "x"); }
  EXPECT_FALSE(fs::exists(*a));
  EXPECT_TRUE(fs::exists(a->parent_path())) << "another work folder is still in it";
  // A private folder planted by someone else (here: open to others) is not used.
  fs::remove_all(b->parent_path());
  fs::create_directories(b->parent_path());
  // Set explicitly, because the umask would have taken rights away from the folder just created.
  fs::permissions(b->parent_path(), fs::perms::all);
  EXPECT_FALSE(private_temp_dir());
  auto c = tool_temp_dir("arrimeta");
  ASSERT_TRUE(c);
  // Without the shared private folder the work folder is made directly in TMPDIR, so a tool can
  // still run.
  EXPECT_EQ(c->parent_path(), t.path());
  // tool_temp_dir only creates the folder; removing it is the work of a WorkFolder, and none was
  // made for this one.
  fs::remove_all(*c);
  if (old.empty())
    ::unsetenv("TMPDIR");
  else
    ::setenv("TMPDIR", old.c_str(), 1);
}

}  // namespace
}  // namespace mk
