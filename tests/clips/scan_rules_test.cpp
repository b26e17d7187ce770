// The walk, the filters and the scan's steps with stand-in programs: a fake ffprobe script
// that answers, fails or hangs, and a canned exiftool runner.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "clips/clip_probe.h"
#include "clips/clip_scan.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Creates the parent folders first, so a test can name a nested path without preparing it. The
// default single byte matters: a file without bytes would be taken out by drop_empty_files, so a
// test that wants an empty file has to pass "" itself.
void touch(const fs::path& p, const std::string& bytes = "x") {
  fs::create_directories(p.parent_path());
  write_file(p, bytes);
}

// Starts from an empty list, so the answer holds what this one target gives. walk_clip_folders
// itself appends to the list it is handed.
std::vector<std::string> walked(const std::string& target) {
  std::vector<std::string> out;
  walk_clip_folders(target, out, kClipWalkDepth);
  return out;
}

// Keeps the order and any duplicates, so a comparison with an expected list also checks the
// listing order. The path is cut as text only: no link is resolved, and a clip reached through a
// link would show the link's name.
std::vector<std::string> names(const std::vector<std::string>& paths, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(fs::path(p).lexically_relative(base).string());
  return out;
}

TEST(ClipWalk, WhatCountsAsAClipAndWhatIsSkipped) {
  TempDir d;
  // Each name stands for one rule. d_002.R3D is left out beside d.R3D, k has no extension, .l.mp4
  // is hidden, and t.mov is left out because mavikord-keywords.json lies next to it. Sub and SUB
  // are skipped whatever the case, but sub2 is not, so the folder name has to match as a whole.
  for (const char* f : {"b/A.MP4", "b/a.mov", "b/c.mxf", "b/d.R3D", "b/d_002.R3D", "b/e.nev", "b/f.crm", "b/g.wav", "b/h.BWF",
                        "b/i.braw", "b/j.txt", "b/k", "b/.l.mp4", "b/Sub/m.mp4", "b/SUB/m.mp4", "b/sub2/n.mp4",
                        "b/Thumbnail/o.mp4", "b/PROXY/p.mov", "b/Proxy Media/q.mov", "b/.hidden/r.mov",
                        "b/Mavikord exports/s.mov", "b/kw/t.mov", "b/kw/mavikord-keywords.json"})
    touch(d / f);
  // The order is part of the check: capitals sort before small letters, so A.MP4 comes ahead of
  // a.mov.
  EXPECT_EQ(names(walked(d.str()), d.path()),
            (std::vector<std::string>{"b/A.MP4", "b/a.mov", "b/c.mxf", "b/d.R3D", "b/e.nev", "b/f.crm", "b/g.wav", "b/h.BWF",
                                      "b/i.braw", "b/sub2/n.mp4"}));
  // A folder that is skipped during the walk must also give nothing when it is the target itself,
  // so the folder rules can't be applied to children alone.
  for (const char* target : {"b/PROXY", "b/Sub", "b/.hidden", "b/Mavikord exports", "b/kw"})
    EXPECT_TRUE(walked((d / target).string()).empty()) << target;
  // A target may be a file. It then has to pass the same extension rule as files found in folders.
  EXPECT_EQ(walked((d / "b/a.mov").string()).size(), 1u);
  EXPECT_TRUE(walked((d / "b/j.txt").string()).empty());
}

TEST(ClipWalk, DepthLimitAndFifos) {
  TempDir d;
  fs::path deep = d.path();
  // Builds 32 nested folders. The clip in the 32nd must be missed and the one in its parent, the
  // 31st, must be found, which pins the limit from both sides. A change to kClipWalkDepth needs
  // this number changed too.
  for (int i = 0; i < 32; ++i) deep /= "d";
  touch(deep / "too_deep.mov");
  touch(deep.parent_path() / "deepest.mov");
  // The pipe has a clip's extension, so only its file type can keep it out. Opening a FIFO for
  // reading blocks until something writes to it, so a listed one could stall the scan.
  ASSERT_EQ(::mkfifo((d / "pipe.mov").c_str(), 0600), 0);
  auto found = walked(d.str());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].ends_with("/deepest.mov"));
}

TEST(ClipWalk, FolderLinksBackUpTheTreeAreWalkedOnce) {
  TempDir d;
  touch(d / "card/A/clip.mov");
  touch(d / "card/B/clip2.mov");
  // Two links are needed to make the danger real. With both followed, every return to the card
  // offers two ways round again, so the paths double each time: ten rounds would already give
  // 1024. The depth limit alone would not keep that cheap, hence the time check below.
  fs::create_directory_symlink(d / "card", d / "card/A/up");
  fs::create_directory_symlink(d / "card", d / "card/B/up");
  auto start = std::chrono::steady_clock::now();
  auto found = walked((d / "card").string());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(names(found, d.path() / "card"), (std::vector<std::string>{"A/clip.mov", "B/clip2.mov"}));
  // Overlapping targets still list a clip twice.
  std::vector<std::string> twice;
  walk_clip_folders((d / "card").string(), twice, kClipWalkDepth);
  // Appends to the same list: two clips from the folder and one more from the file target make 3.
  // The guard against loops therefore works within a call and doesn't remove what an earlier call
  // listed.
  walk_clip_folders((d / "card/A/clip.mov").string(), twice, kClipWalkDepth);
  EXPECT_EQ(twice.size(), 3u);
}

TEST(ClipFilters, EmptyFilesAndCompanions) {
  TempDir d;
  touch(d / "A001.R3D");
  touch(d / "A001_Proxy.mov");
  touch(d / "A001.mov");
  touch(d / "CLIP.MOV");
  touch(d / "clip.wav");
  touch(d / "alone.wav");
  touch(d / "other/clip.wav");
  touch(d / "zero.mp4", "");
  std::vector<std::string> listing;
  // The listing is written by hand instead of walked, so the filters are tested on their own and
  // the expected result shows that they keep the order they were given.
  for (const char* f : {"A001.R3D", "A001_Proxy.mov", "A001.mov", "CLIP.MOV", "clip.wav", "alone.wav", "other/clip.wav", "zero.mp4"})
    listing.push_back((d / f).string());
  test::RecordingEventSink events;
  drop_empty_files(events, listing);
  drop_companion_files(listing);
  // A001.R3D displaces both its _Proxy.mov and the plain A001.mov. clip.wav goes because CLIP.MOV
  // has the same name apart from case. alone.wav has no such partner and other/clip.wav has none
  // in its own folder, so both stay.
  EXPECT_EQ(names(listing, d.path()), (std::vector<std::string>{"A001.R3D", "CLIP.MOV", "alone.wav", "other/clip.wav"}));
  auto skipped = events.named("scan-skipped");
  // Only the empty file is reported. Companions go without an event, as drop_companion_files isn't
  // even given the sink.
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].payload, (d / "zero.mp4").string() + " is empty (0 bytes), so it was left out.");
}

// A stand-in ffprobe: answers a one-stream video for every file, fails for names holding
// "bad", hangs for names holding "hang".
fs::path fake_ffprobe(const TempDir& d) {
  fs::path p = d / "ffprobe";
  // The empty loop leaves the last argument in $last, so the script relies on the clip path being
  // passed last. The patterns look at the whole path, folders included. "exec" puts sleep in the
  // shell's place, so stopping the child stops the sleep too and leaves no process behind.
  write_file(p, "#!/bin/sh\n"
                "for last; do :; done\n"
                "case \"$last\" in\n"
                "  *hang*) exec sleep 600 ;;\n"
                "  *bad*) echo 'Invalid data found when processing input.' >&2; exit 1 ;;\n"
                "esac\n"
                "echo '{\"streams\":[{\"codec_type\":\"video\",\"codec_name\":\"h264\",\"r_frame_rate\":\"25/1\"}],"
                "\"format\":{\"duration\":\"2\"}}'\n");
  // The scan starts the script as a program, which needs the execute permission.
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// Every outside program is replaced, and a test can then override single members. The counter is
// captured as a pointer, so it must outlive the returned tools; null means that runs aren't
// counted.
ClipScanTools stand_ins(const TempDir& d, int* exiftool_runs = nullptr) {
  ClipScanTools t;
  t.ffprobe = fake_ffprobe(d);
  // Short enough that a hanging probe costs a test little time, yet with room for a shell script
  // to start and answer.
  t.probe_limit = std::chrono::milliseconds(1500);
  t.exiftool = [exiftool_runs](const std::vector<std::string>&) -> Result<ExifRun> {
    if (exiftool_runs) ++*exiftool_runs;
    // An empty run stands for exiftool finding no tags, so whatever a record holds comes from the
    // other steps.
    return ExifRun{};
  };
  t.gps_position = [](const std::string&) { return std::optional<std::pair<double, double>>(); };
  return t;
}

// ffprobe's error output becomes one line with the cause only: no reader names, memory
// addresses, line breaks or the path said twice.
TEST(ClipScanSteps, AnUnreadableClipsCauseIsOneLine) {
  const std::string path = "/card/A001.MOV";
  struct Case {
    std::string err, want;
  };
  // The first case loses its reader prefix, and the closing line about the path is dropped because
  // a more exact cause came before it. In the second that line is all there is, so it is kept
  // without the path. In the third, repeated lines count once and different ones are joined with
  // "; ". A bracket without an address is ordinary text and stays.
  const Case cases[] = {
      {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0c0a5b040] moov atom not found\n/card/A001.MOV: Invalid data found when "
       "processing input\n",
       "moov atom not found"},
      {"/card/A001.MOV: Invalid data found when processing input\r\n", "Invalid data found when processing input"},
      {"[h264 @ 0x1] no frame!\n[h264 @ 0x2] no frame!\n[h264 @ 0x3] decode_slice_header error\n/card/A001.MOV: End of file\n",
       "no frame!; decode_slice_header error"},
      {"  \n[odd] not a reader head\n", "[odd] not a reader head"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ffprobe_failure_cause(c.err, path), c.want) << c.err;
}

TEST(ClipScanSteps, AHangingProbeCostsOneClip) {
  TempDir d, tools;
  touch(d / "a.mov");
  touch(d / "b hang.mov");
  touch(d / "c.mov");
  test::RecordingEventSink events;
  auto start = std::chrono::steady_clock::now();
  auto records = scan_videos_body(events, {d.str()}, stand_ins(tools));
  // Far above the 1.5 second limit and far below the script's 600 second sleep, so passing means
  // that the probe was stopped and not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[1].fileName, "c.mov");
  // 2 seconds at 25 frames a second give 50 frames.
  EXPECT_EQ((*records)[1].frames, 50u);
  auto skipped = events.named("scan-skipped");
  ASSERT_EQ(skipped.size(), 1u);
  // Finding the text at position 0 means that the message starts with it. The part in between,
  // which names the limit and the clip, isn't checked.
  EXPECT_EQ(skipped[0].payload.get<std::string>().find("ffprobe didn't finish within"), 0u) << skipped[0].payload;
  EXPECT_TRUE(skipped[0].payload.get<std::string>().ends_with(" and was stopped, so it was left out."));
}

TEST(ClipScanSteps, ProgressSkipsAndBareRawRecords) {
  TempDir d, tools;
  touch(d / "bad1.mp4");
  // ffprobe fails on this one as it does on bad1.mp4, but a camera raw file is kept as a bare
  // record with its format and no picture size, while the MP4 is left out. It is listed first
  // because "." sorts before "1".
  touch(d / "bad.braw");
  touch(d / "good.mov");
  test::RecordingEventSink events;
  int exiftool_runs = 0;
  auto records = scan_videos_body(events, {d.str()}, stand_ins(tools, &exiftool_runs));
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].fileName, "bad.braw");
  EXPECT_EQ((*records)[0].rawFormat, "Blackmagic RAW");
  EXPECT_EQ((*records)[0].width, 0u);
  // One run serves the whole scan, not one per clip.
  EXPECT_EQ(exiftool_runs, 1);
  auto skipped = events.named("scan-skipped");
  ASSERT_EQ(skipped.size(), 1u);
  // The script's error ends in a full stop, which has to go before the sentence continues with a
  // comma.
  EXPECT_EQ(skipped[0].payload, "ffprobe couldn't read " + (d / "bad1.mp4").string() +
                                    ": Invalid data found when processing input, so it was left out.");
  std::vector<nlohmann::json> progress;
  for (const auto& e : events.named("scan-progress")) progress.push_back(e.payload);
  // Clips report 0, 1, 2 and 3 of 3, so the skipped one counts as done too. Positions add 0 and 1
  // of 1: only good.mov is offered, as the raw clip isn't asked about.
  ASSERT_EQ(progress.size(), 4u + 2u);
  EXPECT_EQ(progress[0], nlohmann::json::parse(R"({"stage":"clips","done":0,"total":3})"));
  EXPECT_EQ(progress[3], nlohmann::json::parse(R"({"stage":"clips","done":3,"total":3})"));
  EXPECT_EQ(progress[4], nlohmann::json::parse(R"({"stage":"clip GPS","done":0,"total":1})"));
  EXPECT_EQ(progress[5], nlohmann::json::parse(R"({"stage":"clip GPS","done":1,"total":1})"));
}

TEST(ClipScanSteps, EmptyScanSendsNoProgressAndAProbeThatCantStartCostsTheClip) {
  TempDir d, tools;
  touch(d / "notes.txt");
  test::RecordingEventSink events;
  auto records = scan_videos_body(events, {d.str()}, stand_ins(tools));
  ASSERT_TRUE(records);
  EXPECT_TRUE(records->empty());
  // With nothing to scan there must be no event at all, not even a progress of 0 out of 0.
  EXPECT_TRUE(events.events().empty());
  ClipScanTools none = stand_ins(tools);
  none.ffprobe = tools / "no-such-ffprobe";
  // Added only now, because the first scan needed a folder without clips.
  touch(d / "a.mov");
  auto gone = scan_videos_body(events, {d.str()}, none);
  ASSERT_TRUE(gone);  // a probe that can't start costs the clip, not the scan
  EXPECT_TRUE(gone->empty());
}

TEST(ClipScanSteps, SubtitleSidecarsRawDurationAndGpsSeam) {
  TempDir d, tools;
  touch(d / "DJI_0001.MP4");
  // Two subtitle entries ten seconds apart: both become track points, and the first one gives the
  // record its position.
  touch(d / "DJI_0001.SRT", "1\n2023-05-01 12:00:00\n[latitude: 46.5] [longitude: 7.25]\n\n"
                            "2\n2023-05-01 12:00:10\n[latitude: 46.6] [longitude: 7.25]\n");
  touch(d / "fifo/x.mov");
  // A sidecar that can't be read without blocking: opening this FIFO would wait for a writer that
  // never comes.
  ASSERT_EQ(::mkfifo((d / "fifo/x.srt").c_str(), 0600), 0);
  touch(d / "y.mov");
  ClipScanTools t = stand_ins(tools);
  std::vector<std::string> asked;
  // Notes each path it is asked about and gives them all the same position, so the test sees both
  // who was asked and where the answer went.
  t.gps_position = [&asked](const std::string& p) -> std::optional<std::pair<double, double>> {
    asked.push_back(p);
    return std::pair{1.5, 2.5};
  };
  test::RecordingEventSink events;
  auto records = scan_videos_body(events, {d.str()}, t);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 3u);
  const auto& drone = (*records)[0];
  EXPECT_EQ(drone.lat, 46.5);
  EXPECT_EQ(drone.srtTrack.size(), 2u);
  EXPECT_EQ((*records)[1].srtTrack.size(), 0u);  // the FIFO sidecar was passed over
  // The drone clip isn't asked about, since its subtitles already gave a position.
  EXPECT_EQ(asked, (std::vector<std::string>{(d / "fifo/x.mov").string(), (d / "y.mov").string()}));
  EXPECT_EQ((*records)[2].lat, 1.5);
}

// Probes run side by side, yet records and events come in listing order from the scan's own
// thread. The stand-in ffprobe answers a "pair" name only once another "pair" probe has
// started beside it (so one after another, the first would fail after ten seconds), and
// holds "slow" names back so that later probes finish first.
TEST(ClipScanSteps, ProbesOverlapButAnswerInListingOrder) {
  TempDir d, tools;
  // The running probes see each other through this folder: each leaves a file here named after its
  // clip.
  fs::path marks = tools / "marks";
  fs::create_directories(marks);
  fs::path probe = tools / "paired-ffprobe";
  // The mark is made before the wait. Were it made afterwards, two "pair" probes would each wait
  // for the other's and both give up. Marks are never removed, so once the count reaches 2 it
  // stays there for whichever probe looks later.
  write_file(probe, "#!/bin/sh\n"
                    "for last; do :; done\n"
                    "name=$(basename \"$last\")\n"
                    "touch \"" + marks.string() + "/$name\"\n"
                    "case \"$name\" in\n"
                    "  *pair*) n=0; while [ $(ls \"" + marks.string() + "\" | grep -c pair) -lt 2 ]; do\n"
                    "      n=$((n+1)); [ $n -gt 100 ] && { echo alone >&2; exit 1; }; sleep 0.1; done ;;\n"
                    "  *slow*) sleep 1 ;;\n"
                    "  *bad*) echo 'Invalid data found when processing input.' >&2; exit 1 ;;\n"
                    "esac\n"
                    "echo '{\"streams\":[{\"codec_type\":\"video\",\"r_frame_rate\":\"25/1\"}],\"format\":{}}'\n");
  fs::permissions(probe, fs::perms::owner_all);
  // The leading letters fix the listing order, and the slow clip comes first so that later probes
  // have their answers ready before it.
  for (const char* name : {"a slow.mov", "b pair.mov", "c bad.mov", "d pair.mov", "e.mov"}) touch(d / name);
  ClipScanTools t = stand_ins(tools);
  t.ffprobe = probe;
  // Must be longer than the ten seconds a lone "pair" probe waits, so that it fails with its own
  // message and isn't cut off by the limit.
  t.probe_limit = std::chrono::seconds(30);

  struct ThreadSink final : EventSink {
    void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
      if (std::this_thread::get_id() != scan_thread) ++elsewhere;
      // Must be tested first: a skip's payload is plain text, and looking up "stage" in it would
      // throw. Progress of other stages is ignored.
      if (name == "scan-skipped") order.push_back("skipped");
      else if (payload["stage"] == "clips") order.push_back(std::to_string(payload["done"].get<int>()));
    }
    // Set when the sink is built, which happens on the thread that then calls the scan.
    std::thread::id scan_thread = std::this_thread::get_id();
    int elsewhere = 0;
    std::vector<std::string> order;
  } events;
  auto records = scan_videos_body(events, {d.str()}, t);
  ASSERT_TRUE(records);
  std::vector<std::string> got;
  for (const auto& r : *records) got.push_back(r.fileName);
  EXPECT_EQ(got, (std::vector<std::string>{"a slow.mov", "b pair.mov", "d pair.mov", "e.mov"}));
  // The skip of "c bad.mov" comes after 2 and before 3, so a clip's message is sent before the
  // count that includes it.
  EXPECT_EQ(events.order, (std::vector<std::string>{"0", "1", "2", "skipped", "3", "4", "5"}));
  EXPECT_EQ(events.elsewhere, 0);
}

TEST(ClipScanCommand, RefusesPathsThatAreNotFull) {
  test::TestHost host;
  // One relative path among the targets refuses the whole call, and the error names that path.
  auto r = host.call("scan_videos", {{"targets", {"/ok", "relative/card"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a full file path: relative/card");
}

}  // namespace
}  // namespace mk
