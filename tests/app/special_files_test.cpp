// A FIFO or a device node where a picture, clip, sound, track, hash list or keywords file is
// expected is refused at once by every command that takes one: exiftool, ffmpeg, ffprobe and
// the helpers waited in a FIFO's open or read an endless device until their own limits (up to
// ten minutes), and the page's call hung all that time. A folder there is refused as a folder:
// exiftool took one as every picture in it and wrote them all, and the helpers answered with
// reasons that named no folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_reads.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// What a user is promised: an answer within ten seconds, whatever sits in the path.
constexpr auto kAnswerWithin = std::chrono::seconds(10);

std::string refusal(const std::string& path) { return "Couldn't read " + path + ": it is not a regular file"; }

struct Row {
  std::string command;
  std::string extension;                                  // the name the special file is given
  std::function<json(const std::string& special)> args;  // the special file in its place
  bool batch = false;                                     // answers per file, not as a whole
  bool names_it = false;                                  // the batch's answer for the file says the sentence
  std::function<std::string(const std::string&)> sentence = {};  // a command's own words for it
  bool skips_folders = false;  // a folder is what it is meant to be given, or its rule passes one over
  std::function<std::string(const std::string&)> folder_sentence = {};  // its own words for a folder
};

std::vector<Row> rows(const std::string& out, const std::string& track, const std::string& photo) {
  return {
      {"extract_preview", ".ARW", [=](auto& p) { return json{{"raw", p}, {"outDir", out}, {"maxPx", 512}}; }},
      {"extract_previews", ".ARW", [=](auto& p) { return json{{"raws", {p}}, {"outDir", out}, {"maxPx", 512}}; }, true, true},
      {"extract_frames", ".MP4",
       [=](auto& p) {
         return json{{"clip", p}, {"outDir", out}, {"durationSec", 10}, {"count", 3}, {"maxPx", 320}, {"boost", false}};
       },
       false, false, {}, true},  // a clip may be a folder of frames
      {"extract_frames", ".WAV",
       [=](auto& p) {
         return json{{"clip", p}, {"outDir", out}, {"durationSec", 10}, {"count", 1}, {"maxPx", 320}, {"boost", false}};
       },
       false, false, {}, true},
      {"read_photo", ".JPG", [](auto& p) { return json{{"path", p}, {"sidecars", true}}; }},
      {"picker_info", ".JPG", [](auto& p) { return json{{"paths", {p}}}; }, true, true},
      {"picker_jpeg", ".JPG", [](auto& p) { return json{{"path", p}, {"start", 0}, {"length", 100}}; }},
      {"thumbnails", ".JPG", [](auto& p) { return json{{"paths", {p}}, {"px", 200}}; }, true},
      {"develop_probe", ".ARW", [](auto& p) { return json{{"path", p}}; }},
      {"develop_auto", ".ARW", [](auto& p) { return json{{"path", p}, {"params", nullptr}}; }},
      {"develop_neutral", ".ARW", [](auto& p) { return json{{"path", p}, {"params", nullptr}, {"x", 0.5}, {"y", 0.5}}; }},
      {"develop_render", ".ARW",
       [](auto& p) { return json{{"path", p}, {"params", nullptr}, {"maxPx", 256}, {"draft", true}}; }},
      {"develop_thumb", ".ARW", [](auto& p) { return json{{"path", p}, {"params", nullptr}}; }},
      {"write_metadata", ".JPG",
       [](auto& p) { return json{{"path", p}, {"keywords", {"fox"}}, {"remove", json::array()}, {"caption", nullptr}}; }},
      {"write_metadata_batch", ".JPG",
       [](auto& p) {
         return json{{"items", json::array({json{{"path", p}, {"keywords", {"fox"}}, {"remove", json::array()}, {"caption", nullptr},
                                                 {"rating", 0}, {"headline", nullptr}, {"peopleAdd", json::array()},
                                                 {"peopleRemove", json::array()}}})}};
       },
       true, true},
      {"write_tags", ".JPG",
       [](auto& p) {
         return json{{"items", json::array({json{{"path", p}, {"tags", json::array({json::array({"XMP-dc:Title", "x"})})}}})},
                     {"keepExisting", true}, {"sidecars", false}};
       },
       true, true},
      {"write_still_sidecars", ".ARW", [](auto& p) { return json{{"paths", {p}}}; }, true, true},
      {"ensure_still_sidecars", ".ARW", [](auto& p) { return json{{"paths", {p}}}; }, true, true},
      {"geotag", ".JPG",
       [=](auto& p) { return json{{"files", {p}}, {"gpx", {track}}, {"offsetSeconds", 0}, {"maxGapSeconds", 60}}; }, true,
       true},
      {"geotag", ".gpx",
       [=](auto& p) { return json{{"files", {photo}}, {"gpx", {p}}, {"offsetSeconds", 0}, {"maxGapSeconds", 60}}; }, false,
       false,
       [](const std::string& p) {
         return "Mavikord couldn't read the GPS track " + p + ", so nothing was placed. The system said: it isn't a regular file";
       },
       false,
       [](const std::string& p) {
         return p + " is a folder, not a GPS track, so nothing was placed: add the .gpx file inside it instead.";
       }},
      {"read_shapefile", ".shp", [](auto& p) { return json{{"path", p}}; }},
      {"read_text_file", ".txt", [](auto& p) { return json{{"path", p}}; }, false, false, {}, false,
       [](const std::string& p) { return "Couldn't read " + p + ": Is a directory (os error 21)"; }},
      {"read_logo", ".png", [](auto& p) { return json{{"path", p}}; }, false, false,
       [](const std::string&) { return std::string("Couldn't read the logo: it is not a regular file"); }},
      {"read_file_base64", ".JPG", [](auto& p) { return json{{"path", p}}; }, false, false, {}, false,
       [](const std::string& p) { return "Couldn't read " + p + ": Is a directory (os error 21)"; }},
      {"open_report", ".html", [](auto& p) { return json{{"path", p}}; }},
      {"print_report", ".html", [](auto& p) { return json{{"path", p}}; }},
      {"shoot_bundle_add", ".zip", [](auto& p) { return json{{"path", p}, {"shootId", nullptr}}; }},
      {"er_upload_file", ".JPG", [](auto& p) { return json{{"site", "https://127.0.0.1:9"}, {"eventId", "e"}, {"path", p}}; }},
      {"gundi_upload", ".JPG", [](auto& p) { return json{{"objectId", "o"}, {"path", p}}; }},
      {"scan_videos", ".MP4", [](auto& p) { return json{{"targets", {p}}}; }, true, false, {}, true},
      {"read_offload_records", ".mhl", [](auto& p) { return json{{"targets", {p}}}; }, true, false, {}, true},
      {"sense_shots", ".MP4", [](auto& p) { return json{{"clips", {{{"path", p}, {"duration", 10}}}}, {"words", json::array()}}; },
       true},
      {"transcribe_clip", ".WAV",
       [](auto& p) { return json{{"clip", p}, {"model", "gemini-2.5-flash"}, {"context", nullptr}, {"sent", nullptr}}; }},
      {"vision_faces", ".JPG", [](auto& p) { return json{{"images", {p}}}; }, true},
      {"copy_selects", ".JPG", [=](auto& p) { return json{{"items", json::array({json::array({p, "a"})})}, {"dest", out}}; }},
      {"develop_export", ".ARW",
       [=](auto& p) {
         return json{{"items", {{{"path", p}, {"params", nullptr}, {"meta", json::array()}, {"name", "a"}}}},
                     {"outDir", out}, {"quality", 90}};
       },
       true, true},
  };
}

// What stands where a file is expected: a folder, and the kinds of special file met in the
// field, a FIFO (whose open waits for a writer) and a character device that never ends (as
// /dev/zero, made with mknod).
struct Special {
  std::string kind;
  std::function<bool(const fs::path&)> make;
};

// What a command answers for `p` standing where its file should: a folder's one sentence, or
// the regular-file door's (or the command's own words for a special file).
std::string expected_sentence(const Special& special, const Row& row, const std::string& p) {
  if (special.kind == "folder") return row.folder_sentence ? row.folder_sentence(p) : mk::kFolderNotFile;
  return row.sentence ? row.sentence(p) : refusal(p);
}

TEST(SpecialFiles, EveryCommandTakingAFileAnswersAtOnceForAFolderAFifoOrADevice) {
  mk::test::TempHome home;
  mk::test::TempDir work;
  const fs::path out = work / "out";
  fs::create_directories(out);
  const fs::path track = work / "track.gpx";
  {
    std::FILE* f = std::fopen(track.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("<?xml version=\"1.0\"?><gpx version=\"1.1\" creator=\"t\"><trk><trkseg>"
               "<trkpt lat=\"1\" lon=\"2\"><time>2026-12-24T10:00:00Z</time></trkpt></trkseg></trk></gpx>",
               f);
    std::fclose(f);
  }
  const fs::path photo = work / "plain.JPG";
  {
    std::FILE* f = std::fopen(photo.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("not a picture", f);
    std::fclose(f);
  }
  std::vector<Special> specials = {
      {"folder", [](const fs::path& p) { return fs::create_directory(p); }},
      {"FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }}};
  if (::geteuid() == 0)
    specials.push_back({"device", [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0; }});
  else
    std::fprintf(stderr, "Not root: the device node rows are left out.\n");

  mk::test::TestHost host;
  int n = 0;
  std::vector<fs::path> fifos;
  for (const auto& special : specials) {
    for (const auto& row : rows(out.string(), track.string(), photo.string())) {
      if (special.kind == "folder" && row.skips_folders) continue;
      const fs::path p = work / ("s" + std::to_string(n++) + row.extension);
      ASSERT_TRUE(special.make(p)) << p;
      if (special.kind == "FIFO") fifos.push_back(p);
      SCOPED_TRACE(row.command + " given a " + special.kind + " " + p.string());
      const auto started = std::chrono::steady_clock::now();
      std::string text;
      try {
        text = host.call_text(row.command, row.args(p.string()), kAnswerWithin);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      EXPECT_LT(std::chrono::steady_clock::now() - started, kAnswerWithin);
      const json answer = json::parse(text);
      if (row.batch) {
        // A batch answers for the file among the others, never fails whole for it (a helper
        // this copy lacks may still be said at once).
        if (answer.contains("error")) {
          EXPECT_EQ(answer["error"].get<std::string>().find(p.string()), std::string::npos) << text;
        }
        if (row.names_it) {
          EXPECT_NE(text.find(expected_sentence(special, row, p.string())), std::string::npos) << text;
          EXPECT_NE(text.find(json(p.string()).dump()), std::string::npos) << text;
        }
      } else {
        EXPECT_EQ(answer, (json{{"error", expected_sentence(special, row, p.string())}}));
      }
    }
  }
  // A call that got stuck in a FIFO's open ends once a writer comes and goes, so a failing
  // run still ends.
  for (const auto& f : fifos) {
    const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace
