// The program itself with a stand-in pack in its models folder: the generated models padded to
// the sizes of the build's own table, so nothing but the real table decides that the pack is
// installed, and the npm runtime library as the runtime file; then its own table downloaded
// from a loopback server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include "fakes/http_fake.h"
#include "platform/process.h"
#include "support/sanitizer_env.h"
#include "sense/pack.h"
#include "support/picture_fixtures.h"
#include "support/temp_dir.h"
#include "../sense/sense_fixtures.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class WholeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::ort_library().empty()) GTEST_SKIP() << "run scripts/setup.sh: the ONNX Runtime stand-in is missing";
    ::unsetenv("MAVIKORD_MODELS");
    ::unsetenv("MAVIKORD_RESOURCE_DIR");
    ::unsetenv("MAVIKORD_TEST_PACK_TABLE");
    ::setenv("MAVIKORD_ONNXRUNTIME", test::ort_library().c_str(), 1);
    json sizes = json::object();
    for (const auto& item : sense::pack_items())
      if (item.member.empty()) sizes[item.file] = item.size;
    test::write_file(home_.path() / "sizes.json", sizes.dump());
    auto made = run_process({"/usr/bin/python3", std::string(MAVIKORD_SOURCE_DIR) + "/tests/support/make_models.py", "pack",
                             (home_.path() / "sizes.json").string(), models().string()},
                            {.time_limit = std::chrono::seconds(120)});
    if (!made || !made->succeeded())
      GTEST_SKIP() << "the stand-in pack couldn't be made (scripts/setup.sh installs python3-onnx): "
                   << (made ? made->err : made.error());
    fs::create_directories(models() / "onnxruntime");
    fs::create_symlink(test::ort_library(), models() / sense::pack_runtime_item().file);
    ASSERT_TRUE(test::write_picture(home_.path() / "red.png", 64, 48, [](int, int) { return test::Rgb{220, 20, 20}; }));
    ASSERT_TRUE(test::write_picture(home_.path() / "grey.png", 64, 48, [](int, int) { return test::Rgb{128, 128, 128}; }));
    ASSERT_TRUE(test::write_picture(home_.path() / "blue.png", 640, 640, [](int x, int y) {
      return x >= 256 && x < 320 && y >= 320 && y < 384 ? test::Rgb{0, 0, 200} : test::Rgb{0, 0, 0};
    }));
  }
  void TearDown() override { ::unsetenv("MAVIKORD_ONNXRUNTIME"); }

  fs::path models() const { return home_.app_data() / "models"; }
  std::string picture(const char* name) const { return (home_.path() / name).string(); }

  // One `mavikord --call`: its answer, or the sentence it wrote on standard error.
  Result<json> call(const std::string& command, const json& args = json::object(),
                    std::vector<std::pair<std::string, std::string>> env = {}) {
    auto r = run_process({std::string(MAVIKORD_BINARY_DIR) + "/src/main/mavikord", "--call", command, args.dump()},
                         {.time_limit = std::chrono::seconds(120), .extra_env = std::move(env)});
    if (!r) return fail(r.error());
    if (!r->succeeded()) return fail(r->err);
    return json::parse(r->out);
  }

  test::TempHome home_;
};

TEST_F(WholeProgram, TheStandInPackAnswersStatusKeywordsAndFaces) {
  auto status = call("sense_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["installed"], true) << status->dump();
  EXPECT_EQ((*status)["downloading"], nullptr);
  EXPECT_EQ((*status)["downloadBytes"], sense::pack_total_bytes());
  EXPECT_EQ((*status)["folder"], models().string());
  EXPECT_EQ(*call("vision_version"), "picture model");

  const json jobs = json::array({json{{"path", "/red"}, {"images", {picture("red.png")}}},
                                 json{{"path", "/grey"}, {"images", {picture("grey.png")}}}});
  auto keywords = call("vision_classify", {{"jobs", jobs}, {"min", 0.3}, {"words", {"zebra", "kudu"}}});
  ASSERT_TRUE(keywords) << keywords.error();
  ASSERT_EQ(keywords->size(), 2u);
  json red_words = json::array();
  for (const json& l : (*keywords)[0]["labels"]) red_words.push_back(l["label"]);
  EXPECT_EQ(red_words, json({"wildlife", "zebra"})) << keywords->dump();
  EXPECT_EQ((*keywords)[1], (json{{"path", "/grey"}, {"labels", json::array()}}));

  auto faces = call("vision_faces", {{"images", {picture("blue.png"), picture("grey.png")}}});
  ASSERT_TRUE(faces) << faces.error();
  ASSERT_EQ(faces->size(), 2u);
  const json& found = (*faces)[0];
  EXPECT_EQ(found["kind"], "sface");
  EXPECT_TRUE(!found.contains("error") || found["error"].is_null()) << found["error"];
  // The detector marks every cell on the square; what its suppression keeps lies on it.
  ASSERT_FALSE(found["faces"].empty());
  for (const json& face : found["faces"]) {
    EXPECT_NEAR(face["x"].get<double>() + face["w"].get<double>() / 2, 0.45, 0.1);
    EXPECT_NEAR(face["y"].get<double>() + face["h"].get<double>() / 2, 0.55, 0.1);
    EXPECT_FALSE(face["print"].empty());
    EXPECT_EQ(face["clear"], true) << "its landmarks are a face's";
  }
  EXPECT_EQ((*faces)[1]["faces"], json::array());

  // One file short of its listed size and the program's table no longer counts the pack.
  fs::resize_file(models() / "face-print.onnx", fs::file_size(models() / "face-print.onnx") - 1);
  status = call("sense_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["installed"], false);

  // Download with the build's own table, its base address taken to a loopback server that
  // sends other bytes for the picture model: they are fetched, refused and deleted, and the
  // file already there stays as it was.
  const auto before = sense::file_sha256(models() / "clip-vision.onnx");
  test::HttpFake server;
  server.on("/vision_model_quantized.onnx", [](const test::SeenRequest&) {
    return test::FakeAnswer{.status = 200, .body = std::string(100'000, 'w'), .content_type = "application/octet-stream"};
  });
  auto install = call("sense_install", json::object(), {{"MAVIKORD_URL_MODELS", server.url()}});
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), "clip-vision.onnx didn't match its published checksum, so it wasn't kept. Try again later.\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/vision_model_quantized.onnx");
  EXPECT_EQ(sense::file_sha256(models() / "clip-vision.onnx"), before);
  for (const auto& e : fs::directory_iterator(models()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".download-")) << e.path() << " stayed";
}

// The runtime reads the command line as it starts, once a byte deeper on the stack: a long
// argument must not reach it. One argument can't pass 128 kB (the system's limit), so the
// longest JSON is tried alone and then, with further arguments, as a command line of 1 MB.
TEST_F(WholeProgram, ALongCommandLineIsAnswered) {
  // The picture's job and a job whose long record path makes up the length.
  auto jobs_of = [&](std::size_t bytes) {
    json args{{"jobs", {json{{"path", "/red"}, {"images", {picture("red.png")}}}, json{{"path", "/"}, {"images", json::array()}}}},
              {"min", 0.3},
              {"words", {"zebra"}}};
    args["jobs"][1]["path"] = "/" + std::string(bytes - args.dump().size() - 1, 'p');
    return args;
  };
  const std::string filler(127'000, 'f');
  for (std::size_t bytes : {46'000u, 131'000u}) {  // the 700 jobs; the longest one argument
    const json args = jobs_of(bytes);
    for (int extra : {0, 7}) {
      std::vector<std::string> argv{std::string(MAVIKORD_BINARY_DIR) + "/src/main/mavikord", "--call", "vision_classify",
                                    args.dump()};
      for (int k = 0; k < extra; ++k) argv.push_back(filler);
      std::size_t line = 0;
      for (const auto& a : argv) line += a.size() + 1;
      const std::string label = std::to_string(line) + " bytes of command line";
      auto r = run_process(argv, {.time_limit = std::chrono::seconds(120)});
      ASSERT_TRUE(r) << label << ": " << r.error();
      ASSERT_TRUE(r->succeeded()) << label << ": " << r->err;
      auto answer = json::parse(r->out);
      ASSERT_EQ(answer.size(), 2u) << label;
      for (const json& job : answer) {
        if (job["path"] == "/red") EXPECT_EQ(job["labels"][0]["label"], "wildlife") << label << ": " << job.dump();
        else EXPECT_EQ(job, (json{{"path", args["jobs"][1]["path"]}, {"labels", json::array()}})) << label;
      }
    }
  }
}

std::vector<std::string> entries_below(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) found.push_back(fs::relative(e.path(), folder).string());
  return found;
}

// The runtime tells its vendor nothing and keeps nothing to tell later: a run that loads it, in
// a network namespace of the test's own (nothing could leave even if it tried), opens no socket
// but local ones, and leaves its cache and temporary folders as empty as it found them.
TEST_F(WholeProgram, TheRuntimeReportsNothingAndQueuesNothing) {
  const std::vector<std::string> netns = ::geteuid() == 0 ? std::vector<std::string>{"unshare", "--net"}
                                                          : std::vector<std::string>{"unshare", "--map-root-user", "--net"};
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is missing (scripts/setup.sh installs it)";
  std::vector<std::string> probe = netns;
  for (const char* a : {"/usr/bin/strace", "-qq", "-o", "/dev/null", "/bin/true"}) probe.emplace_back(a);
  auto made = run_process(probe, {.time_limit = std::chrono::seconds(30)});
  if (!made || !made->succeeded())
    GTEST_SKIP() << "a network namespace of the test's own, with strace tracing in it, can't be made here (it needs "
                    "root or user namespaces, and ptrace): "
                 << (made ? made->err : made.error());

  // The program's own instance folder (where a second start finds it) goes to a runtime folder
  // of the test's, so the cache holds only what the runtime might keep.
  const fs::path cache = home_.path() / "empty-cache", tmp = home_.path() / "empty-tmp", log = home_.path() / "sockets.log",
                 runtime = home_.path() / "runtime";
  fs::create_directories(cache);
  fs::create_directories(tmp);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  std::vector<std::string> argv = netns;
  const json args{{"jobs", {json{{"path", "/red"}, {"images", {picture("red.png")}}}}}, {"min", 0.3}, {"words", {"zebra"}}};
  for (std::string a : {std::string("/usr/bin/strace"), std::string("-f"), std::string("-qq"), std::string("-e"),
                        std::string("trace=socket,connect"), std::string("-o"), log.string(),
                        std::string(MAVIKORD_BINARY_DIR) + "/src/main/mavikord", std::string("--call"),
                        std::string("vision_classify"), args.dump()})
    argv.push_back(std::move(a));
  auto r = run_process(argv, {.time_limit = std::chrono::seconds(120),
                              .extra_env = {{"XDG_CACHE_HOME", cache.string()}, {"TMPDIR", tmp.string()},
                                            {"XDG_RUNTIME_DIR", runtime.string()}, test::traced_child_options()},
                              .remove_env = {"ORT_DISABLE_TELEMETRY"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->succeeded()) << r->err;
  EXPECT_EQ(json::parse(r->out)[0]["labels"][0]["label"], "wildlife") << r->out;

  EXPECT_EQ(entries_below(cache), std::vector<std::string>{});
  EXPECT_EQ(entries_below(tmp), std::vector<std::string>{});
  const std::string calls = test::read_file(log);
  for (std::size_t at = 0, end; at < calls.size(); at = end + 1) {
    end = calls.find('\n', at);
    if (end == std::string::npos) end = calls.size();
    const std::string line = calls.substr(at, end - at);
    if (line.find(" socket(") != std::string::npos) {
      EXPECT_NE(line.find(" socket(AF_UNIX,"), std::string::npos) << line;
    }
    if (line.find(" connect(") != std::string::npos) {
      EXPECT_NE(line.find("sa_family=AF_UNIX"), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace mk
