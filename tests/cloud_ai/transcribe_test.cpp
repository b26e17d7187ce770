// Transcribing clips made with lavfi, through the real ffmpeg behind a recording wrapper, the
// raw clip stand-in and a loopback Gemini: what is sent, what comes back, every failure's
// sentence, and an empty temporary folder after each run.
#include "cloud_ai/transcribe.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <numeric>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cloud_ai/gemini_key.h"
#include "common/base64.h"
#include "fakes/http_fake.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using test::HttpFake;

// Returns what the program printed even when it ended with an error; the failure is recorded with
// its error output and the test goes on. A program that couldn't be run gives an empty string.
std::string run_text(const std::vector<std::string>& argv) {
  ProcessOptions o;
  o.time_limit = std::chrono::minutes(3);
  auto run = run_process(argv, o);
  EXPECT_TRUE(run && run->succeeded()) << argv[0] << " " << argv.back() << (run ? run->err : run.error());
  return run ? run->out : "";
}

// Uses ffmpeg by its plain name instead of the link in the resources folder, so making clips
// leaves nothing in the log that tests read. The -y lets it overwrite without asking, which would
// otherwise wait for input.
void make_clip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  run_text(argv);
}

// Unlike a reply built from JSON, the text is put in as given, so a test can also send words that
// are no JSON. With usage off the answer has no usageMetadata, and the page then gets no usage
// key.
std::string text_answer(const std::string& text, bool usage = true) {
  json a = {{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}};
  if (usage) a["usageMetadata"] = {{"promptTokenCount", 86000}, {"candidatesTokenCount", 12}, {"totalTokenCount", 86012}};
  return a.dump();
}

// Tests compare the whole sent text with this, so a change of wording in the product has to be
// made here too. Context, when there is any, follows it on a new line.
const char* kPrompt =
    "Transcribe all speech in this audio, word for word, in the language it is spoken. Start a new line at each "
    "change of speaker, beginning with \"Speaker 1:\", \"Speaker 2:\" and so on. Leave out music and background sound. "
    "If nobody speaks, return an empty transcript. Also give a one-sentence summary of what is said (empty if nothing "
    "is said). Never guess at words you can't hear; write [inaudible].";

// The clips are slow to make, so one set serves the whole suite and tests must leave it unchanged.
// What a run writes goes to a temporary folder and a log numbered for that test, so one test's
// files can't be taken for another's.
class Transcribe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    const fs::path d = dir_->path();
    // 50 minutes of picture and stereo sound, of which only the first 45 may be sent; one
    // minute of sound encoded once and looped, which takes seconds instead of a minute.
    make_clip({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=60", "-ac", "2", "-c:a", "aac",
               "-b:a", "48k", (d / "minute.m4a").string()});
    // A -stream_loop of 49 means 49 repeats after the first play: 50 times 60 seconds is the 3000
    // seconds of the picture. Copying the sound avoids encoding it again, and one picture frame a
    // second keeps the video cheap.
    make_clip({"-f", "lavfi", "-i", "color=c=gray:size=320x180:rate=1:duration=3000", "-stream_loop", "49", "-i",
               (d / "minute.m4a").string(), "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "copy", "-t", "3000",
               (d / "long.mp4").string()});
    make_clip({"-f", "lavfi", "-i", "testsrc=size=64x36:duration=1", "-c:v", "mpeg4", (d / "picture only.mp4").string()});
    // At 0.2 seconds this has a sound track but too little in it to be worth sending; talk.wav, at
    // 3 seconds, is long enough.
    make_clip({"-f", "lavfi", "-i", "sine=duration=0.2", (d / "tone.wav").string()});
    make_clip({"-f", "lavfi", "-i", "sine=frequency=500:duration=3", (d / "talk.wav").string()});
    test::write_file(d / "card" / "A001_C001_001.R3D", "raw clip bytes");
    fs::create_directories(d / "resources" / "ffmpeg");
    fs::create_directories(d / "resources" / "rawclip");
    // The links carry the names looked for under the resources folder, so the fakes are started
    // without any change to the code under test.
    fs::create_symlink(fs::path(FAKES_DIR) / "ffmpeg-recorder", d / "resources" / "ffmpeg" / "ffmpeg");
    fs::create_symlink(fs::path(FAKES_DIR) / "rawclip", d / "resources" / "rawclip" / "mavikord-rawclip");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // The counter goes up once here and is reused for the log's name. The log lies beside the
    // temporary folder, not in it, or it would count as a leftover.
    tmp_ = dir_->path() / ("tmp-" + std::to_string(++runs_));
    fs::create_directories(tmp_);
    log_ = dir_->path() / ("ffmpeg-" + std::to_string(runs_) + ".log");
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::setenv("MAVIKORD_RESOURCE_DIR", (dir_->path() / "resources").c_str(), 1);
    ::setenv("FAKE_FFMPEG_LOG", log_.c_str(), 1);
    ::setenv("MAVIKORD_URL_GEMINI", fake.url().c_str(), 1);
    host.services().credentials = store;
    ASSERT_TRUE(store_api_key(*store, "AIza-sound-key", ""));
  }
  void TearDown() override {
    // The list includes variables that single tests set, because a failed ASSERT leaves a test
    // before its own unsetenv and the next test would inherit a hanging or failing ffmpeg.
    for (const char* v : {"TMPDIR", "MAVIKORD_RESOURCE_DIR", "FAKE_FFMPEG_LOG", "FAKE_FFMPEG_HANG", "FAKE_FFMPEG_FAIL", "MAVIKORD_URL_GEMINI",
                          "FAKE_RAWCLIP_MODE", "FAKE_RAWCLIP_LOG"})
      ::unsetenv(v);
  }

  static std::string at(const std::string& name) { return (dir_->path() / name).string(); }
  Result<json> call(const std::string& clip, json context = nullptr) {
    return host.call("transcribe_clip", {{"clip", clip}, {"model", "gemini-2.5-flash"}, {"context", context}});
  }
  std::string call_text(const std::string& clip, json context = nullptr) {
    return host.call_text("transcribe_clip", {{"clip", clip}, {"model", "gemini-2.5-flash"}, {"context", context}});
  }
  // Everything in TMPDIR, which was empty before the call: the private folder counts too.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> left;
    // Folders are listed as well as files, so an empty folder left behind fails the test too.
    // Paths are relative to keep a failure message readable.
    for (const auto& e : fs::recursive_directory_iterator(tmp_)) left.push_back(fs::relative(e.path(), tmp_).string());
    return left;
  }
  // No log file reads as an empty string, which tests take to mean that ffmpeg wasn't started.
  std::string ffmpeg_log() const { return fs::exists(log_) ? test::read_file(log_) : ""; }
  // Needs at least one request: back() on an empty list is undefined.
  json sent() const { return json::parse(fake.requests().back().body); }

  static test::TempDir* dir_;
  static int runs_;
  fs::path tmp_, log_;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  test::TestHost host;
  HttpFake fake;
};
test::TempDir* Transcribe::dir_ = nullptr;
int Transcribe::runs_ = 0;

TEST_F(Transcribe, FortyFiveMinutesOfMonoAacAreSentWithTheFixedAsk) {
  // The blanks around both texts are there to be trimmed, while the line break between the
  // speakers has to survive into the page's text.
  fake.push({.status = 200, .body = text_answer(R"({"transcript":" Speaker 1: Hello.\nSpeaker 2: Hi. ","summary":" Two people greet. "})")});
  EXPECT_EQ(call_text(at("long.mp4")),
            R"({"ok":{"transcript":"Speaker 1: Hello.\nSpeaker 2: Hi.","summary":"Two people greet.",)"
            R"("usage":{"promptTokens":86000,"candidatesTokens":12,"totalTokens":86012}}})");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // The exact argument list, the output inside a private folder of its own.
  std::string log = ffmpeg_log();
  // The log has one argument on each line. 2700 is 45 minutes in seconds, and -t stands after the
  // input, so it limits what is written.
  const std::string head = "-v\nerror\n-y\n-i\n" + at("long.mp4") + "\n-vn\n-ac\n1\n-ar\n16000\n-c:a\naac\n-b:a\n32k\n-t\n2700\n-f\nadts\n";
  ASSERT_TRUE(log.starts_with(head)) << log;
  // What lies between the head and the closing "\n--\n", 4 characters long, is the output path.
  // The head is asserted first because these offsets mean nothing if the log starts differently.
  fs::path output = log.substr(head.size(), log.size() - head.size() - 4);
  EXPECT_EQ(log.substr(log.size() - 4), "\n--\n");
  // The path has three levels below the temporary folder: one named after the user's id, one for
  // this extraction, then the file with the process id in its name. The empty leftovers above show
  // that all three were removed.
  EXPECT_EQ(output.parent_path().parent_path(), tmp_ / ("mavikord-" + std::to_string(::geteuid())));
  EXPECT_TRUE(output.parent_path().filename().string().starts_with("mavikord-audio-"));
  EXPECT_TRUE(output.filename().string().starts_with("mavikord-audio-" + std::to_string(::getpid()) + "-")) << output;
  EXPECT_TRUE(output.filename().string().ends_with(".aac"));

  json body = sent();
  // This refers into body, which is why the parsed request is kept in a variable. Its size is
  // asserted because indexing a const array past its end is undefined.
  const json& parts = body["contents"][0]["parts"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["inlineData"]["mimeType"], "audio/aac");
  EXPECT_EQ(parts[1]["text"], kPrompt);
  // nlohmann sorts object keys when it dumps, so this fixes the content of the settings, not the
  // order in which they were sent.
  EXPECT_EQ(body["generationConfig"].dump(),
            R"({"responseMimeType":"application/json","responseSchema":{"properties":{"summary":{"type":"STRING"},)"
            R"("transcript":{"type":"STRING"}},"required":["transcript","summary"],"type":"OBJECT"},"temperature":0.0})");

  auto sound = base64_decode(parts[0]["inlineData"]["data"].get<std::string>());
  ASSERT_TRUE(sound);
  fs::path heard = dir_->path() / "heard.aac";
  test::write_file(heard, *sound);
  EXPECT_EQ(run_text({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels:format=format_name",
                      "-of", "default=nw=1", heard.string()}),
            "codec_name=aac\nsample_rate=16000\nchannels=1\nformat_name=aac\n");
  // An ADTS stream stores no total length, and a probe would only estimate one from the bit rate,
  // so the durations of the packets are added up instead.
  std::string packets = run_text({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                  "packet=duration_time", "-of", "csv=p=0", heard.string()});
  double seconds = 0;
  for (std::size_t pos = 0, nl; pos < packets.size(); pos = nl + 1) {
    nl = packets.find('\n', pos);
    // A last line without a line break ends at the end of the text. The next start is then past
    // the end and the loop stops; empty lines are skipped because stod throws on them.
    if (nl == std::string::npos) nl = packets.size();
    if (nl > pos) seconds += std::stod(packets.substr(pos, nl - pos));
  }
  // An AAC packet holds 1024 samples, 0.064 seconds at 16000 Hz, so the length can't land exactly
  // on 2700. The tolerance is about three packets.
  EXPECT_NEAR(seconds, 2700.0, 0.2);
}

TEST_F(Transcribe, SoundThatCantBeReadGivesFfmpegsOwnWords) {
  const std::string prefix = "No sound could be read from this clip. ";
  // One clip exists but has no sound track, the other doesn't exist; both are left to ffmpeg to
  // explain, under the same opening sentence.
  for (const std::string& clip : {at("picture only.mp4"), at("nowhere.mov")}) {
    SCOPED_TRACE(clip);
    auto got = call(clip);
    ASSERT_FALSE(got);
    ASSERT_TRUE(got.error().starts_with(prefix)) << got.error();
    std::string said = got.error().substr(prefix.size());
    EXPECT_FALSE(said.empty());
    EXPECT_NE(said.back(), '\n');
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
  EXPECT_NE(call(at("nowhere.mov")).error().find("No such file or directory"), std::string::npos);
  EXPECT_TRUE(fake.requests().empty());
}

// A FIFO or a device where the clip should be is refused at once, before any ffmpeg: given
// one, ffmpeg waited on it far past a minute (here its limit would say so).
TEST_F(Transcribe, AFifoOrDeviceIsRefusedBeforeAnyFfmpeg) {
  // Made beside the temporary folder so that it isn't counted as a leftover.
  const std::string fifo = (tmp_.parent_path() / ("stream-" + std::to_string(runs_) + ".mov")).string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  AudioExtractOptions options;
  options.time_limit = std::chrono::seconds(2);
  for (const std::string& clip : {fifo, std::string("/dev/zero")}) {
    auto got = transcribe_audio_extract(clip, options);
    ASSERT_FALSE(got) << clip;
    EXPECT_EQ(got.error(), "Couldn't read " + clip + ": it is not a regular file");
  }
  // The page's call has to give the same sentence as the extraction called directly.
  EXPECT_EQ(call(fifo).error(), "Couldn't read " + fifo + ": it is not a regular file");
  EXPECT_EQ(ffmpeg_log(), "");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_TRUE(fake.requests().empty());
  fs::remove(fifo);
}

// ffmpeg does run here, as its log shows, but the result is too short to send. The page gets a
// normal answer with empty texts and no usage, since no request was made.
TEST_F(Transcribe, ATooShortSoundIsNoSpeechAndNoRequest) {
  EXPECT_EQ(call_text(at("tone.wav")), R"({"ok":{"transcript":"","summary":""}})");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_FALSE(ffmpeg_log().empty());
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Transcribe, AStoppedOrFailedFfmpegLeavesNothing) {
  // The raw clip's helper WAV and the output folder both go, whatever ffmpeg did.
  ::setenv("FAKE_RAWCLIP_MODE", "audio", 1);
  ::setenv("FAKE_FFMPEG_HANG", ".aac", 1);
  AudioExtractOptions options;
  options.time_limit = std::chrono::seconds(2);
  // The extraction is called directly because that is where a time limit can be passed; neither a
  // key nor Gemini is involved. The limit of 2 seconds appears in the sentence below.
  auto got = transcribe_audio_extract(at("card/A001_C001_001.R3D"), options);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "No sound could be read from this clip. ffmpeg didn't finish within 2 seconds and was stopped.");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(kTranscribeFfmpegLimit, std::chrono::minutes(10));
  ::unsetenv("FAKE_FFMPEG_HANG");

  ::setenv("FAKE_FFMPEG_FAIL", ".aac", 1);
  got = transcribe_audio_extract(at("card/A001_C001_001.R3D"));
  ::unsetenv("FAKE_FFMPEG_FAIL");
  ASSERT_FALSE(got);
  // The words after the opening sentence are the fake's own, carried over just as real ffmpeg's
  // would be.
  EXPECT_EQ(got.error(), "No sound could be read from this clip. made to fail on .aac");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // An ffmpeg that is there but can't be started.
  fs::path broken = dir_->path() / "broken";
  // The file exists, but starting a script whose interpreter doesn't exist gives error 2, "No such
  // file or directory". It has to be executable, or the error would be about permission instead.
  test::write_file(broken / "ffmpeg" / "ffmpeg", "#!/nonexistent/interpreter\n");
  fs::permissions(broken / "ffmpeg" / "ffmpeg", fs::perms::owner_all);
  ::setenv("MAVIKORD_RESOURCE_DIR", broken.c_str(), 1);
  // A plain sound file, because this resources folder has no helper for raw clips.
  got = transcribe_audio_extract(at("talk.wav"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Couldn't start ffmpeg: No such file or directory (os error 2)");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Transcribe, ARawClipIsHeardThroughTheHelpersWave) {
  fs::path helper_log = dir_->path() / ("helper-" + std::to_string(runs_) + ".log");
  ::setenv("FAKE_RAWCLIP_MODE", "audio", 1);
  ::setenv("FAKE_RAWCLIP_LOG", helper_log.c_str(), 1);
  fake.push({.status = 200, .body = text_answer(R"({"transcript":"","summary":""})", false)});
  // An empty transcript from Gemini looks to the page like a sound too short to send; the request
  // count below tells the two apart.
  EXPECT_EQ(call_text(at("card/A001_C001_001.R3D")), R"({"ok":{"transcript":"","summary":""}})");
  ASSERT_EQ(fake.requests().size(), 1u);
  std::string helper = test::read_file(helper_log);
  EXPECT_TRUE(helper.starts_with("audio\n" + at("card/A001_C001_001.R3D") + "\n")) << helper;
  // The helper is given the same 45 minute limit as ffmpeg, so it needn't write out sound that
  // would be cut off afterwards.
  EXPECT_TRUE(helper.ends_with("\n2700\n--\n")) << helper;
  // ffmpeg read the helper's WAV, which is gone now with everything else.
  std::string wav = helper.substr(helper.find('\n', 6) + 1);
  // "audio\n" is 6 characters, so the search from 6 finds the end of the clip's line and the WAV
  // path starts right after it. This cuts it at its own line's end.
  wav = wav.substr(0, wav.find('\n'));
  EXPECT_TRUE(wav.ends_with(".wav"));
  EXPECT_NE(ffmpeg_log().find("\n-i\n" + wav + "\n"), std::string::npos) << ffmpeg_log();
  EXPECT_FALSE(fs::exists(wav));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Transcribe, ThePathAndTheKeyComeBeforeAnyFfmpeg) {
  // Without a key the order becomes visible: a bad path is reported first, then the key, and the
  // empty log shows ffmpeg wasn't reached.
  ASSERT_TRUE(store->remove(kGeminiKeyService, kGeminiKeyAccount));
  EXPECT_EQ(call("talk.wav").error(), "Not a full file path: talk.wav");
  // The file itself exists, but a line break at the end makes the path unacceptable; it is
  // refused, not trimmed.
  EXPECT_EQ(call(at("talk.wav") + "\n").error(), "Not a full file path: " + at("talk.wav") + "\n");
  EXPECT_EQ(call(at("talk.wav")).error(), "No Gemini key is saved. Add one in Gemini key settings.");
  EXPECT_EQ(ffmpeg_log(), "");
  ::setenv("MAVIKORD_RESOURCE_DIR", (dir_->path() / "card").c_str(), 1);
  // Copied into a string because a later setenv may invalidate the pointer getenv returns. Neither
  // the new resources folder nor this PATH has an ffmpeg, so every place to look comes up empty.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  ASSERT_TRUE(store_api_key(*store, "AIza-sound-key", ""));
  // The result is kept and PATH put back before it is checked, since TearDown doesn't restore PATH
  // and later tests need the real tools.
  auto missing = call(at("talk.wav"));
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(missing.error(), "ffmpeg wasn't found. Reinstall Mavikord.");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Transcribe, ContextAndOddAnswers) {
  struct Case {
    const char* what;
    json context;
    std::string answer;
    std::string page;  // {"ok": …} or {"error": …}
    std::string prompt_tail = "";
  };
  // CR and LF each become a blank and the ends of the context aren't trimmed, which explains the
  // two blanks after the colon and the two before "day". Whether it is blank is judged with the
  // wide space U+3000 included. Parts marked as thought are skipped, and a number where text
  // belongs is written out as text.
  const Case cases[] = {
      {"a two-line context on one line", " Bakery shoot,\r\nday two ", text_answer(R"({"transcript":"a","summary":"b"})", false),
       R"({"ok":{"transcript":"a","summary":"b"}})", "\nAbout this shoot:  Bakery shoot,  day two "},
      {"a blank context adds nothing", " \n\u3000 ", text_answer(R"({"transcript":"a","summary":"b"})", false),
       R"({"ok":{"transcript":"a","summary":"b"}})"},
      {"a thought before the JSON", nullptr,
       json{{"candidates",
             {{{"content", {{"parts", {{{"text", "Listening..."}, {"thought", true}}, {{"text", R"({"transcript":"x","summary":"y"})"}}}}}}}}}}
           .dump(),
       R"({"ok":{"transcript":"x","summary":"y"}})"},
      {"no summary and a numeric transcript", nullptr, text_answer(R"({"transcript":12.5})", false),
       R"({"ok":{"transcript":"12.5","summary":""}})"},
      {"not an object", nullptr, text_answer(R"(["a","b"])", false), R"({"ok":{"transcript":"","summary":""}})"},
      {"no text", nullptr, R"({"candidates":[]})", R"({"error":"Gemini sent no text back."})"},
      {"no JSON", nullptr, text_answer("Speaker 1: hi", false),
       R"({"error":"Unreadable reply from Gemini: expected value at line 1 column 1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.push({.status = 200, .body = c.answer});
    EXPECT_EQ(call_text(at("talk.wav"), c.context), c.page);
    // Checked even where the answer is an error, because the request had been sent by then. The
    // prompt is the second part, after the sound.
    EXPECT_EQ(sent()["contents"][0]["parts"][1]["text"], kPrompt + c.prompt_tail);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
  fake.push({.status = 500, .body = R"({"error":{"code":500,"status":"INTERNAL"}})"});
  // This error has no message field, so the whole body is quoted.
  EXPECT_EQ(call(at("talk.wav")).error(), R"(Gemini returned 500 Internal Server Error: {"error":{"code":500,"status":"INTERNAL"}})");
}

}  // namespace
}  // namespace mk
