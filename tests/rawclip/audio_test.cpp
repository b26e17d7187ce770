// `audio`: the WAV file's bytes, the rate and limit rules, the stop rules and their answers,
// and memory that stays flat however long the clip.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "helper_support.h"
#include "platform/process.h"
#include "support/temp_dir.h"

// POSIX leaves this declaration to the program; run_measured copies the environment from it.
extern char** environ;

namespace mk::rawclip_test {
namespace {

using namespace std::chrono_literals;

// Each byte goes through uint8_t first, because a negative char would spread its sign over the
// higher bytes. The caller must make sure that at + 3 lies inside the string.
std::uint32_t le32(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
std::uint32_t le16(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8;
}

// The extra text is pasted in after the sound object, so it has to bring its own leading comma.
std::string sound_clip(std::uint32_t channels, std::uint64_t samples, const std::string& extra = "") {
  return "{\"sound\":{\"channels\":" + std::to_string(channels) + ",\"samples\":" + std::to_string(samples) +
         "}" + extra + "}";
}

TEST(RawclipAudio, WritesThe32BitPcmWavOfTheLimitedSoundInBlocks) {
  Helper h;
  // 480000 samples at 96000 a second last 5 seconds. The limit of 2.5 keeps 240000 of them, which
  // is five blocks of 48000.
  std::string clip = h.clip("c.r3d", sound_clip(2, 480000, R"(,"metadata":[["samplerate","96000"]])"));
  std::string out = (h.dir() / "sound é.wav").string();
  auto r = h.run({"audio", clip, out, "2.5"});
  EXPECT_EQ(r.out, "{\"ok\":true,\"file\":\"" + out + "\",\"channels\":2,\"rate\":96000,\"seconds\":2.5}\n");
  EXPECT_EQ(r.exit_code, 0);
  auto blocks = lines_of(h.take_log(), "sound");
  ASSERT_EQ(blocks.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(log_field(blocks[i], "first"), std::to_string(i * 48000));
    EXPECT_EQ(log_field(blocks[i], "count"), "48000");
    // 48000 samples of 2 channels at 4 bytes each.
    EXPECT_EQ(log_field(blocks[i], "size"), "384000");
    EXPECT_EQ(log_field(blocks[i], "aligned"), "1");
    // The same address in every block shows that one buffer is reused.
    EXPECT_EQ(log_field(blocks[i], "buffer"), log_field(blocks[0], "buffer"));
  }
  // An independent reader has to understand the header before the test looks at its fields one by
  // one.
  auto probe = run_process({"ffprobe", "-v", "error", "-show_entries",
                            "stream=codec_name,channels,sample_rate:format=duration", "-of",
                            "default=noprint_wrappers=1", out},
                           {.time_limit = 30s});
  ASSERT_TRUE(probe && probe->succeeded());
  EXPECT_EQ(probe->out, "codec_name=pcm_s32le\nsample_rate=96000\nchannels=2\nduration=2.500000\n");
  std::string b = test::read_file(out);
  const std::size_t data = 240000u * 2 * 4;
  ASSERT_EQ(b.size(), 44 + data);
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  // The RIFF size leaves out the 8 bytes of its own tag and size field: 44 - 8 gives 36, plus the
  // data.
  EXPECT_EQ(le32(b, 4), 36 + data);
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(b, 16), 16u);
  // Format 1 is integer PCM.
  EXPECT_EQ(le16(b, 20), 1u);
  EXPECT_EQ(le16(b, 22), 2u);
  EXPECT_EQ(le32(b, 24), 96000u);
  // Bytes per second: the rate times 8, the bytes of one sample across both channels.
  EXPECT_EQ(le32(b, 28), 96000u * 8);
  EXPECT_EQ(le16(b, 32), 8u);
  EXPECT_EQ(le16(b, 34), 32u);
  EXPECT_EQ(b.substr(36, 4), "data");
  EXPECT_EQ(le32(b, 40), data);
  // Mismatches are counted and checked once, since a shifted file could otherwise print up to
  // 480000 failures.
  std::size_t wrong = 0;
  for (std::uint64_t i = 0; i < 240000; ++i) {
    for (std::uint32_t c = 0; c < 2; ++c) {
      // Channels are interleaved: sample i of channel c starts (i * 2 + c) * 4 bytes after the
      // header.
      if (le32(b, 44 + (i * 2 + c) * 4) != standin_sample(i, c)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u) << "every sample is the decoder's, least significant byte first";
}

TEST(RawclipAudio, RateAndLimitRules) {
  Helper h;
  struct Case {
    std::string metadata;
    std::vector<std::string> limit;
    std::string rate, seconds;
  } cases[] = {
      {"", {}, "48000", "0.0208333"},
      {R"([["samplerate",""]])", {}, "48000", "0.0208333"},
      {R"([["samplerate","0"]])", {}, "48000", "0.0208333"},
      {R"([["samplerate","abc"]])", {}, "48000", "0.0208333"},
      {R"([["samplerate","8000x"]])", {}, "8000", "0.125"},
      {"", {"0"}, "48000", "0.0208333"},
      {"", {"-5"}, "48000", "0.0208333"},
      {"", {"zero"}, "48000", "0.0208333"},
      {"", {"1e999"}, "48000", "0.0208333"},
      {"", {"0.01"}, "48000", "0.01"},
      {"", {"0.00001"}, "48000", "0"},  // below one sample: an empty WAV, still a success
  };
  // The clip has 1000 samples: 0.0208333 seconds at the fallback rate of 48000, or 0.125 at 8000.
  // An empty, zero or wordy rate falls back, but 8000x is read up to its x. Limits that are zero,
  // negative, not a number or infinite leave the sound whole. A limit of 0.01 keeps 480 samples,
  // and 0.00001 gives 0.48 of a sample, cut to none.
  for (const auto& c : cases) {
    std::string clip = h.clip("c.r3d", sound_clip(1, 1000, c.metadata.empty() ? "" : ",\"metadata\":" + c.metadata));
    std::vector<std::string> args = {"audio", clip, (h.dir() / "o.wav").string()};
    args.insert(args.end(), c.limit.begin(), c.limit.end());
    auto r = h.run(args);
    EXPECT_EQ(r.exit_code, 0) << c.metadata << r.out;
    EXPECT_NE(r.out.find("\"rate\":" + c.rate + ",\"seconds\":" + c.seconds + "}"), std::string::npos)
        << c.metadata << (c.limit.empty() ? "" : c.limit[0]) << "\n" << r.out;
  }
  // The cases share one output path, so this is the last case's file: a header and no data.
  EXPECT_EQ(std::filesystem::file_size(h.dir() / "o.wav"), 44u);
  // The log is not taken between runs, so it covers all eleven cases. Ten ask for one block each;
  // the one with no samples to write never asks the decoder.
  EXPECT_TRUE(lines_of(h.take_log(), "sound").size() == 10u);
}

TEST(RawclipAudio, StopRulesAndTheirAnswers) {
  Helper h;
  std::string out = (h.dir() / "o.wav").string();
  const std::string no_decode = "{\"ok\":false,\"error\":\"R3D SDK couldn't decode the sound\"}\n";
  auto ok = [&](int channels, const char* seconds) {
    return "{\"ok\":true,\"file\":\"" + out + "\",\"channels\":" + std::to_string(channels) +
           ",\"rate\":48000,\"seconds\":" + seconds + "}\n";
  };
  struct Case {
    std::string clip, answer;
    std::uint64_t data_bytes;  // what the header and the file hold afterwards
  } cases[] = {
      {sound_clip(2, 144000, R"(,"faults":{"sound_fail_block":0})"), no_decode, 0},
      {sound_clip(2, 144000, R"(,"faults":{"sound_zero_block":0})"), no_decode, 0},
      {sound_clip(2, 144000, R"(,"faults":{"sound_fail_block":1})"), ok(2, "1"), 48000 * 8},
      {sound_clip(2, 144000, R"(,"faults":{"sound_zero_block":2})"), ok(2, "2"), 96000 * 8},
      {sound_clip(3, 48000, R"(,"faults":{"sound_too_many_block":0})"), ok(3, "1"), 48000 * 12},
      {sound_clip(3, 50000, R"(,"faults":{"sound_too_many_block":0})"), ok(3, "1.04167"), 50000 * 12},
  };
  // Trouble in the first block is an error, yet a valid empty WAV stays behind. Trouble later
  // keeps the blocks before it and counts as success: of three blocks, a failure in block 1 leaves
  // 48000 samples, or 1 second. In the too-many cases the file still holds exactly the clip's
  // samples, such as 50000 * 12 bytes for three channels.
  for (const auto& c : cases) {
    // An earlier case's file must not pass for this one's.
    std::filesystem::remove(out);
    auto r = h.run({"audio", h.clip("c.r3d", c.clip), out});
    EXPECT_EQ(r.out, c.answer) << c.clip;
    std::string b = test::read_file(out);
    // This has to stop the test on a wrong size, because the header reads below would run past the
    // end of a short file.
    ASSERT_EQ(b.size(), 44 + c.data_bytes) << c.clip;
    EXPECT_EQ(le32(b, 4), 36 + c.data_bytes) << c.clip;
    EXPECT_EQ(le32(b, 40), c.data_bytes) << c.clip;
  }
  for (const char* silent : {R"({"sound":{"channels":0,"samples":100}})", R"({"sound":{"channels":2,"samples":0}})"}) {
    std::filesystem::remove(out);
    auto r = h.run({"audio", h.clip("c.r3d", silent), out});
    EXPECT_EQ(r.out, "{\"ok\":false,\"error\":\"this clip has no sound\"}\n");
    EXPECT_EQ(r.exit_code, 1);
    // A silent clip is refused before the output file is created.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(RawclipAudio, UnwritableOutputsAreReportedWithTheirPath) {
  Helper h;
  std::string clip = h.clip("c.r3d", sound_clip(1, 1000));
  // The folder doesn't exist, and its quotes and tab have to come back escaped in the answer.
  std::string missing = (h.dir() / "no \"such\"\tfolder" / "o.wav").string();
  auto r = h.run({"audio", clip, missing});
  EXPECT_EQ(r.out, "{\"ok\":false,\"error\":\"couldn't write " + h.dir().string() +
                       "/no \\\"such\\\"\\tfolder/o.wav\"}\n");
  EXPECT_EQ(r.exit_code, 1);
  // A full device: the sound goes unwritten, which is never a success.
  auto full = h.run({"audio", h.clip("big.r3d", sound_clip(2, 96000)), "/dev/full"});
  EXPECT_EQ(full.out, "{\"ok\":false,\"error\":\"couldn't write /dev/full\"}\n");
  // Also when the first block fails: the unwritable file is told first.
  auto both = h.run({"audio", h.clip("f.r3d", sound_clip(1, 10, R"(,"faults":{"sound_fail_block":0})")), missing});
  // The opening {"ok":false,"error":" is 21 characters long, so the message starts at index 21.
  EXPECT_EQ(both.out.find("couldn't write"), 21u) << both.out;
}

TEST(RawclipAudio, SizesThatCannotBeWrittenBackAreAFailure) {
  // A pipe takes the samples but cannot seek back to the sizes, so the header would still say
  // 0 bytes: that file is not a success.
  Helper h;
  std::string fifo = (h.dir() / "pipe.wav").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a pipe for writing waits for a reader, so one has to be running beside the helper. Its
  // loop ends when the writing end is closed.
  std::jthread reader([&] {
    int fd = ::open(fifo.c_str(), O_RDONLY);
    char buf[65536];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
    if (fd >= 0) ::close(fd);
  });
  auto r = h.run({"audio", h.clip("c.r3d", sound_clip(1, 1000)), fifo});
  // The thread appends to received, so it must have finished before the size is read.
  reader.join();
  EXPECT_EQ(r.out, "{\"ok\":false,\"error\":\"couldn't write " + fifo + "\"}\n");
  EXPECT_EQ(received.size(), 44u + 4000u);
}

// What one measured run printed, and its peak resident memory, which Linux reports in KiB.
struct Measured {
  std::string out;
  long peak_kib = 0;
};

// Runs the helper with its answer in a file and reads its peak resident memory from wait4.
Measured run_measured(const Helper& h, const std::vector<std::string>& args) {
  std::string answer = (h.dir() / "answer.txt").string();
  std::vector<std::string> argv = {MAVIKORD_RAWCLIP_HELPER};
  argv.insert(argv.end(), args.begin(), args.end());
  // MAVIKORD_ variables of the test's own environment are left out below, so the decoder folder
  // set here is the only one the helper sees.
  std::vector<std::string> env = {std::string("MAVIKORD_RAWCLIP_LIBS=") + MAVIKORD_R3D_STANDIN_DIR};
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "MAVIKORD_", 9) != 0) env.emplace_back(*e);
  }
  // These pointers lead into the strings of argv and env, so neither vector may change before
  // execve. The closing null pointers mark the ends of both lists.
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  for (auto& e : env) ev.push_back(e.data());
  av.push_back(nullptr);
  ev.push_back(nullptr);
  int fd = ::open(answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // All strings and arrays are built before the fork, so the child only makes system calls and
  // never allocates. An allocation there could hang on a lock that another thread held at the
  // fork.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fd, 1);
    ::execve(av[0], av.data(), ev.data());
    ::_exit(127);
  }
  ::close(fd);
  int status = 0;
  // wait4 fills in the usage of this one child; getrusage for children would report the largest of
  // all so far.
  rusage use{};
  ::wait4(pid, &status, 0, &use);
  return {test::read_file(answer), use.ru_maxrss};
}

TEST(RawclipAudio, MemoryStaysFlatAndTheRiffSizeNeverWraps) {
  Helper h;
  // One hour of 8 channels against one second: the same one block buffer.
  std::string rate = R"(,"metadata":[["samplerate","8000"]])";
  Measured second = run_measured(h, {"audio", h.clip("s.r3d", sound_clip(8, 8000, rate)), "/dev/null"});
  // The hour holds 28,800,000 samples of 8 channels, about 920 MB if it were kept whole, so growth
  // with length would go far beyond the 2048 KiB allowed below.
  Measured hour = run_measured(h, {"audio", h.clip("h.r3d", sound_clip(8, 3600ull * 8000, rate)), "/dev/null"});
  EXPECT_EQ(hour.out, "{\"ok\":true,\"file\":\"/dev/null\",\"channels\":8,\"rate\":8000,\"seconds\":3600}\n");
  EXPECT_LE(hour.peak_kib - second.peak_kib, 2048) << second.peak_kib << " KiB against " << hour.peak_kib;
  // 0xFFFFFFE0 bytes of sound would make 36 + size wrap to 4: the last short block is left out,
  // so 22,369 whole blocks of one channel remain.
  Measured edge = run_measured(h, {"audio", h.clip("e.r3d", sound_clip(1, 0xFFFFFFE0ull / 4)), "/dev/null"});
  // 0xFFFFFFE0 / 4 is 1,073,741,816 samples. The 22,369 whole blocks take 1,073,712,000 of them,
  // at one second each, and 29,816 are left out.
  EXPECT_EQ(edge.out, "{\"ok\":true,\"file\":\"/dev/null\",\"channels\":1,\"rate\":48000,\"seconds\":22369}\n");
}

}  // namespace
}  // namespace mk::rawclip_test
