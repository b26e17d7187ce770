// Tagging one photo or clip as the page calls it: the request body byte for byte against kept
// ones, the clean-up of every odd answer into the exact text the page receives, and the order
// in which the checks speak.
#include "cloud_ai/tag_image.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "cloud_ai/gemini_key.h"
#include "fakes/http_fake.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {

using nlohmann::json;
using test::HttpFake;

std::string data_path(const std::string& name) { return std::string(MAVIKORD_SOURCE_DIR) + "/tests/cloud_ai/data/" + name; }

// A file that can't be opened is a non-fatal failure carrying its name, and the caller goes on
// with an empty string. Binary mode keeps the golden's bytes exactly as they are on disk.
std::string data_file(const std::string& name) {
  std::ifstream in(data_path(name), std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A golden that doesn't match leaves the body beside the build for a reviewer to compare.
void expect_golden(const std::string& golden, const std::string& body) {
  std::string want = data_file(golden);
  EXPECT_EQ(body, want) << golden;
  // Cases that share a golden share this path too: the four untimed ones would all write
  // tag_frames_untimed.json.actual.
  if (body != want) test::write_file(std::string(MAVIKORD_BINARY_DIR) + "/" + golden + ".actual", body);
}

// Wraps a reply the way Gemini delivers it: the reply is dumped to text first, then stored as the
// string of the first part of the first candidate, so the code under test has to parse twice. The
// usage counts come back to the page under shorter names, promptTokenCount as promptTokens for
// instance.
std::string reply_answer(const json& reply, bool usage = false) {
  json a = {{"candidates", {{{"content", {{"parts", {{{"text", reply.dump()}}}}}}}}}};
  if (usage) a["usageMetadata"] = {{"promptTokenCount", 1290}, {"candidatesTokenCount", 61}, {"totalTokenCount", 1351}};
  return a.dump();
}

class TagImage : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MAVIKORD_URL_GEMINI", fake.url().c_str(), 1);
    // The test and the host hold the same store, so a key removed or saved through it in a test
    // body is what the next call finds.
    host.services().credentials = store;
    ASSERT_TRUE(store_api_key(*store, "AIza-tag-key", ""));
    // The frames hold plain text instead of picture data, so any attempt to decode or re-encode
    // them would show up as a failure or a changed body.
    for (int i = 1; i <= 3; ++i) {
      frames.push_back((dir.path() / ("frame-" + std::to_string(i) + ".jpg")).string());
      test::write_file(frames.back(), "frame " + std::to_string(i) + " bytes, sent as they are");
    }
  }
  void TearDown() override { ::unsetenv("MAVIKORD_URL_GEMINI"); }

  // Keys in extra replace those of the base object whole, so a new previews list takes the place
  // of all three frames instead of adding to them. The default is an empty object because update
  // throws when it is given null.
  json frame_args(json extra = json::object()) {
    json a = {{"previews", frames}, {"model", "gemini-2.5-flash"}, {"prompt", "Tag the bakery shoot."}};
    a.update(extra);
    return a;
  }

  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  test::TestHost host;
  HttpFake fake;
  test::TempDir dir;
  std::vector<std::string> frames;
};

TEST_F(TagImage, RequestsAreByteEqualToTheKeptOnes) {
  // The middles of three equal parts of a 95.4 second clip: each part is 31.8 seconds long, which
  // puts them at 15.9, 47.7 and 79.5.
  const json times = {15.9, 47.7, 79.5};
  struct Case {
    const char* golden;
    json args;
    const char* answer;  // the page's text for a reply of one keyword and no shots
  };
  // The shots key tells whether the frame times were accepted. Without usable times the page gets
  // no such key; with them it gets a list, empty here because the reply names no shots.
  const char* no_shots = R"({"ok":{"keywords":["bread"],"caption":"","headline":""}})";
  const char* empty_shots = R"({"ok":{"keywords":["bread"],"caption":"","headline":"","shots":[]}})";
  // Times are usable when there is one for each preview and the duration is a positive number, so
  // two times for three frames, a duration of 0 and a null one all have to give the untimed body.
  // The context cases mix blank, empty, null and padded fields, and the padded model name must
  // still end up as the plain one in the URL.
  const Case cases[] = {
      {"tag_photo.json",
       {{"previews", {data_path("leaf.jpg")}}, {"model", "gemini-2.5-flash"}, {"prompt", "Tag this photo."}},
       no_shots},
      {"tag_frames_untimed.json", frame_args(), no_shots},
      // Frame times that can't place every frame are dropped without a word.
      {"tag_frames_untimed.json", frame_args({{"frameTimes", {15.9, 47.7}}, {"durationSec", 95.4}}), no_shots},
      {"tag_frames_untimed.json", frame_args({{"frameTimes", times}, {"durationSec", 0}}), no_shots},
      {"tag_frames_untimed.json", frame_args({{"frameTimes", times}, {"durationSec", nullptr}}), no_shots},
      {"tag_frames_timed.json", frame_args({{"frameTimes", times}, {"durationSec", 95.4}}), empty_shots},
      {"tag_frames_hour.json", frame_args({{"frameTimes", {600, 1800.49, 3700.5}}, {"durationSec", 3725}}), empty_shots},
      {"tag_context.json",
       {{"previews", {data_path("leaf.jpg")}}, {"model", " gemini-2.5-flash "}, {"prompt", "Tag this photo."},
        {"lat", -1.5}, {"lon", 36.8}, {"place", " \n\t\r\n "}, {"captured", ""}, {"speech", "Two lines\r\nof talk "}},
       no_shots},
      {"tag_context_full.json",
       {{"previews", {data_path("leaf.jpg")}}, {"model", "gemini-2.5-flash"}, {"prompt", "Tag this photo."},
        {"lat", 51.477928}, {"lon", nullptr}, {"place", " Naivasha,\nKenya "}, {"captured", " 2024:05:01 07:12:09 "},
        {"speech", " \n "}},
       no_shots},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    fake.push({.status = 200, .body = reply_answer({{"keywords", {"bread"}}, {"caption", ""}, {"headline", ""}})});
    // The fake keeps the requests of earlier cases, so the count is taken before the call.
    // Stopping at a wrong count matters: back() would otherwise return the previous case's request
    // and compare that.
    auto before = fake.requests().size();
    EXPECT_EQ(host.call_text("tag_image", c.args), c.answer);
    ASSERT_EQ(fake.requests().size(), before + 1);
    EXPECT_EQ(fake.requests().back().path, "/v1beta/models/gemini-2.5-flash:generateContent");
    expect_golden(c.golden, fake.requests().back().body);
  }
}

TEST(ClipDuration, MinutesBelowAnHourAndHoursFromOne) {
  // Seconds are rounded before the form is chosen: 3599.49 becomes 3599 and stays 59:59, while
  // 3599.5 becomes 3600 and moves to 1:00:00. Negative input counts as zero. Minutes are padded to
  // two digits once there are hours, so 3725 is 1:02:05.
  const std::pair<double, const char*> cases[] = {
      {-3, "0:00"}, {0.49, "0:00"}, {0.5, "0:01"}, {9, "0:09"}, {247, "4:07"}, {95.4, "1:35"},
      {3599.49, "59:59"}, {3599.5, "1:00:00"}, {3725, "1:02:05"}, {36000, "10:00:00"}};
  for (auto [seconds, text] : cases) EXPECT_EQ(format_clip_duration(seconds), text) << seconds;
  // Frames are numbered from 1, and 2.5 giving 0:03 shows that halves go up, not to the nearest
  // even second.
  EXPECT_EQ(format_frame_times({2.5, 3725}), (std::vector<std::string>{"frame 1 at 0:03", "frame 2 at 1:02:05"}));
}

TEST_F(TagImage, AnswersAreCleanedIntoWhatThePageReceives) {
  const json timed = {{"frameTimes", {15.9, 47.7, 79.5}}, {"durationSec", 95.4}};
  struct Case {
    const char* what;
    bool with_times;
    json reply;
    std::string page;  // the answer as the page receives it, key order included
    bool usage = false;
  };
  // Repeated keywords are found after trimming, no-break space included, and without regard to
  // case; the first spelling stays. CR and LF turn into one blank each, hence the two blanks in
  // "cr  lf". A headline is trimmed before its stops are cut, so "Lions at dusk ..." keeps the
  // blank before them. Shots are clamped to 0 and 95.4, dropped when reversed, past the end,
  // without text or without numeric times, then sorted by start; the two at 20.5 keep the order of
  // the answer.
  const Case cases[] = {
      {"one keyword in three spellings", false,
       {{"keywords", {"Lion", "lion", " lion ", "LION\u00a0", "lioness"}}, {"caption", " A lion. "}, {"headline", "Lion"}},
       R"({"ok":{"keywords":["Lion","lioness"],"caption":"A lion.","headline":"Lion"}})"},
      {"a keyword with a line break, blanks and empty ones", false,
       {{"keywords", {"dry\nseason", "", "  ", nullptr, "cr\r\nlf"}}, {"caption", "two\nlines"}, {"headline", " Dusk "}},
       R"({"ok":{"keywords":["dry season","cr  lf"],"caption":"two lines","headline":"Dusk"}})"},
      {"one comma-joined string", false, {{"keywords", "lion, savanna, dusk"}},
       R"({"ok":{"keywords":["lion, savanna, dusk"],"caption":"","headline":""}})"},
      {"numbers where texts belong", false, {{"keywords", 42}, {"caption", 3.5}, {"headline", true}},
       R"({"ok":{"keywords":["42"],"caption":"3.5","headline":"true"}})"},
      {"keywords of mixed kinds", false, {{"keywords", {7, "seven", {{"a", 1}}}}},
       R"({"ok":{"keywords":["7","seven","{\"a\":1}"],"caption":"","headline":""}})"},
      {"a headline ending in stops", false, {{"caption", "Ends here..."}, {"headline", "Lions at dusk ..."}},
       R"({"ok":{"keywords":[],"caption":"Ends here...","headline":"Lions at dusk "}})"},
      {"not an object at all", false, json::array({1, 2}), R"({"ok":{"keywords":[],"caption":"","headline":""}})"},
      {"shots without frame times are left out", false, {{"shots", {{{"start", 0}, {"end", 5}, {"shot", "wide"}}}}},
       R"({"ok":{"keywords":[],"caption":"","headline":""}})"},
      {"usage when the answer has it", false, {{"keywords", {"a"}}},
       R"({"ok":{"keywords":["a"],"caption":"","headline":"","usage":{"promptTokens":1290,"candidatesTokens":61,"totalTokens":1351}}})",
       true},
      {"shots clamped, dropped and sorted", true,
       {{"shots",
         {{{"start", 60}, {"end", 200}, {"shot", "close-up of hands kneading dough."}},
          {{"start", -4}, {"end", 20.5}, {"shot", " wide of the kitchen "}},
          {{"start", 30}, {"end", 25}, {"shot", "reversed"}},
          {{"start", "40"}, {"end", 50}, {"shot", "string start"}},
          {{"start", 40}, {"end", 50}, {"shot", " ... "}},
          {{"start", 20.5}, {"end", 60}, {"shot", "cutaway: oven\ndoor"}},
          {{"start", 20.5}, {"end", 40}, {"shot", "same start, later in the answer"}},
          {{"start", 96}, {"end", 99}, {"shot", "after the end"}},
          {{"start", 10}, {"end", 12}},
          {{"start", 1}, {"end", 2}, {"shot", 5}},
          "not an object"}}},
       R"({"ok":{"keywords":[],"caption":"","headline":"","shots":[{"start":0.0,"end":20.5,"text":"wide of the kitchen"},)"
       R"({"start":1.0,"end":2.0,"text":"5"},{"start":20.5,"end":60.0,"text":"cutaway: oven door"},)"
       R"({"start":20.5,"end":40.0,"text":"same start, later in the answer"},)"
       R"({"start":60.0,"end":95.4,"text":"close-up of hands kneading dough"}]}})"},
      {"shots that are no list", true, {{"shots", "wide"}},
       R"({"ok":{"keywords":[],"caption":"","headline":"","shots":[]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.push({.status = 200, .body = reply_answer(c.reply, c.usage)});
    // The same three frames are sent either way; the times alone decide whether shots in the reply
    // reach the page.
    EXPECT_EQ(host.call_text("tag_image", frame_args(c.with_times ? timed : json::object())), c.page);
  }
}

TEST_F(TagImage, EachCheckSpeaksInItsTurn) {
  auto call = [&](json args) { return host.call("tag_image", std::move(args)); };
  // The first path is a full one, so the message proves that later entries are checked as well.
  json relative = frame_args({{"previews", {frames[0], "frame-2.jpg"}}});
  // No previews and no times agree in number, so a matching count must not let the empty list
  // through.
  json empty = frame_args({{"previews", json::array()}, {"frameTimes", json::array()}, {"durationSec", 3}});
  json missing = frame_args({{"previews", {frames[0], (dir.path() / "gone.jpg").string()}}});

  // With the key gone, the order shows: a relative path is reported before the key, while an empty
  // list and an unreadable file are reported after it. Saving the key again lets those last two
  // speak.
  ASSERT_TRUE(store->remove(kGeminiKeyService, kGeminiKeyAccount));
  EXPECT_EQ(call(relative).error(), "Not a full file path: frame-2.jpg");
  EXPECT_EQ(call(empty).error(), "No Gemini key is saved. Add one in Gemini key settings.");
  EXPECT_EQ(call(missing).error(), "No Gemini key is saved. Add one in Gemini key settings.");
  ASSERT_TRUE(store_api_key(*store, "AIza-tag-key", ""));
  EXPECT_EQ(call(empty).error(), "No preview to send.");
  EXPECT_EQ(call(missing).error(), "Couldn't read preview: No such file or directory (os error 2)");
  // A directory exists and has a full path, so it passes the path check and fails at reading with
  // its own system error, 21.
  EXPECT_EQ(call(frame_args({{"previews", {dir.path().string()}}})).error(), "Couldn't read preview: Is a directory (os error 21)");
  // All the refusals so far happened before anything was sent.
  EXPECT_TRUE(fake.requests().empty());

  fake.push({.status = 200, .body = R"({"candidates":[{"finishReason":"SAFETY"}]})"});
  EXPECT_EQ(call(frame_args()).error(), "Gemini sent no text back (the image may have been blocked).");
  fake.push({.status = 200, .body = R"({"candidates":[{"content":{"parts":[{"text":"lion, dusk"}]}}]})"});
  EXPECT_EQ(call(frame_args()).error(), "Unreadable reply from Gemini: expected value at line 1 column 1");
  // The sentence quotes the message field of Gemini's error, not the whole body.
  fake.push({.status = 400, .body = R"({"error":{"message":"Image too large."}})"});
  EXPECT_EQ(call(frame_args()).error(), "Gemini returned 400 Bad Request: Image too large.");
  // The model name becomes part of the request path, so one with a slash is refused before
  // sending. The count below stays at the three requests that were given answers.
  EXPECT_EQ(call(frame_args({{"model", "../files"}})).error(), "Not a Gemini model name: ../files");
  EXPECT_EQ(fake.requests().size(), 3u);
}

// An answer nested deeper than the strict reader takes, in the body or in the JSON inside its
// text, is refused with the reader's words instead of being copied or written out level by
// level until the stack runs out; 128 levels are an answer like any other.
TEST_F(TagImage, AnswersNestedTooDeepAreRefusedWithTheReadersWords) {
  auto arrays = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The text goes between the quotes as it is, so callers escape their own quotes. Whatever is
  // passed as more lands at the top level of the body, after the candidates.
  auto body_with_text = [](const std::string& text, const std::string& more = "") {
    return R"({"candidates":[{"content":{"parts":[{"text":")" + text + R"("}]}}])" + more + "}";
  };
  // The object around keywords is level 1, so the 128th bracket is level 129. The 12 characters of
  // {"keywords": stand before the brackets, which puts it at column 12 + 128 = 140. In the last
  // case 81 characters come first, giving 209, and the sentence has no "Unreadable reply" in front
  // because the body itself failed. At 128 levels the object and the list take two, and the other
  // 126 become one keyword, written out as text.
  const struct {
    const char* what;
    std::string body;
    std::string page;
  } cases[] = {
      {"keywords seventy thousand deep", body_with_text(R"({\"keywords\":)" + arrays(70'000) + "}"),
       R"({"error":"Unreadable reply from Gemini: recursion limit exceeded at line 1 column 140"})"},
      {"keywords 129 levels in all", body_with_text(R"({\"keywords\":)" + arrays(128) + "}"),
       R"({"error":"Unreadable reply from Gemini: recursion limit exceeded at line 1 column 140"})"},
      {"keywords 128 levels in all", body_with_text(R"({\"keywords\":[)" + arrays(126) + "]}"),
       R"({"ok":{"keywords":[")" + arrays(126) + R"("],"caption":"","headline":""}})"},
      {"a body seventy thousand deep", body_with_text(R"({\"keywords\":[\"lion\"]})", R"(,"x":)" + arrays(70'000)),
       R"({"error":"recursion limit exceeded at line 1 column 209"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.push({.status = 200, .body = c.body});
    EXPECT_EQ(host.call_text("tag_image", frame_args()), c.page);
  }
}

}  // namespace
}  // namespace mk
