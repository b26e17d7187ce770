// The log of what left this computer as the sending side keeps it: each request is in the job's
// log before its answer comes back (so a page reloaded or closed meanwhile still finds it), its
// outcome follows, a request refused before sending is in no log, and a request whose note
// can't be written is not sent.
#include "cloud_ai/sent_log.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>

#include <gtest/gtest.h>

#include "cloud_ai/gemini_key.h"
#include "common/app_files.h"
#include "fakes/http_fake.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {

using nlohmann::json;
using test::FakeAnswer;
using test::HttpFake;
using test::SeenRequest;

constexpr const char* kJob = "/home/u/Pictures/Mavikord/Bakery/mavikord-job.json";
constexpr const char* kPath = "/v1beta/models/gemini-2.5-flash:generateContent";

std::string tag_answer() {
  json reply = {{"keywords", {"bread", "oven"}}, {"caption", "Loaves \xF0\x9F\x8D\x9E"}, {"headline", ""}};
  json a = {{"candidates", {{{"content", {{"parts", {{{"text", reply.dump()}}}}}}}}},
            {"usageMetadata", {{"promptTokenCount", 1290}, {"candidatesTokenCount", 61}, {"totalTokenCount", 1351}}}};
  return a.dump();
}

class SentLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MAVIKORD_URL_GEMINI", fake.url().c_str(), 1);
    host.services().credentials = store;
    ASSERT_TRUE(store_api_key(*store, "AIza-log-key", ""));
    preview = (home.app_data().parent_path() / "preview.jpg").string();
    std::filesystem::create_directories(home.app_data().parent_path());
    test::write_file(preview, "jpeg bytes");
  }
  void TearDown() override { ::unsetenv("MAVIKORD_URL_GEMINI"); }

  static json note(const std::string& id, const std::string& job = kJob) {
    return {{"id", id}, {"jobFile", job}, {"entry", {{"kind", "tag"}, {"file", "IMG_0001.JPG"}, {"model", "gemini-2.5-flash"}, {"images", 1}}}};
  }
  json tag_args(const json& sent) const {
    return {{"previews", {preview}}, {"model", "gemini-2.5-flash"}, {"prompt", "Tag the bakery shoot."}, {"sent", sent}};
  }
  json logged(const std::string& job = kJob) {
    auto log = host.call("sent_log_read", {{"jobFile", job}});
    EXPECT_TRUE(log) << log.error();
    return log ? *log : json();
  }

  test::TempHome home;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  test::TestHost host;
  HttpFake fake;
  std::string preview;
};

TEST_F(SentLog, EachRequestIsLoggedBeforeItsAnswerComesAndItsOutcomeAfter) {
  std::optional<json> while_sending;
  fake.on(kPath, [&](const SeenRequest&) {
    while_sending = read_sent_log(kJob).value_or(json());
    return FakeAnswer{.status = 200, .body = tag_answer()};
  });
  ASSERT_TRUE(host.call("tag_image", tag_args(note("req-0001"))));
  ASSERT_TRUE(while_sending.has_value());
  ASSERT_EQ(while_sending->size(), 1u) << while_sending->dump();
  const json& pending = (*while_sending)[0];
  EXPECT_EQ(pending["id"], "req-0001");
  EXPECT_EQ(pending["file"], "IMG_0001.JPG");
  EXPECT_EQ(pending["endpoint"], "127.0.0.1");
  EXPECT_EQ(pending["answered"], false);
  EXPECT_EQ(pending["at"].get<std::string>().size(), 24u) << pending["at"];

  fake.on(kPath, [](const SeenRequest&) {
    return FakeAnswer{.status = 400, .body = R"({"error":{"message":"Request contains an invalid argument."}})"};
  });
  EXPECT_FALSE(host.call("tag_image", tag_args(note("req-0002"))));
  const json log = logged();
  ASSERT_EQ(log.size(), 2u) << log.dump();
  EXPECT_EQ(log[0]["answered"], true);
  EXPECT_EQ(log[0]["ok"], true);
  // The page counts the loaf emoji as two characters, as the page's own entry does.
  EXPECT_EQ(log[0]["result"], "2 keywords, caption 9 chars");
  EXPECT_EQ(log[0]["tokens"], json({{"prompt", 1290}, {"candidates", 61}, {"total", 1351}}));
  EXPECT_EQ(log[1]["ok"], false);
  EXPECT_EQ(log[1]["result"], "Gemini returned 400 Bad Request: Request contains an invalid argument.");
  EXPECT_EQ(logged("/home/u/Pictures/Mavikord/Other/mavikord-job.json"), json::array());
}

// The page stops a run and marks a free key by the kind beside the sentence, never by its
// words; each kind is one the page's list knows, with what the page does on it.
TEST_F(SentLog, TheAnswerNamesTheKindOfAFailureThePageActsOn) {
  std::ifstream in(GEMINI_KIND_CASES);
  std::stringstream text;
  text << in.rdbuf();
  const json listed = json::parse(text.str())["kinds"];
  auto page_case = [&listed](const std::string& kind) {
    for (const json& c : listed)
      if (c["kind"] == kind) return c;
    return json();
  };
  const std::string day_quota = R"({"error":{"message":"Quota exceeded.","details":[{"violations":[
    {"quotaMetric":"generativelanguage.googleapis.com/generate_content_requests","quotaId":"GenerateRequestsPerDay"}]}]}})";
  std::string free_quota = day_quota;
  free_quota.replace(free_quota.find("GenerateRequestsPerDay"), 22, "GenerateRequestsPerDayPerProjectPerModel-FreeTier");
  struct Case {
    int status;
    std::string body;
    std::string kind;
    bool stops, free_tier;
  };
  for (const Case& c : std::vector<Case>{
           {429, day_quota, "dailyLimit", true, false},
           {429, free_quota, "dailyLimitFreeTier", true, true},
           {401, R"({"error":{"message":"API key not valid."}})", "keyRefused", true, false},
           {400, R"({"error":{"message":"Request contains an invalid argument."}})", "", false, false},
       }) {
    SCOPED_TRACE(c.body);
    fake.on(kPath, [&c](const SeenRequest&) { return FakeAnswer{.status = c.status, .body = c.body}; });
    const json answer = json::parse(host.call_text("tag_image", tag_args(note("req-kind"))));
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    if (c.kind.empty()) EXPECT_FALSE(answer.contains("kind")) << answer.dump();
    else EXPECT_EQ(answer["kind"], c.kind) << answer.dump();
    const json page = page_case(c.kind);
    ASSERT_FALSE(page.is_null()) << c.kind;
    EXPECT_EQ(page["stops"], c.stops);
    EXPECT_EQ(page["freeTier"], c.free_tier);
  }
}

TEST_F(SentLog, ARequestRefusedBeforeSendingIsInNoLogAndANoteThatCantBeWrittenSendsNothing) {
  fake.fallback({.status = 200, .body = tag_answer()});
  json missing = tag_args(note("req-0003"));
  missing["previews"] = {preview + ".gone"};
  EXPECT_FALSE(host.call("tag_image", missing));
  EXPECT_EQ(logged(), json::array());

  // A folder where the log would be: the note can't be written, and nothing goes out.
  auto at = app_file_path(sent_log_file_name(kJob));
  ASSERT_TRUE(at);
  std::filesystem::create_directories(*at);
  auto refused = host.call("tag_image", tag_args(note("req-0004")));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Couldn't note the request in the log of what left this computer, so it wasn't sent: "))
      << refused.error();
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SentLog, NotesThatCantBeKeptAreRefusedAndCutLinesSkipped) {
  struct Case {
    json sent;
    const char* why;
  } cases[] = {
      {json({{"id", "short"}, {"jobFile", kJob}, {"entry", json::object()}}), "no usable id"},
      {json({{"id", "req/../../x"}, {"jobFile", kJob}, {"entry", json::object()}}), "no usable id"},
      {json({{"id", "req-0005"}, {"jobFile", "jobs/mavikord-job.json"}, {"entry", json::object()}}), "the job file isn't a full path"},
      {json({{"id", "req-0005"}, {"jobFile", kJob}, {"entry", "tag"}}), "no entry"},
      {json({{"id", "req-0005"}, {"jobFile", kJob}, {"entry", {{"file", std::string(5000, 'x')}}}}), "the entry is too long"},
  };
  for (const auto& c : cases) {
    auto r = host.call("tag_image", tag_args(c.sent));
    ASSERT_FALSE(r) << c.sent.dump();
    EXPECT_EQ(r.error(), std::string("The request's log note isn't usable: ") + c.why);
  }
  EXPECT_TRUE(fake.requests().empty());

  // A crash mid-line leaves a cut last line, here cut inside a character's bytes; another job's
  // lines in the same file are not this one's.
  ASSERT_TRUE(note_sent({"req-0006", kJob, json::object()}, "h"));
  ASSERT_TRUE(note_sent({"req-0007", "/elsewhere/mavikord-job.json", json::object()}, "h"));
  auto path = app_file_path(sent_log_file_name(kJob));
  ASSERT_TRUE(path);
  test::write_file(*path, test::read_file(*path) + test::read_file(*app_file_path(sent_log_file_name("/elsewhere/mavikord-job.json"))) +
                              R"({"id":"req-0008","jobFile":")" + kJob + "\xC3");
  const json log = logged();
  ASSERT_EQ(log.size(), 1u) << log.dump();
  EXPECT_EQ(log[0]["id"], "req-0006");
}

}  // namespace
}  // namespace mk
