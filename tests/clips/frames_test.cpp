// Frame pictures and waveforms through the command, with real ffmpeg and ffprobe behind a
// recording ffmpeg, the stand-in raw clip helper and art-cmd, and once the real helper with
// its stand-in decoder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "clips/frame_pictures.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Gives the program's standard output on success. On failure it gives "failed: " followed by the
// program's error output, or by the reason it couldn't be run, so callers tell the two apart by
// that prefix and nothing is thrown.
std::string run_ok(const std::vector<std::string>& argv, std::vector<std::pair<std::string, std::string>> env = {}) {
  ProcessOptions o;
  o.time_limit = 120s;
  o.extra_env = std::move(env);
  auto r = run_process(argv, o);
  return r && r->succeeded() ? r->out : "failed: " + (r ? r->err : r.error());
}

// Python's own string hash (SipHash-1-3, keys 0 with PYTHONHASHSEED=0) of the folder text as
// the names use it: "/" as "\", lower-cased, its UTF-8 bytes and one 0xFF byte; low 24 bits.
std::string python_key(const std::string& folder) {
  static std::map<std::string, std::string> known;  // each folder asked once
  if (auto it = known.find(folder); it != known.end()) return it->second;
  // Python salts its string hash afresh in each process unless PYTHONHASHSEED is fixed, so without
  // the seed the key would differ from run to run. The folder goes in as its own argument, so
  // quotes or spaces in it need no escaping.
  std::string out = run_ok({"python3", "-c",
                            "import sys\n"
                            "t = sys.argv[1].replace('/', '\\\\').lower().encode('utf-8') + b'\\xff'\n"
                            "print('%06x' % (hash(t) & 0xffffff))",
                            folder},
                           {{"PYTHONHASHSEED", "0"}});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return known[folder] = out;
}

// Width and height of a picture, as ffprobe reads it ("" when it can't).
std::string picture_size(const std::string& path) {
  // csv=p=0 drops the section name and leaves only the numbers, such as "320,180". The newline
  // after them is stripped so tests can compare the whole string.
  std::string out = run_ok({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", path});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The mean grey of a picture, through ffmpeg's own decoder.
int mean_grey(const std::string& path) {
  // Decodes to one byte a pixel with no header, so the mean of the output bytes is the mean grey
  // level, from 0 to 255.
  std::string raw = run_ok({"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  // -1 lies outside the range of a grey level, so a picture that can't be decoded fails a
  // comparison instead of passing as black.
  if (raw.empty() || raw.starts_with("failed")) return -1;
  long sum = 0;
  // The loop variable must be unsigned: where plain char is signed, a level above 127 would be
  // added as a negative number.
  for (unsigned char c : raw) sum += c;
  return static_cast<int>(sum / static_cast<long>(raw.size()));
}

class ExtractFrames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    const fs::path c = dir_->path() / "card";
    for (const char* d : {"red", "redp", "crm", "mxf", "A003C001", "plain", "e2e"}) fs::create_directories(c / d);
    // The assertion sits in a lambda that returns nothing, so a failing ffmpeg ends only that
    // call; the setup goes on to its next step.
    auto ff = [](const std::string& args) {
      std::string cmd = "ffmpeg -v error -y " + args;
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    };
    // Ten seconds at 320x180 fix the numbers the tests expect: a limit of 160 gives 160x90, and
    // four frames fall at 1.25, 3.75, 6.25 and 8.75 seconds. With a key frame only every 50
    // frames, or two seconds, those seeks land between key frames.
    ff("-f lavfi -i testsrc=size=320x180:rate=25:duration=10 -c:v libx264 -g 50 -pix_fmt yuv420p '" +
       (c / "clip.mp4").string() + "'");
    ff("-f lavfi -i sine=duration=2 '" + (c / "TAKE1.WAV").string() + "'");
    for (const char* f : {"red/A001_C001_001.R3D", "redp/B001_C001_001.R3D", "crm/A001C002.CRM", "mxf/unknown.mxf",
                          "A003C001/A003C001.0000001.ari", "A003C001/A003C001.0000002.ari", "plain/notes.txt",
                          "broken.wav"})
      test::write_file(c / f, "not a playable clip");
    // The stand-in decoder reads a clip description in place of a clip.
    test::write_file(c / "e2e" / "A001_C002_001.R3D", R"({"width":4096,"height":2160,"frames":48})");
    // Resource folders: the recording ffmpeg with the stand-in helper, without a helper, and
    // with the real helper.
    for (auto [res, helper] : {std::pair{"res", FAKES_DIR "/rawclip"}, {"res-nohelper", ""},
                               {"res-real", MAVIKORD_RAWCLIP_HELPER}, {"res-prores", ""}}) {
      // Each folder gets the recording ffmpeg, so a test can read back the exact arguments
      // whichever folder it selects. The raw clip helper is linked only where a path is given; an
      // empty path means the folder has none.
      fs::path r = dir_->path() / res;
      fs::create_directories(r / "ffmpeg");
      fs::create_symlink(FAKES_DIR "/ffmpeg-recorder", r / "ffmpeg" / "ffmpeg");
      if (*helper) {
        fs::create_directories(r / "rawclip");
        fs::create_symlink(helper, r / "rawclip" / "mavikord-rawclip");
      }
    }
    // An ffprobe that calls every clip ProRes RAW, which ffmpeg can't write.
    fs::create_symlink(FAKES_DIR "/ffprobe-codec", dir_->path() / "res-prores" / "ffmpeg" / "ffprobe");
    // Used as PATH by the test that must find no programs at all.
    fs::create_directories(dir_->path() / "empty-path");
  }
  static void TearDownTestSuite() {
    delete dir_;
    // Cleared so that a suite set up again in the same process doesn't start with a dangling
    // pointer.
    dir_ = nullptr;
  }
  // The counter gives every test a fresh folder, so its logs start out absent and pictures from an
  // earlier test can't be mistaken for its own. The output folder itself isn't made, which leaves
  // that to the code under test.
  void SetUp() override {
    run_dir_ = dir_->path() / ("run-" + std::to_string(++runs_));
    fs::create_directories(run_dir_ / "tmp");
    ::setenv("MAVIKORD_RESOURCE_DIR", (dir_->path() / "res").c_str(), 1);
    ::setenv("TMPDIR", (run_dir_ / "tmp").c_str(), 1);
    ::setenv("FAKE_FFMPEG_LOG", (run_dir_ / "ffmpeg.log").c_str(), 1);
    ::setenv("FAKE_RAWCLIP_LOG", (run_dir_ / "rawclip.log").c_str(), 1);
    ::setenv("FAKE_ARTCMD_LOG", (run_dir_ / "artcmd.log").c_str(), 1);
  }
  // Clears the variables that single tests set as well as those from SetUp, because a failed
  // ASSERT leaves a test before its own clean-up. PATH isn't in the list: tests that change it put
  // it back themselves before their first assertion.
  void TearDown() override {
    for (const char* v : {"MAVIKORD_RESOURCE_DIR", "TMPDIR", "FAKE_FFMPEG_LOG", "FAKE_FFMPEG_FAIL", "FAKE_FFMPEG_HANG",
                          "FAKE_RAWCLIP_LOG", "FAKE_RAWCLIP_MODE", "FAKE_ARTCMD_LOG", "FAKE_ARTCMD_MODE",
                          "MAVIKORD_RAWCLIP_LIBS", "FAKE_FFPROBE_CODEC"})
      ::unsetenv(v);
  }

  // Full path of something in the shared card folder. What a test adds there stays for later
  // tests, which is why the fixtures below check for existing files.
  static std::string at(const std::string& rel) { return (dir_->path() / "card" / rel).string(); }
  // Fixtures only some tests need, made by the first that asks (each test may run alone).
  static void ensure_proxies() {
    // The proxies are 160x90, half the size of clip.mp4, and carry the clip's stem plus "_Proxy"
    // in the same folder as the clip.
    for (const char* proxy : {"redp/B001_C001_Proxy.mov", "mxf/unknown_Proxy.mov"}) {
      if (fs::exists(at(proxy))) continue;
      std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x90:rate=25:duration=10 -c:v libx264 "
                        "-pix_fmt yuv420p '" + at(proxy) + "'";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
  }
  // Makes a folder of n frames whose grey level rises with the frame number, so a picture's
  // brightness tells which frame it came from. An existing folder is kept whatever its count, so a
  // name must be used with the same n everywhere.
  static void ensure_grey_frames(const std::string& name, int n) {
    if (fs::exists(at(name))) return;
    std::string cmd = std::string("python3 '") + MAKE_GREY_FRAMES + "' '" + at(name) + "' " + std::to_string(n);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  fs::path out() const { return run_dir_ / "out"; }

  // The defaults suit clip.mp4: its true duration, and a limit of half its width so that scaling
  // shows in the result.
  json args(const std::string& clip, std::uint32_t count, std::uint32_t max_px = 160, double duration = 10,
            bool boost = false) const {
    return {{"clip", clip}, {"outDir", out().string()}, {"durationSec", duration}, {"count", count},
            {"maxPx", max_px}, {"boost", boost}};
  }
  // The page's view of one call: the list of paths, or {"error": text}.
  json call(const json& a) {
    auto r = host_.call("extract_frames", a);
    return r ? *r : json{{"error", r.error()}};
  }
  // The expected picture name of frame n of a clip in the card folder.
  std::string name_of(const std::string& stem, const std::string& ext, const std::string& folder, int n) const {
    // The extension must be passed as it appears in the name, in capitals, and n counts from 1:
    // stem "clip", "MP4" and n = 1 give "clip_MP4_", the folder's key and "_f1.jpg".
    return (out() / (stem + "_" + ext + "_" + python_key(folder) + "_f" + std::to_string(n) + ".jpg")).string();
  }

  // The argument lists a program was run with, one list a run.
  static std::vector<std::vector<std::string>> runs_in(const fs::path& log) {
    // Starts with one empty list, and each "--" line closes a run by opening the next list. The
    // lines a, b, --, c, -- give {a, b}, {c} and an empty list.
    std::vector<std::vector<std::string>> all(1);
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line == "--") all.emplace_back();
      else all.back().push_back(line);
    }
    // Drops the list opened after the last "--". When the log doesn't exist, because the program
    // never ran, this removes the initial empty list and the answer is no runs.
    all.pop_back();
    return all;
  }
  std::vector<std::vector<std::string>> ffmpeg_runs() const { return runs_in(run_dir_ / "ffmpeg.log"); }
  std::vector<std::vector<std::string>> helper_runs() const { return runs_in(run_dir_ / "rawclip.log"); }
  // Counts what remains in the program's per-user folder under this test's TMPDIR. A folder that
  // was never made counts as nothing left.
  std::size_t work_folders_left() const {
    auto d = run_dir_ / "tmp" / ("mavikord-" + std::to_string(::geteuid()));
    std::error_code ec;
    if (!fs::exists(d, ec)) return 0;
    return std::distance(fs::directory_iterator(d), fs::directory_iterator());
  }

  // The whole expected sentence is spelled out here so that a change of wording in the program
  // shows up as a failing comparison.
  static std::string no_picture(const std::string& name, const std::string& kind) {
    return "No picture for " + name + " (" + kind +
           ") yet: Mavikord can't decode this raw format itself. If the camera recorded a proxy, keep it beside the "
           "clip or in a Proxy folder next to it and scan again. The clip's time, timecode and position are still "
           "used.";
  }

  static test::TempDir* dir_;
  static int runs_;
  test::TempHome home_;  // art-cmd is found only where a test puts it
  fs::path run_dir_;
  // Declared after home_, so the temporary home is in place before the host is built and outlives
  // it.
  test::TestHost host_;
};
test::TempDir* ExtractFrames::dir_ = nullptr;
int ExtractFrames::runs_ = 0;

TEST(FrameNames, StemUpperExtensionFolderKeyAndNumber) {
  const std::string key = python_key("/Card/CLIP");
  // Six hex digits are 24 bits. The check also stops the test when python3 couldn't run, since the
  // "failed: " text would otherwise become part of every expected name.
  ASSERT_EQ(key.size(), 6u) << key;
  struct Case {
    std::string clip;
    std::uint32_t position;
    std::string want;  // "" for "Bad file name"
  };
  // The position counts from 0 and the number in the name from 1, so position 59 gives f60. A clip
  // without an extension gets SEQ, a trailing slash changes nothing, only the last extension is
  // split off, and capitals follow Unicode, so "straße" becomes STRASSE.
  const Case cases[] = {
      {"/Card/CLIP/A001C003.MOV", 0, "A001C003_MOV_" + key + "_f1.jpg"},
      {"/Card/CLIP/A001C003.mov", 59, "A001C003_MOV_" + key + "_f60.jpg"},
      {"/Card/CLIP/A002_C004", 0, "A002_C004_SEQ_" + key + "_f1.jpg"},
      {"/Card/CLIP/A002_C004/", 1, "A002_C004_SEQ_" + key + "_f2.jpg"},
      {"/Card/CLIP/take.straße", 0, "take_STRASSE_" + key + "_f1.jpg"},
      {"/Card/CLIP/clip.tar.gz", 0, "clip.tar_GZ_" + key + "_f1.jpg"},
      {"/card/clip/A001C003.MOV", 0, "A001C003_MOV_" + key + "_f1.jpg"},  // the key ignores letter case
      {"/Card/A001C003.MOV", 0, "A001C003_MOV_" + python_key("/Card") + "_f1.jpg"},
      {"/", 0, ""},
      {"/Card/..", 0, ""},
  };
  for (const Case& c : cases) {
    auto p = frame_output_path(c.clip, "/out/dir", c.position);
    if (c.want.empty()) {
      // The root and a path ending in ".." leave no usable file name, so they must give an error
      // rather than a picture named after nothing.
      EXPECT_EQ(p.error(), "Bad file name") << c.clip;
    } else {
      ASSERT_TRUE(p) << c.clip;
      EXPECT_EQ(p->string(), "/out/dir/" + c.want) << c.clip;
    }
  }
}

TEST(FrameArguments, FiltersSeeksAndSizes) {
  // The count is held between 1 and 60.
  EXPECT_EQ(working_frame_count(0), 1u);
  EXPECT_EQ(working_frame_count(7), 7u);
  EXPECT_EQ(working_frame_count(100), 60u);
  // A seek goes to the middle of its share of the clip: (0 + 0.5) / 4 * 10 = 1.25 and (3 + 0.5) /
  // 4 * 10 = 8.75. That keeps the first frame off the very start and the last off the very end. A
  // zero or negative duration gives 0 for every frame.
  EXPECT_EQ(frame_seek_text(0, 4, 10), "1.250");
  EXPECT_EQ(frame_seek_text(3, 4, 10), "8.750");
  EXPECT_EQ(frame_seek_text(2, 3, 0), "0.000");
  EXPECT_EQ(frame_seek_text(0, 1, -5), "0.000");
  EXPECT_EQ(frame_seek_text(0, 3, 1), "0.167");
  // The width is held between 320 and 1920, and the height is nine sixteenths of it without the
  // fraction: 1000 gives 562.5, so 562.
  for (auto [max_px, w, h] : {std::tuple{100u, 320u, 180u}, {480u, 480u, 270u}, {1000u, 1000u, 562u},
                               {5000u, 1920u, 1080u}})
    EXPECT_EQ(waveform_size(max_px), std::pair(w, h)) << max_px;
  // min(iw,640) keeps a smaller picture at its own width, and -2 lets ffmpeg pick the even height
  // that keeps the proportions.
  EXPECT_EQ(video_frame_filter(640, false, false), "scale='min(iw,640)':-2");
  const std::string base = video_frame_filter(640, false, false);
  const std::string prores = video_frame_filter(640, true, false);
  const std::string boost = video_frame_filter(640, false, true);
  const std::string both = video_frame_filter(640, true, true);
  // The 1 is the comma that joins the added chain to the scale filter. Checking the exact length
  // along with the start or end of the text pins the chain without repeating all of it.
  EXPECT_EQ(prores.size(), base.size() + 1 + 121);
  EXPECT_EQ(boost.size(), base.size() + 1 + 350);
  // With both chains on, the levels come before the boost, so the boost works on the already
  // stretched picture.
  EXPECT_EQ(both, prores + boost.substr(base.size()));
  EXPECT_TRUE(prores.ends_with(",format=rgb48le,normalize=independence=1:smoothing=0,lutrgb=r='gammaval(0.4545)'"
                               ":g='gammaval(0.4545)':b='gammaval(0.4545)'"));
  // Contrast is raised around the middle of the luma range. On a scale of 0 to 1, a value of 0.25
  // becomes -0.25 * 1.35 + 0.5 = 0.1625, and 0.9 becomes 1.04, which the clip holds at 1 before
  // the power is taken. The escaped commas belong to the expression and don't start a new filter.
  EXPECT_TRUE(boost.substr(base.size()).starts_with(
      ",lutyuv=y='minval+(maxval-minval)*pow(clip(((val-minval)/(maxval-minval)-0.5)*1.35+0.5\\,0\\,1)\\,1/0.92)'"));
  // Colour is strengthened by 1.5 around its neutral point, which the expression finds for both
  // ranges: limited range runs from 16 to 240 and gives (16 + 240) / 2 = 128, full range from 0 to
  // 255 gives (255 + 1) / 2 = 128.
  EXPECT_TRUE(boost.ends_with(":v='clip((val-if(minval\\,(minval+maxval)/2\\,(maxval+1)/2))*1.5+if(minval\\,"
                              "(minval+maxval)/2\\,(maxval+1)/2)\\,minval\\,maxval)'"));
}

TEST_F(ExtractFrames, RealFfmpegTakesBothChainsAsOneArgument) {
  // The arguments are used directly, without extract_frames, so the test has to make the output
  // folder.
  fs::create_directories(out());
  const fs::path jpg = out() / "chain.jpg";
  // The program is started from an argument list, with no shell in between, so the quotes and
  // backslashes of the filter reach ffmpeg's own parser unchanged.
  std::string got = run_ok([&] {
    std::vector<std::string> argv{"ffmpeg"};
    for (auto& a : video_frame_args("1.000", at("clip.mp4"), video_frame_filter(200, true, true), jpg))
      argv.push_back(a);
    return argv;
  }());
  EXPECT_FALSE(got.starts_with("failed")) << got;
  // 320x180 at a width of 200 would be 112.5 high, and -2 settles on the even 112.
  EXPECT_EQ(picture_size(jpg.string()), "200,112");
}

TEST_F(ExtractFrames, VideoFramesAreSpreadOverTheClipAndNamedInOrder) {
  struct Case {
    std::uint32_t count;
    double duration;
    std::vector<std::string> seeks;
  };
  // Four frames sit in the middle of four equal parts, an unknown duration of 0 takes every frame
  // from the start, and a count of 0 still gives one frame, halfway at 5 seconds.
  const Case cases[] = {
      {4, 10, {"1.250", "3.750", "6.250", "8.750"}},
      {3, 0, {"0.000", "0.000", "0.000"}},
      {0, 10, {"5.000"}},
  };
  const std::string clip = at("clip.mp4");
  for (const Case& c : cases) {
    // The picture names are the same in each case, so old pictures and the old log must go before
    // the next call or they could satisfy its checks.
    fs::remove_all(out());
    fs::remove(run_dir_ / "ffmpeg.log");
    json got = call(args(clip, c.count, 160, c.duration));
    ASSERT_TRUE(got.is_array()) << got.dump();
    ASSERT_EQ(got.size(), c.seeks.size());
    auto runs = ffmpeg_runs();
    ASSERT_EQ(runs.size(), c.seeks.size());
    for (std::size_t i = 0; i < c.seeks.size(); ++i) {
      std::string path = name_of("clip", "MP4", (dir_->path() / "card").string(), static_cast<int>(i) + 1);
      EXPECT_EQ(got[i], path);
      // "-ss" stands before "-i", which makes ffmpeg seek in the input instead of decoding
      // everything up to that point.
      EXPECT_EQ(runs[i], (std::vector<std::string>{"-v", "error", "-y", "-ss", c.seeks[i], "-i", clip, "-frames:v", "1",
                                                   "-vf", "scale='min(iw,160)':-2", "-q:v", "3", path}));
      EXPECT_EQ(picture_size(path), "160,90");
    }
  }
  // A hundred asked for gives sixty tries (each made to fail at once, to spare the time); the
  // boost reaches ffmpeg as one argument.
  fs::remove(run_dir_ / "ffmpeg.log");
  ::setenv("FAKE_FFMPEG_FAIL", ".jpg", 1);
  // An error is given only because no picture at all came out; a single success would have given a
  // list.
  EXPECT_EQ(call(args(clip, 100, 64, 10, true)), json({{"error", "Couldn't grab frames from " + clip}}));
  auto runs = ffmpeg_runs();
  ASSERT_EQ(runs.size(), 60u);
  // Counting from 0, argument 4 is the seek time, 6 the input and 10 the filter, the order
  // compared in full above.
  EXPECT_EQ(runs[0][10], video_frame_filter(64, false, true));
  // The last of sixty frames: 59.5 / 60 * 10 = 9.9167, written with three decimals.
  EXPECT_EQ(runs[59][4], "9.917");
}

TEST_F(ExtractFrames, ProResRawFramesComeFromTheClipThroughTheLevelsChain) {
  ::setenv("MAVIKORD_RESOURCE_DIR", (dir_->path() / "res-prores").c_str(), 1);
  ::setenv("FAKE_FFPROBE_CODEC", "prores_raw", 1);
  const std::string clip = at("clip.mp4");
  for (bool boost : {false, true}) {
    fs::remove(run_dir_ / "ffmpeg.log");
    json got = call(args(clip, 2, 160, 10, boost));
    ASSERT_TRUE(got.is_array()) << got.dump();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(picture_size(got[1]), "160,90");
    auto runs = ffmpeg_runs();
    ASSERT_EQ(runs.size(), 2u);
    // The input is the clip itself and not a proxy, and the filter below carries the levels chain
    // because ffprobe named the codec, not because of the file's extension.
    EXPECT_EQ(runs[0][6], clip);
    EXPECT_EQ(runs[0][10], video_frame_filter(160, true, boost));
  }
}

// ffmpeg's picture writer takes "%d" in a name for a frame number unless told otherwise.
TEST_F(ExtractFrames, APercentSignInANameStaysInTheName) {
  fs::create_directories(at("pct"));
  // The card folder is shared, so overwriting lets this test run again in the same process.
  fs::copy_file(at("clip.mp4"), at("pct/take%d.mp4"), fs::copy_options::overwrite_existing);
  fs::copy_file(at("TAKE1.WAV"), at("pct/take%d.wav"), fs::copy_options::overwrite_existing);
  ensure_grey_frames("pct/A%d_C001", 2);
  const std::string folder = at("pct");
  for (auto [clip, stem, ext] : {std::tuple{"pct/take%d.mp4", "take%d", "MP4"}, {"pct/take%d.wav", "take%d", "WAV"},
                                 {"pct/A%d_C001", "A%d_C001", "SEQ"}}) {
    json got = call(args(at(clip), 1));
    EXPECT_EQ(got, json({name_of(stem, ext, folder, 1)})) << clip;
  }
  // Exactly one file for each clip: had "%d" been expanded, a picture would have been written
  // under another name.
  EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 3);
}

TEST_F(ExtractFrames, AFailedFrameIsLeftOutAndKeepsItsNumber) {
  ::setenv("FAKE_FFMPEG_FAIL", "_f2.jpg _f3.jpg", 1);
  // Frames 2 and 3 fail, so the list closes up to two entries, but the second keeps the name f4.
  // Numbers follow the place in the clip, not the place in the list.
  json got = call(args(at("clip.mp4"), 4));
  ASSERT_TRUE(got.is_array()) << got.dump();
  const std::string folder = (dir_->path() / "card").string();
  EXPECT_EQ(got, json({name_of("clip", "MP4", folder, 1), name_of("clip", "MP4", folder, 4)}));

  ::setenv("FAKE_FFMPEG_FAIL", "_f1.jpg _f2.jpg", 1);
  EXPECT_EQ(call(args(at("clip.mp4"), 2)), json({{"error", "Couldn't grab frames from " + at("clip.mp4")}}));
  ::unsetenv("FAKE_FFMPEG_FAIL");
  EXPECT_EQ(call(args(at("missing.mov"), 2)), json({{"error", "Couldn't grab frames from " + at("missing.mov")}}));
}

TEST_F(ExtractFrames, AStoppedRunCountsAsFailed) {
  ::setenv("FAKE_FFMPEG_HANG", "_f1.jpg", 1);
  FrameTimeLimits limits;
  // Long enough for a real frame on a busy machine; the hanging one is stopped at it.
  limits.frame = 8s;
  limits.waveform = 1s;
  // Calls extract_frames directly because the command's arguments have no field for time limits.
  // The fields are clip, output folder, duration, count, largest size and boost.
  FrameRequest r{at("clip.mp4"), out().string(), 10, 2, 160, false};
  auto got = extract_frames(r, limits);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, std::vector<std::string>{name_of("clip", "MP4", (dir_->path() / "card").string(), 2)});

  // A waveform is also written as f1, so the same hang setting catches it. Its limit is a separate
  // one, and its timeout is reported instead of being skipped like a single frame's.
  r.clip = at("TAKE1.WAV");
  auto wave = extract_frames(r, limits);
  EXPECT_EQ(wave.error(), "Couldn't draw the waveform of " + at("TAKE1.WAV") +
                              ": ffmpeg didn't finish within 1 second and was stopped.");
}

TEST_F(ExtractFrames, SoundFilesGiveOneWaveform) {
  // The twelve pictures asked for have no effect on a sound file: one call to ffmpeg gives one
  // picture, named as frame 1.
  for (auto [max_px, size] : {std::pair{100u, "320,180"}, {5000u, "1920,1080"}}) {
    fs::remove(run_dir_ / "ffmpeg.log");
    json got = call(args(at("TAKE1.WAV"), 12, max_px));
    ASSERT_TRUE(got.is_array()) << got.dump();
    const std::string path = name_of("TAKE1", "WAV", (dir_->path() / "card").string(), 1);
    EXPECT_EQ(got, json({path}));
    EXPECT_EQ(picture_size(path), size);
    auto [w, h] = waveform_size(max_px);
    EXPECT_EQ(ffmpeg_runs(), (std::vector<std::vector<std::string>>{
                                 {"-v", "error", "-y", "-i", at("TAKE1.WAV"), "-filter_complex",
                                  "aformat=channel_layouts=mono,showwavespic=s=" + std::to_string(w) + "x" +
                                      std::to_string(h) + ":colors=0xE3A33B:scale=sqrt:draw=full",
                                  "-frames:v", "1", "-q:v", "3", path}}));
  }
  json bad = call(args(at("broken.wav"), 1));
  const std::string prefix = "Couldn't draw the waveform of " + at("broken.wav") + ": ";
  ASSERT_TRUE(bad.contains("error")) << bad.dump();
  std::string text = bad["error"];
  EXPECT_TRUE(text.starts_with(prefix)) << text;
  EXPECT_GT(text.size(), prefix.size() + 5) << "ffmpeg's own words follow";
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one line: " << text;
  // ffmpeg starts many messages with the name and memory address of the part that speaks, in
  // brackets. The address changes between runs and means nothing to a user.
  EXPECT_EQ(text.find(" @ 0x"), std::string::npos) << "without ffmpeg's heads: " << text;
}

// Sound of any channel count is mixed down to the one waveform, with a channel layout or
// without one (ffmpeg's own down-mix needs one); what ffmpeg truly can't read is one line.
TEST_F(ExtractFrames, AnyChannelCountGivesAWaveform) {
  // One sine for each channel, at 110 Hz times its number, joined by "|" as aevalsrc expects: two
  // channels give "0.5*sin(110*2*PI*t)|0.5*sin(220*2*PI*t)".
  auto channels = [](int n) {
    std::string e;
    for (int c = 1; c <= n; ++c) e += (c > 1 ? "|" : "") + std::string("0.5*sin(") + std::to_string(c * 110) + "*2*PI*t)";
    return e;
  };
  struct Case {
    const char* name;
    std::string source;
    const char* codec;
  };
  const Case cases[] = {
      {"ten.wav", "aevalsrc=" + channels(10) + ":s=8000:d=1", "pcm_s24le"},  // no layout
      {"wide.WAV", "aevalsrc=" + channels(64) + ":s=8000:d=0.5", "pcm_s16le"},  // the most ffmpeg reads, no layout
      {"surround.wav", "aevalsrc=" + channels(6) + ":c=5.1:s=8000:d=1", "pcm_s16le"},
      {"stereo.bwf", "aevalsrc=" + channels(2) + ":s=8000:d=1", "pcm_s16le"},
  };
  for (const Case& c : cases) {
    const std::string path = (run_dir_ / c.name).string();
    // The format is named outright because ffmpeg would otherwise choose it by extension, which
    // doesn't work for .bwf. The single quotes keep the shell away from the "|" and brackets in
    // the source.
    std::string cmd = "ffmpeg -v error -y -f lavfi -i '" + c.source + "' -c:a " + c.codec + " -f wav '" + path + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    json got = call(args(path, 1, 100));
    ASSERT_TRUE(got.is_array()) << c.name << ": " << got.dump();
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(picture_size(got[0]), "320,180") << c.name;
  }
  // Without ffprobe nothing tells the channels: ffmpeg's many lines of why become its one cause.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (run_dir_ / "nothing").c_str(), 1);
  // PATH points to a folder that was never made. It is restored right after the call, before the
  // assertions, since a failing one would leave the test with PATH still changed.
  json none = call(args((run_dir_ / "ten.wav").string(), 1, 100));
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(none.contains("error")) << none.dump();
  const std::string text = none["error"];
  EXPECT_TRUE(text.starts_with("Couldn't draw the waveform of " + (run_dir_ / "ten.wav").string() + ": ")) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one line: " << text;
  EXPECT_EQ(text.find(" @ 0x"), std::string::npos) << "without ffmpeg's heads: " << text;
}

TEST_F(ExtractFrames, RawClipRoads) {
  struct Case {
    const char* clip;
    const char* helper;  // stand-in mode; nullptr: no helper in the resource folder
    std::string want;    // "helper", "proxy", or the error text
  };
  const std::string sdk = "R3D SDK couldn't decode a frame";
  // No decoder installed: said so, with the proxy as the way to a picture, the helper's words after.
  const std::string said =
      "No picture for A001_C001_001.R3D (RED R3D) yet: the raw decoder for these clips isn't installed, and there's "
      "no proxy beside the clip. If the camera recorded a proxy, keep it beside the clip or in a Proxy folder next to "
      "it and scan again; Mavikord shows the proxy's frames. The clip's time, timecode and position are still used. "
      "The raw decoder said: ";
  const std::string no_decoder =
      said + "R3D SDK didn't start (status -1001, libraries in /opt/rawclip; no loadable mavikord-r3d-decoder.so)";
  // The order of the roads shows in these rows: a working helper wins, a proxy steps in when the
  // helper fails or is absent, and only without both does a message appear. Which message depends
  // on how the helper failed. CRM clips get no picture even though the helper is there.
  const Case cases[] = {
      {"crm/A001C002.CRM", "frames", no_picture("A001C002.CRM", "Canon Cinema RAW Light")},
      {"red/A001_C001_001.R3D", "frames", "helper"},
      {"red/A001_C001_001.R3D", "error", "A001_C001_001.R3D (RED R3D): the raw decoder couldn't read it: " + sdk},
      {"red/A001_C001_001.R3D", "exit3", no_picture("A001_C001_001.R3D", "RED R3D")},
      {"red/A001_C001_001.R3D", "no-sdk", no_decoder},
      // The helper's kind decides, whatever its words say.
      {"red/A001_C001_001.R3D", "no-sdk-reworded", said + "the decoder's libraries are not on this computer"},
      {"red/A001_C001_001.R3D", "start-words-no-kind",
       "A001_C001_001.R3D (RED R3D): the raw decoder couldn't read it: R3D SDK didn't start (status 7, libraries in "
       "/opt/rawclip; stand-in 1.0)"},
      {"redp/B001_C001_001.R3D", "no-sdk", "proxy"},
      {"red/A001_C001_001.R3D", nullptr, no_picture("A001_C001_001.R3D", "RED R3D")},
      {"redp/B001_C001_001.R3D", "error", "proxy"},
      {"redp/B001_C001_001.R3D", nullptr, "proxy"},
      {"mxf/unknown.mxf", "frames", "proxy"},
  };
  ensure_proxies();
  for (const Case& c : cases) {
    std::string label = std::string(c.clip) + " " + (c.helper ? c.helper : "-");
    ::setenv("MAVIKORD_RESOURCE_DIR", (dir_->path() / (c.helper ? "res" : "res-nohelper")).c_str(), 1);
    if (c.helper) ::setenv("FAKE_RAWCLIP_MODE", c.helper, 1);
    fs::remove(run_dir_ / "ffmpeg.log");
    fs::remove(run_dir_ / "rawclip.log");
    fs::remove_all(out());
    json got = call(args(at(c.clip), 3));
    fs::path clip = at(c.clip);
    std::string stem = clip.stem().string(), ext = clip.extension().string().substr(1);
    for (char& ch : ext) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (c.want == "helper") {
      ASSERT_TRUE(got.is_array()) << label << got.dump();
      auto runs = helper_runs();
      ASSERT_EQ(runs.size(), 1u) << label;
      std::string first = name_of(stem, ext, clip.parent_path().string(), 1);
      // One helper run makes all the frames, so it gets a pattern instead of a name. The 7
      // characters cut off are "_f1.jpg", and "_f{n}.jpg" takes their place.
      EXPECT_EQ(runs[0], (std::vector<std::string>{"frames", clip.string(), "160", "3",
                                                   first.substr(0, first.size() - 7) + "_f{n}.jpg"}))
          << label;
      EXPECT_EQ(got, json({first, name_of(stem, ext, clip.parent_path().string(), 2),
                           name_of(stem, ext, clip.parent_path().string(), 3)}))
          << label;
      EXPECT_TRUE(ffmpeg_runs().empty()) << label;
    } else if (c.want == "proxy") {
      ASSERT_TRUE(got.is_array()) << label << got.dump();
      EXPECT_EQ(got.size(), 3u) << label;
      auto runs = ffmpeg_runs();
      ASSERT_EQ(runs.size(), 3u) << label;
      EXPECT_TRUE(runs[0][6].ends_with("_Proxy.mov")) << label << runs[0][6];
    } else {
      EXPECT_EQ(got, json({{"error", c.want}})) << label;
      EXPECT_TRUE(ffmpeg_runs().empty()) << label << ": ffmpeg ran on a raw clip";
    }
    // The helper is tried exactly once for an R3D clip, also when a proxy supplies the pictures in
    // the end. CRM and MXF clips must not start it.
    EXPECT_EQ(helper_runs().size(), c.helper && std::string_view(c.clip).find("crm") == std::string_view::npos &&
                                            std::string_view(c.clip).find("mxf") == std::string_view::npos
                                        ? 1u
                                        : 0u)
        << label;
  }
}

TEST_F(ExtractFrames, AHungHelperIsStoppedAndItsSentenceKept) {
  ::setenv("FAKE_RAWCLIP_MODE", "hang", 1);
  FrameTimeLimits limits;
  limits.helper = 1s;
  // This clip has no proxy beside it; with one, the frames would come from there and the timeout
  // sentence wouldn't be seen.
  auto got = extract_frames({at("red/A001_C001_001.R3D"), out().string(), 10, 2, 160, false}, limits);
  EXPECT_EQ(got.error(), "A001_C001_001.R3D (RED R3D): the raw decoder couldn't read it: The raw decoder didn't "
                         "finish within 1 second and was stopped.");
}

TEST_F(ExtractFrames, HelperFramesStayInAnOutputFolderNamedLikeAFrame) {
  ::setenv("FAKE_RAWCLIP_MODE", "frames", 1);
  // Both folder names contain the "_f1.jpg" that ends a frame's name. Turning a name into the
  // helper's pattern must change only the end of the path, or the pictures would land in another
  // folder.
  const fs::path odd = run_dir_ / "clip_f1.jpg" / "x_f1.jpg";
  json a = args(at("red/A001_C001_001.R3D"), 3);
  a["outDir"] = odd.string();
  json got = call(a);
  ASSERT_TRUE(got.is_array()) << got.dump();
  ASSERT_EQ(got.size(), 3u);
  const std::string key = python_key((dir_->path() / "card" / "red").string());
  for (int n = 1; n <= 3; ++n) {
    fs::path p = odd / ("A001_C001_001_R3D_" + key + "_f" + std::to_string(n) + ".jpg");
    EXPECT_EQ(got[n - 1], p.string());
    EXPECT_TRUE(fs::is_regular_file(p)) << p;
  }
}

TEST_F(ExtractFrames, WithoutFfmpegFilesFailAndDngFramesHaveNoPicture) {
  // Must come before PATH is emptied, because making the frames needs python3.
  ensure_grey_frames("A002_C005", 3);
  ::setenv("MAVIKORD_RESOURCE_DIR", (dir_->path() / "res-nohelper").c_str(), 1);
  // Removes the link from a resource folder that other tests share, so it has to be put back below
  // before the first assertion can end the test.
  fs::remove(dir_->path() / "res-nohelper" / "ffmpeg" / "ffmpeg");
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (dir_->path() / "empty-path").c_str(), 1);
  json red = call(args(at("red/A001_C001_001.R3D"), 2));
  json dng = call(args(at("A002_C005"), 2));
  ::setenv("PATH", path.c_str(), 1);
  fs::create_symlink(FAKES_DIR "/ffmpeg-recorder", dir_->path() / "res-nohelper" / "ffmpeg" / "ffmpeg");
  // The missing ffmpeg is reported ahead of the missing raw decoder: with ffmpeg present, the same
  // clip without a helper gets the "No picture" message.
  EXPECT_EQ(red, json({{"error", "ffmpeg wasn't found. Reinstall Mavikord."}}));
  EXPECT_EQ(dng, json({{"error", no_picture("A002_C005", "CinemaDNG")}}));
}

TEST_F(ExtractFrames, CinemaDngFramesAreConvertedEvenlySpread) {
  ensure_grey_frames("A002_C004", 100);
  ensure_grey_frames("A002_C005", 3);
  json five = call(args(at("A002_C004"), 5, 48));
  ASSERT_TRUE(five.is_array()) << five.dump();
  ASSERT_EQ(five.size(), 5u);
  const std::string folder = (dir_->path() / "card").string();
  // The middle of each fifth of 100 frames: (0 + 0.5) / 5 * 100 = 10, then 30, and so on to 90.
  const int frames[] = {10, 30, 50, 70, 90};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(five[k], name_of("A002_C004", "SEQ", folder, k + 1));
    // Frame n has the grey level 20 + 2n, so frame 10 gives 40 and frame 90 gives 200.
    // Neighbouring frames differ by 2, so a tolerance of 1 allows for JPEG loss and rounding and
    // still rules out most wrong picks.
    EXPECT_NEAR(mean_grey(five[k]), 20 + 2 * frames[k], 1) << "picture " << k + 1;
    EXPECT_EQ(picture_size(five[k]), "32,18") << "never enlarged";
  }
  json three = call(args(at("A002_C005"), 10));
  ASSERT_TRUE(three.is_array()) << three.dump();
  // Ten were asked for, but a sequence of three frames gives three pictures and doesn't repeat
  // any.
  EXPECT_EQ(three.size(), 3u);
  EXPECT_EQ(call(args(at("plain"), 2)), json({{"error", at("plain") + " isn't a clip"}}));
}

TEST_F(ExtractFrames, ArriClipsGoThroughArtCmdAndLeaveNoWorkFolder) {
  // The place in the user's home where art-cmd is looked for. It is cleared and linked again for
  // each case, so "not installed" is a real absence.
  const fs::path opt = home_.path() / ".local" / "opt" / "ARRI";
  struct Case {
    const char* clip;
    const char* mode;  // nullptr: art-cmd not installed
    std::size_t pictures;
    const char* kind;  // of the no-picture message, when none
  };
  const Case cases[] = {
      {"A003C001", "ok", 2, nullptr},
      {"A003C001", "look-fails", 2, nullptr},
      {"A003C001", "fail", 0, "ARRIRAW"},
      {"A003C001", "hang", 0, "ARRIRAW"},
      {"A003C001", nullptr, 0, "ARRIRAW"},
      {"mxf/unknown.mxf", "ok", 1, nullptr},  // ffprobe has no frame total: frame 0 alone
  };
  for (const Case& c : cases) {
    std::string label = std::string(c.clip) + " " + (c.mode ? c.mode : "-");
    fs::remove_all(opt);
    if (c.mode) {
      fs::create_directories(opt);
      fs::create_symlink(FAKES_DIR "/art-cmd", opt / "art-cmd");
      ::setenv("FAKE_ARTCMD_MODE", c.mode, 1);
    }
    FrameTimeLimits limits;
    // Only the hanging case gets a short limit; the others get a minute so that a slow machine
    // doesn't turn them into timeouts. The empty string stands in for a null mode, from which a
    // string_view can't be built.
    limits.art_frame = std::string_view(c.mode ? c.mode : "") == "hang" ? 2s : 60s;
    auto got = extract_frames({at(c.clip), out().string(), 0, 2, 320, false}, limits);
    if (c.pictures) {
      ASSERT_TRUE(got) << label << ": " << got.error();
      ASSERT_EQ(got->size(), c.pictures) << label;
      // This size also shows that art-cmd supplied the MXF picture: the proxy another test may
      // have left beside it is 160x90, and frames aren't enlarged.
      EXPECT_EQ(picture_size((*got)[0]), "320,180") << label;
    } else {
      EXPECT_EQ(got.error(), no_picture(fs::path(c.clip).filename().string(), c.kind)) << label;
    }
    // Checked after every outcome, so the work folder must also go when art-cmd fails, is stopped
    // at its limit or isn't installed.
    EXPECT_EQ(work_folders_left(), 0u) << label;
  }
}

TEST_F(ExtractFrames, OutputFolderIsMadeWithItsParentsOrItsErrorAnswers) {
  json a = args(at("TAKE1.WAV"), 1);
  a["outDir"] = (run_dir_ / "a" / "b" / "c").string();
  json got = call(a);
  ASSERT_TRUE(got.is_array()) << got.dump();
  EXPECT_TRUE(fs::is_directory(run_dir_ / "a" / "b" / "c"));
  test::write_file(run_dir_ / "file", "x");
  a["outDir"] = (run_dir_ / "file").string();
  // The system's own error text comes through: 20 is ENOTDIR on Linux, given because a plain file
  // stands where the folder should be.
  EXPECT_EQ(call(a), json({{"error", "Not a directory (os error 20)"}}));
  a["outDir"] = "relative/out";
  EXPECT_EQ(call(a), json({{"error", "Not a full file path: relative/out"}}));
}

// The real raw clip helper with its stand-in decoder, inheriting the decoder folder from the
// program's environment.
TEST_F(ExtractFrames, TheRealHelperMakesTheFramesOfARedClip) {
  ::setenv("MAVIKORD_RESOURCE_DIR", (dir_->path() / "res-real").c_str(), 1);
  ::setenv("MAVIKORD_RAWCLIP_LIBS", MAVIKORD_R3D_STANDIN_DIR, 1);
  const std::string clip = at("e2e/A001_C002_001.R3D");
  json got = call(args(clip, 3, 320));
  ASSERT_TRUE(got.is_array()) << got.dump();
  ASSERT_EQ(got.size(), 3u);
  const std::string folder = (dir_->path() / "card" / "e2e").string();
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(got[n - 1], name_of("A001_C002_001", "R3D", folder, n));
    // 320 * 2160 / 4096 = 168.75, rounded to 169. The helper keeps an odd height, unlike the
    // ffmpeg filter with its -2.
    EXPECT_EQ(picture_size(got[n - 1]), "320,169") << got[n - 1];
  }
  EXPECT_TRUE(ffmpeg_runs().empty());
}

}  // namespace
}  // namespace mk
