// The model-pack download against a loopback server: what a user relies on is that only files
// with the published digest are ever kept, that progress never runs past the whole, that
// "Stop" and a stalled server end the download promptly, and that a failed download leaves
// the next one free to start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fakes/http_fake.h"
#include "platform/process.h"
#include "sense/pack.h"
#include "sense_cmd/pack_commands.h"
#include "sense_cmd/sense_state.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Goes through a file because the hash function takes a path. Using the same function as the
// installer means the expected digests agree with its format.
std::string digest_of(const std::string& bytes) {
  test::TempDir d;
  test::write_file(d / "f", bytes);
  return *sense::file_sha256(d / "f");
}

// A gzip tar holding `member` with `bytes`, as the runtime's package does.
std::string tgz_with(const std::string& member, const std::string& bytes) {
  test::TempDir d;
  test::write_file(d / "lib", bytes);
  auto r = run_process({"python3", "-c",
                        "import sys, tarfile\n"
                        "with tarfile.open(sys.argv[1] + '/a.tgz', 'w:gz') as t: t.add(sys.argv[1] + '/lib', arcname=sys.argv[2])\n",
                        d.str(), member});
  // A non-fatal check, because the fatal kind returns without a value and can't be used in a
  // function that returns a string.
  EXPECT_TRUE(r && r->succeeded());
  return test::read_file(d / "a.tgz");
}

// Pairs a table row with the bytes sent for it. For an archive the two describe different things:
// the row's size is that of the transfer, while its digest is that of the member once extracted.
struct Served {
  sense::PackItem item;
  std::string body;  // what the server sends for it
};

// Sets up three items served from loopback: two plain files and one library inside an archive,
// installed in that order. Tests that edit items_ must call use_table() again, since the host's
// state holds copies of the rows. The host is declared after the server, so it is destroyed first.
class PackInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("MAVIKORD_URL_MODELS");
    const std::string a(3000, 'a'), b(5000, 'b'), lib(1'000'500, 'l');
    const std::string archive = tgz_with("rt/lib/libonnxruntime.so.1.30.0", lib);
    items_ = {
        {{"alpha.onnx", fake_.url() + "/files/alpha.onnx", "", digest_of(a), a.size()}, a},
        {{"beta.json", fake_.url() + "/files/beta.json", "", digest_of(b), b.size()}, b},
        {{"onnxruntime/libonnxruntime.so.1", fake_.url() + "/files/rt.tgz", "rt/lib/libonnxruntime.so.1.30.0", digest_of(lib),
          archive.size()},
         archive},
    };
    use_table();
  }
  void use_table() {
    auto& state = sense_state(host_.services());
    state.pack.clear();
    for (const auto& s : items_) state.pack.push_back(s.item);
  }
  fs::path models() const { return home_.app_data() / "models"; }
  // Adds up transfer sizes, so the archive counts with its compressed length and not with the
  // 1,000,500 bytes of the library inside it.
  std::uint64_t total() const {
    std::uint64_t t = 0;
    for (const auto& s : items_) t += s.item.size;
    return t;
  }
  // Each item's path answers its body, or the answer a test puts in its place.
  void serve(std::size_t i, std::optional<test::FakeAnswer> answer = std::nullopt) {
    // Without a given answer the item's own body is sent with status 200. Tests call serve_all()
    // first and then this for one item, to put a fault in the place of the good answer.
    test::FakeAnswer a = answer.value_or(test::FakeAnswer{.status = 200, .body = items_[i].body});
    a.content_type = "application/octet-stream";
    // Cuts the server's base address off, which works only while the item's address starts with
    // it; tests that point an item elsewhere register their own paths.
    const std::string path = items_[i].item.url.substr(fake_.url().size());
    // The answer is captured by value because the handler runs after this function has returned.
    fake_.on(path, [a](const test::SeenRequest&) { return a; });
  }
  void serve_all() {
    for (std::size_t i = 0; i < items_.size(); ++i) serve(i);
  }
  std::vector<json> progress() {
    std::vector<json> out;
    for (const auto& e : host_.events().named("sense-progress")) out.push_back(e.payload);
    return out;
  }
  // Every event but the closing one stays within the whole and never goes back.
  void expect_sound_progress(std::uint64_t first_done_at_least) {
    auto events = progress();
    ASSERT_FALSE(events.empty());
    // The closing event is all zeros, which would look like progress going back, so it is checked
    // here and left out of the loop below.
    EXPECT_EQ(events.back(), (json{{"done", 0}, {"total", 0}, {"file", ""}}));
    std::uint64_t last = 0;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      const auto done = events[i]["done"].get<std::uint64_t>();
      EXPECT_EQ(events[i]["total"], total());
      EXPECT_LE(done, total());
      EXPECT_GE(done, last) << "progress went back at event " << i;
      // The first event must already count the files found in place: with the 3000 bytes of
      // alpha.onnx present, it may not start at 0.
      if (i == 0) {
        EXPECT_GE(done, first_done_at_least);
      }
      last = done;
    }
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    if (!fs::exists(models())) return out;
    // Searched recursively because one item is installed in a subfolder, where a temporary file
    // could stay as well.
    for (const auto& e : fs::recursive_directory_iterator(models()))
      if (e.path().filename().string().starts_with(".download-")) out.push_back(e.path().filename().string());
    return out;
  }

  test::TempHome home_;
  test::HttpFake fake_;
  test::TestHost host_;
  std::vector<Served> items_;
};

TEST_F(PackInstall, FetchesWhatIsMissingAndCountsWhatIsThereFromTheFirstEvent) {
  // The first item is already installed with its digest: only the other two are fetched.
  test::write_file(models() / "alpha.onnx", items_[0].body);
  serve_all();
  auto answer = host_.call("sense_install");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, nullptr);
  // For the archive item the installed file must hold the extracted library, not the bytes that
  // were sent.
  for (const auto& s : items_) EXPECT_EQ(test::read_file(models() / s.item.file), s.item.member.empty() ? s.body : std::string(1'000'500, 'l'));
  auto requests = fake_.requests();
  // Two requests for three items show that the present file wasn't fetched again, and the first
  // being for beta.json shows that the table's order is followed.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/files/beta.json");
  EXPECT_TRUE(requests[0].header("user-agent").value_or("").starts_with("Mavikord/0.9.1 ("));
  expect_sound_progress(items_[0].item.size);
  EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "a temporary file stayed after success";

  // Taken as text and compared with an ordered object, because ordinary JSON equality would not
  // notice keys in another order.
  auto status = host_.call_text("sense_status");
  nlohmann::ordered_json expected;
  expected["ok"]["installed"] = true;
  expected["ok"]["downloadBytes"] = total();
  expected["ok"]["downloading"] = nullptr;
  expected["ok"]["folder"] = models().string();
  expected["ok"]["model"] = kPackCredit;
  EXPECT_EQ(status, expected.dump()) << "the status keeps its key order";

  // Everything right: nothing fetched, one closing event.
  host_.events().clear();
  ASSERT_TRUE(host_.call("sense_install"));
  EXPECT_EQ(fake_.requests().size(), 2u);
  EXPECT_EQ(progress(), (std::vector<json>{{{"done", 0}, {"total", 0}, {"file", ""}}}));
}

TEST_F(PackInstall, OnlyTheMirrorIsAskedWhenOneIsSet) {
  // Names under .invalid never resolve, so an install that succeeds can't have used the listed
  // addresses. Only the last part of the path is kept, which makes the archive /mirror/rt.tgz
  // whatever folders came before it.
  for (auto& s : items_) s.item.url = "https://models.example.invalid/some/where/" + s.item.url.substr(s.item.url.rfind('/') + 1);
  use_table();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const std::string name = items_[i].item.url.substr(items_[i].item.url.rfind('/'));
    test::FakeAnswer a{.status = 200, .body = items_[i].body};
    fake_.on("/mirror" + name, [a](const test::SeenRequest&) { return a; });
  }
  ::setenv("MAVIKORD_URL_MODELS", (fake_.url() + "/mirror").c_str(), 1);
  auto answer = host_.call("sense_install");
  ::unsetenv("MAVIKORD_URL_MODELS");
  ASSERT_TRUE(answer) << answer.error();
  // Exactly one request for each item, so the mirror isn't asked twice either.
  EXPECT_EQ(fake_.requests().size(), 3u);
}

// Runs one fault at a time against a fresh folder. In each case the item before the bad one must
// stay, the bad one must not, and the claim on the download must be released.
TEST_F(PackInstall, KeepsOnlyFilesWithThePublishedDigest) {
  struct Case {
    const char* what;
    std::size_t item;
    test::FakeAnswer answer;
    std::string error;
  };
  // Errors are compared by their beginning, since some go on with a reason from a library. The
  // broken archive leaves its sentence empty, which means that the install has to fail but its
  // wording isn't checked.
  const std::vector<Case> cases = {
      {"a missing file", 1, {.status = 404, .body = "gone"}, "Couldn't download beta.json: the server said 404 Not Found."},
      {"other bytes", 1, {.status = 200, .body = std::string(5000, 'x')},
       "beta.json didn't match its published checksum, so it wasn't kept. Try again later."},
      // The server then stalls: only a download that stops at the listed size answers at once.
      {"a body past its size", 1,
       {.status = 200, .body = std::string(5000, 'b') + std::string(1 << 20, 'b'), .stall_after = 5100},
       "beta.json didn't match its published checksum, so it wasn't kept. Try again later."},
      {"a broken archive", 2, {.status = 200, .body = "not gzip"}, ""},
      {"an archive without the member", 2, {.status = 200, .body = tgz_with("rt/lib/other", "x")},
       "rt/lib/libonnxruntime.so.1.30.0 isn't in the download"},
      {"a body that breaks off", 1, {.status = 200, .body = std::string(5000, 'b'), .stall_after = 1000, .cut_off = true},
       "The download of beta.json was cut off: "},
  };
  for (const auto& c : cases) {
    fs::remove_all(models());
    serve_all();
    // Has to come after serve_all(), which would otherwise put the good answer back.
    serve(c.item, c.answer);
    host_.events().clear();
    auto answer = host_.call("sense_install");
    ASSERT_FALSE(answer) << c.what;
    if (!c.error.empty()) {
      EXPECT_TRUE(answer.error().starts_with(c.error)) << c.what << ": " << answer.error();
    }
    EXPECT_EQ(test::read_file(models() / "alpha.onnx"), items_[0].body) << c.what << ": an earlier item went";
    EXPECT_FALSE(fs::exists(models() / items_[c.item].item.file)) << c.what << ": a bad file was kept";
    expect_sound_progress(0);
    // A claim left behind here would make the next round fail with the message that a download is
    // already running.
    EXPECT_EQ(*host_.call("sense_status")->find("downloading"), nullptr) << c.what;
  }
}

// A digest is judged only on what arrived: a row whose digest can't match is still fetched,
// then refused and its download deleted, so the sentence never stands for a file not tried.
TEST_F(PackInstall, ARowWithoutADigestIsRefusedOnlyAfterItsDownload) {
  // The body served is still the right one; with the digest gone from the row, there is nothing it
  // could match.
  items_[1].item.sha256.clear();
  use_table();
  serve_all();
  auto answer = host_.call("sense_install");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "beta.json didn't match its published checksum, so it wasn't kept. Try again later.");
  std::vector<std::string> asked;
  for (const auto& r : fake_.requests()) asked.push_back(r.path);
  // The archive is missing from the list because the install ends at the first item that fails.
  EXPECT_EQ(asked, (std::vector<std::string>{"/files/alpha.onnx", "/files/beta.json"}));
  EXPECT_EQ(test::read_file(models() / "alpha.onnx"), items_[0].body) << "the item before it went";
  EXPECT_FALSE(fs::exists(models() / "beta.json"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  expect_sound_progress(0);
}

// The build's own table with its addresses taken to a loopback mirror: its first file is asked
// for by name, and bytes that aren't the published file are refused once they have arrived,
// leaving nothing behind; a server that can't be reached names the file and the reason.
TEST_F(PackInstall, TheBuildsTableRefusesOtherBytesAfterTheirDownload) {
  auto& state = sense_state(host_.services());
  // Replaces the fixture's rows with the build's own; the mirror set below keeps every request on
  // the loopback server.
  state.pack = sense::pack_items();
  const std::string wrong(4096, 'w');
  fake_.on("/mirror/vision_model_quantized.onnx", [wrong](const test::SeenRequest&) {
    return test::FakeAnswer{.status = 200, .body = wrong, .content_type = "application/octet-stream"};
  });
  ::setenv("MAVIKORD_URL_MODELS", (fake_.url() + "/mirror").c_str(), 1);
  auto answer = host_.call("sense_install");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "clip-vision.onnx didn't match its published checksum, so it wasn't kept. Try again later.");
  std::vector<std::string> asked;
  for (const auto& r : fake_.requests()) asked.push_back(r.path);
  EXPECT_EQ(asked, std::vector<std::string>{"/mirror/vision_model_quantized.onnx"});
  bool counted = false;
  // Looks for an event with all 4096 bytes counted for this file, which can only be sent once the
  // whole body has arrived.
  for (const auto& e : progress()) counted = counted || (e["file"] == "clip-vision.onnx" && e["done"] == wrong.size());
  EXPECT_TRUE(counted) << "the download wasn't shown before its refusal";
  EXPECT_FALSE(fs::exists(models() / "clip-vision.onnx"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the refused download stayed";

  ::setenv("MAVIKORD_URL_MODELS", "http://127.0.0.1:9", 1);
  auto unreachable = host_.call("sense_install");
  ::unsetenv("MAVIKORD_URL_MODELS");
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("Couldn't download clip-vision.onnx: ")) << unreachable.error();
  EXPECT_TRUE(unreachable.error().ends_with(". Check the connection and try again.")) << unreachable.error();
  // Measures the sentence with nothing between its fixed beginning and end, then asks for more
  // than three characters on top, so an empty or token reason fails.
  EXPECT_GT(unreachable.error().size(), std::string("Couldn't download clip-vision.onnx: . Check the connection and try again.").size() + 3)
      << "no reason given: " << unreachable.error();
}

// A stalled body is ended by "Stop" within a second, and by the idle limit without one; either
// way the next install may start at once.
TEST_F(PackInstall, AStallEndsByStopOrByTheIdleLimit) {
  serve_all();
  // The first two items arrive whole and the archive stops after 100 bytes, so the stall is
  // reached with finished files already in the folder.
  serve(2, test::FakeAnswer{.status = 200, .body = items_[2].body, .stall_after = 100});
  auto running = std::async(std::launch::async, [&] { return host_.call("sense_install"); });
  ASSERT_TRUE(host_.events().wait_for("sense-progress", 30s));
  const auto until = std::chrono::steady_clock::now() + 30s;
  // The first event may belong to an earlier item, so this polls until the latest one names the
  // archive; only then is the install known to have reached the stalled item.
  while (std::chrono::steady_clock::now() < until) {
    auto p = host_.events().named("sense-progress");
    if (!p.empty() && p.back().payload["file"] == items_[2].item.file) break;
    std::this_thread::sleep_for(10ms);
  }
  // The refusal has to come back while the first install is still stuck, so a second call may not
  // wait for it.
  auto second = host_.call("sense_install");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "The download is already running.");
  auto during = host_.call("sense_status");
  ASSERT_TRUE(during);
  EXPECT_EQ((*during)["downloading"]["file"], items_[2].item.file);

  // The clock starts before the cancel. The wait of 10 seconds only keeps a hang from blocking the
  // test; the bound that counts is the 2 seconds below.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(host_.call("sense_cancel"));
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << "Stop did nothing while no data came";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  auto stopped = running.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Stopped.");
  EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the stopped item's temporary stayed";
  // Stop discards only the item in progress, so the finished ones needn't be fetched again.
  EXPECT_TRUE(fs::exists(models() / "alpha.onnx"));
  EXPECT_TRUE(fs::exists(models() / "beta.json"));
  EXPECT_EQ(progress().back()["total"], 0);

  // No Stop: the idle limit ends it with the cut-off sentence.
  PackLimits limits;
  limits.idle = 1s;
  const auto t1 = std::chrono::steady_clock::now();
  // Called directly rather than through the host, because this is how the test hands in its own
  // limits. Both plain files are in place by now, which leaves the archive as the only item to
  // stall on.
  auto idle = sense_install(host_.services(), host_.events(), limits);
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error(), "The download of onnxruntime/libonnxruntime.so.1 was cut off: no data came for 1 seconds");
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 10s);
  // The good answer goes back in, so the last install can fail only if the stalled one kept its
  // claim.
  serve(2);
  EXPECT_TRUE(host_.call("sense_install")) << "a stalled download kept later installs out";
}

// A server that takes the request and never answers: "Stop" still ends it at once.
TEST_F(PackInstall, StopEndsAWaitForAnAnswerThatNeverComes) {
  // Declared before the future, so the server is still there when a future destroyed early waits
  // for its install to end.
  test::SilentServer silent;
  items_[0].item.url = silent.url() + "/alpha.onnx";
  use_table();
  auto running = std::async(std::launch::async, [&] { return host_.call("sense_install"); });
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until && (*host_.call("sense_status"))["downloading"].is_null())
    std::this_thread::sleep_for(10ms);
  // The status shows the claim before any request is made, so this pause gives the install time to
  // connect and start waiting for the answer.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(host_.call("sense_cancel"));
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready) << "Stop did nothing while the server kept silent";
  auto stopped = running.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Stopped.");
}

// The check of present files reads them whole; meanwhile the download is already claimed.
TEST_F(PackInstall, StatusWhileThePresentFilesAreHashedShowsTheClaim) {
  // A large sparse file in the first item's place takes the check a while, costing no disk.
  fs::create_directories(models());
  {
    std::ofstream(models() / "alpha.onnx").close();
    // Extends the empty file to 768 MiB of zeros, which have to be read and hashed but don't match
    // the digest, so the item is downloaded afterwards and the install still succeeds.
    fs::resize_file(models() / "alpha.onnx", 768ull << 20);
  }
  serve_all();
  auto running = std::async(std::launch::async, [&] { return host_.call("sense_install"); });
  std::optional<json> seen;
  while (running.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    auto st = host_.call("sense_status");
    // The status is read first and the events second. If there is still no event at that point,
    // there was none when the status was taken, so what it showed came from the claim and not from
    // later progress.
    if (st && !(*st)["downloading"].is_null() && host_.events().named("sense-progress").empty()) {
      seen = (*st)["downloading"];
      break;
    }
  }
  EXPECT_TRUE(running.get());
  // Guards against a check too quick to be observed; the test then fails with that reason instead
  // of reading an empty optional.
  ASSERT_TRUE(seen) << "the check ended before a status call saw it";
  EXPECT_EQ(*seen, (json{{"done", 0}, {"total", total()}, {"file", ""}}));
}

TEST_F(PackInstall, RemoveDropsTheFolderAndAnswersNullWithoutOne) {
  // No folder exists yet, and removing nothing still counts as success.
  EXPECT_TRUE(host_.call("sense_remove"));
  test::write_file(models() / "onnxruntime" / "x", "x");
  auto removed = host_.call("sense_remove");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, nullptr);
  EXPECT_FALSE(fs::exists(models()));
  // With no download running, cancel has nothing to stop and answers null instead of an error.
  EXPECT_EQ(*host_.call("sense_cancel"), nullptr);
}

TEST(PackNames, TemporaryNamesFollowTheUrl) {
  sense::PackItem item{"onnxruntime/libonnxruntime.so.1", "https://h/x/-/onnxruntime-node-1.30.0.tgz", "m", "", 1};
  EXPECT_EQ(download_name(item), ".download-onnxruntime-node-1.30.0.tgz");
  // Only the last extension is replaced, so .tgz becomes .lib while the dots in 1.30.0 stay.
  EXPECT_EQ(extracted_name(download_name(item)), ".download-onnxruntime-node-1.30.0.lib");
  // An address ending in a slash has no last part to take a name from, so the fixed name "file"
  // stands in.
  item.url = "https://h/x/";
  EXPECT_EQ(download_name(item), ".download-file");
  EXPECT_EQ(extracted_name(".download-file"), ".download-file.lib");
  // A leading dot doesn't start an extension, so .lib is added here and nothing is cut off.
  EXPECT_EQ(extracted_name(".download"), ".download.lib");
}

}  // namespace
}  // namespace mk

namespace mk {
namespace {

TEST(PackTable, ATestBuildTakesTheTableItIsHanded) {
  if (!test_pack_table_allowed()) GTEST_SKIP() << "a release build reads no test table";
  test::TempDir dir;
  test::write_file(dir / "table.json", R"([{"file":"a.onnx","url":"http://127.0.0.1:1/a.onnx","member":"","sha256":"","size":7}])");
  ::setenv("MAVIKORD_TEST_PACK_TABLE", (dir / "table.json").c_str(), 1);
  // A state of its own is enough, as the table is read straight into it without a host.
  SenseState state;
  take_test_pack_table(state);
  ::unsetenv("MAVIKORD_TEST_PACK_TABLE");
  ASSERT_EQ(state.pack.size(), 1u);
  EXPECT_EQ(state.pack[0].file, "a.onnx");
  EXPECT_EQ(state.pack[0].size, 7u);

  // The row parses as JSON but has only a file name, so this covers a table with fields missing
  // rather than broken text.
  test::write_file(dir / "bad.json", R"([{"file":"a.onnx"}])");
  ::setenv("MAVIKORD_TEST_PACK_TABLE", (dir / "bad.json").c_str(), 1);
  SenseState kept;
  take_test_pack_table(kept);
  ::unsetenv("MAVIKORD_TEST_PACK_TABLE");
  // Compared with the build's table by length: a partly read one would leave a single row, as in
  // the first half of the test.
  EXPECT_EQ(kept.pack.size(), sense::pack_items().size()) << "an unreadable table replaced the build's";
}

}  // namespace
}  // namespace mk
