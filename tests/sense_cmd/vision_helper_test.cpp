// The vision helper's client against a scripted double: each answer form the helper may give,
// what every failure becomes, the merge of a job's labels, and the bounds on how many helpers
// run and how long one may take.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sense_cmd/vision_helper.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The double installed as the resource folder's vision helper, for one test.
class VisionDouble {
 public:
  // The double gets a temporary folder of its own, so its log and answers start out empty.
  // MAVIKORD_RESOURCE_DIR belongs to the whole process: calls that aren't given a helper path find
  // the double through it, so two doubles alive at once would redirect each other's calls.
  VisionDouble() : res_(dir_ / "resources") {
    fs::create_directories(res_ / "vision");
    fs::copy_file(fs::path(MAVIKORD_SOURCE_DIR) / "tests/fakes/vision_double", helper());
    // Sets the mode to 0700 outright, so the copy can be run whatever mode the source file was
    // checked out with.
    fs::permissions(helper(), fs::perms::owner_all);
    ::setenv("MAVIKORD_RESOURCE_DIR", res_.c_str(), 1);
  }
  ~VisionDouble() { ::unsetenv("MAVIKORD_RESOURCE_DIR"); }
  fs::path helper() const { return res_ / "vision" / "mavikord-vision"; }
  // Replaces the whole table, so a later call drops the earlier answers. The temporary stream
  // closes at the end of the statement, which means the file is complete before the next helper
  // can start.
  void answers(const json& a) { std::ofstream(res_ / "vision" / "answers.json") << a.dump(); }
  // With no log file the stream fails to open and the list is empty. The tests that expect no
  // helper to have run rely on this.
  std::vector<std::string> log() const {
    std::ifstream in(res_ / "vision" / "log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // The argument lists of every start, in order.
  std::vector<json> starts() const {
    std::vector<json> out;
    for (const auto& l : log())
      if (l.starts_with("start ")) out.push_back(json::parse(l.substr(l.find('[', 0))));
    return out;
  }
  // The most helpers that ran at once.
  int most_at_once() const {
    // Each start counts +1 and any other line -1, and the highest running sum is the answer.
    // Starts at 1 and 2, an end at 3 and a start at 3 give 1, 2, 1, 2, so the result is 2.
    std::vector<std::pair<double, int>> edges;
    for (const auto& l : log()) {
      std::istringstream in(l);
      std::string kind;
      double t = 0;
      in >> kind >> t;
      edges.emplace_back(t, kind == "start" ? 1 : -1);
    }
    // Pairs sort by time and then by step, so at equal times -1 comes before +1 and a helper that
    // starts just as another ends isn't counted as overlapping it. It also makes the order of the
    // log lines irrelevant.
    std::sort(edges.begin(), edges.end());
    int now = 0, most = 0;
    for (auto& [t, d] : edges) most = std::max(most, now += d);
    return most;
  }

 private:
  // Must stay above res_: members are initialized in the order they are declared, and res_ is
  // built from this folder.
  test::TempDir dir_;
  fs::path res_;
};

// An answer that ends at once. Tests that need a slow helper write the object by hand with a
// "sleep" member in seconds.
json said(const std::string& out, int code = 0, const std::string& err = "") {
  return json{{"out", out}, {"code", code}, {"err", err}};
}

TEST(VisionHelper, ReadsEveryKeywordAnswerFormAndWordsEachFailure) {
  VisionDouble v;
  struct Case {
    const char* what;
    json answer;
    std::string labels;  // the labels as JSON, or the failure's beginning after "!"
  };
  // The exit code outranks the output: {"labels":[]} with exit 1 is still a failure. Its text is
  // the standard error without the leading blanks, the no-break space among them, or a fixed
  // sentence when there is none.
  const std::vector<Case> cases = {
      {"objects", said(R"({"labels":[{"label":"Dog","confidence":0.4,"extra":1}]})"), R"([{"label":"Dog","confidence":0.4}])"},
      {"pairs and integers", said(" \r\n{\"labels\":[[\"Cat\",1]]}\n\t"), R"([{"label":"Cat","confidence":1.0}])"},
      {"no labels", said(R"({"labels":[]})"), "[]"},
      {"a log line first", said("loading model\n{\"labels\":[]}"), "!The on-device keyword helper's answer couldn't be read: "},
      {"two values", said("{\"labels\":[]}\n{\"labels\":[]}"), "!The on-device keyword helper's answer couldn't be read: "},
      {"a duplicate member", said(R"({"labels":[],"labels":[]})"), "!duplicate field `labels`"},
      {"a duplicate member in an entry", said(R"({"labels":[{"label":"a","label":"b","confidence":1}]})"), "!duplicate field `label`"},
      {"no list", said("{}"), "!invalid type: null, expected a sequence"},
      {"an entry without confidence", said(R"({"labels":[{"label":"a"}]})"), "!missing field `confidence`"},
      {"exit 1 with standard error", said("{\"labels\":[]}", 1, "  \u00a0The model file is damaged.\n"), "!The model file is damaged."},
      {"exit 1 without standard error", said("", 1), "!The on-device keyword helper failed."},
  };
  for (const auto& c : cases) {
    v.answers({{"classify", {{"/p/a.jpg", c.answer}}}});
    auto got = vision_classify_request(v.helper(), "/p/a.jpg", 0.3);
    // An expected label list starts with a bracket, so the "!" can't be mistaken for one. Failures
    // are compared by their beginning because the parser's own details may follow.
    if (c.labels.starts_with("!")) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_TRUE(got.error().starts_with(c.labels.substr(1))) << c.what << ": " << got.error();
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    // ordered_json keeps members in the order they were written, so the comparison also pins
    // "label" before "confidence".
    nlohmann::ordered_json j = nlohmann::ordered_json::array();
    for (const auto& l : *got) j.push_back(l);
    // Parsing and dumping the expected text evens out spacing but keeps the number type: the
    // integer 1 in the helper's pair has to come back as 1.0.
    EXPECT_EQ(j.dump(), nlohmann::ordered_json::parse(c.labels).dump()) << c.what;
  }
  auto missing = vision_classify_request(v.helper().parent_path() / "absent", "/p/a.jpg", 0.3);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Couldn't start the on-device keyword helper: ")) << missing.error();
}

// 1e-7 must not reach the helper in exponent form, and 0.1 + 0.2 keeps all the digits needed to
// read back the same double.
TEST(VisionHelper, WritesTheLowestConfidenceInPlainNotation) {
  for (auto [min, text] : std::vector<std::pair<double, std::string>>{
           {0.3, "0.3"}, {0.25, "0.25"}, {1, "1"}, {0, "0"}, {1e-7, "0.0000001"}, {0.1 + 0.2, "0.30000000000000004"}})
    EXPECT_EQ(lowest_confidence_text(min), text);
  VisionDouble v;
  v.answers({{"classify", {{"*", said(R"({"labels":[]})")}}}});
  ASSERT_TRUE(vision_classify_request(v.helper(), "/p/x y;z.jpg", 1e-7));
  // The path with a space and a semicolon arrives as one argument, so nothing on the way splits it
  // as a shell would.
  EXPECT_EQ(v.starts().at(0), (json{"classify", "/p/x y;z.jpg", "0.0000001"}));
}

TEST(VisionHelper, MergesAJobsLabelsAndRunsFourHelpersAtMost) {
  VisionDouble v;
  // With a minimum of 0.3, "low" at 0.29 goes and "edge" at exactly 0.3 stays. " Dog " is trimmed
  // and joins "Dog" at the higher 0.7, the blank label goes despite its 0.9, and the tie at 0.5 is
  // settled by name, "a" before "b".
  v.answers({{"classify",
              {{"/p/1.jpg", said(R"({"labels":[{"label":"Dog","confidence":0.4},{"label":"low","confidence":0.29}]})")},
               {"/p/2.jpg", said(R"({"labels":[{"label":" Dog ","confidence":0.7},{"label":"b","confidence":0.5},)"
                                 R"({"label":"a","confidence":0.5},{"label":"edge","confidence":0.3},{"label":" ","confidence":0.9}]})")},
               {"/p/bad1.jpg", said("", 1, "first")},
               {"/p/bad2.jpg", said("", 1, "second")},
               {"*", {{"out", R"({"labels":[]})"}, {"sleep", 0.3}}}}}});
  // One readable picture is enough for a job to succeed. When all of them fail, the job carries
  // the last failure, "second", and a job without pictures is no failure.
  std::vector<VisionJob> jobs = {
      {"merge", {"/p/1.jpg", "/p/2.jpg"}},
      {"one good", {"/p/bad1.jpg", "/p/1.jpg"}},
      {"all bad", {"/p/bad1.jpg", "/p/bad2.jpg"}},
      {"", {}},
  };
  // Ten jobs that each sleep 0.3 s keep helpers alive long enough to overlap, which the two counts
  // of helpers at once depend on.
  for (int i = 0; i < 10; ++i) jobs.push_back({"slow" + std::to_string(i), {"/p/slow.jpg"}});
  auto results = run_keyword_helper_jobs(jobs, v.helper(), 0.3);
  ASSERT_EQ(results.size(), jobs.size());
  // Looks results up by path, so their order isn't tested here. The path must be among the jobs,
  // since the iterator is dereferenced unchecked.
  auto find = [&](const std::string& path) {
    return *std::find_if(results.begin(), results.end(), [&](const auto& r) { return r.path == path; });
  };
  nlohmann::ordered_json merged = find("merge");
  EXPECT_EQ(merged.dump(), R"({"path":"merge","labels":[{"label":"Dog","confidence":0.7},{"label":"a","confidence":0.5},)"
                           R"({"label":"b","confidence":0.5},{"label":"edge","confidence":0.3}]})");
  EXPECT_FALSE(find("one good").error);
  EXPECT_EQ(find("all bad").error.value_or(""), "second");
  EXPECT_TRUE(find("all bad").labels.empty());
  EXPECT_FALSE(find("").error);
  EXPECT_LE(v.most_at_once(), kKeywordHelperThreads);
  EXPECT_GE(v.most_at_once(), 2) << "the jobs ran one after another";
  EXPECT_TRUE(run_keyword_helper_jobs({}, v.helper(), 0.3).empty());
}

TEST(VisionHelper, ReadsFaceAnswersAndKeepsEachPicturesFailureToItself) {
  VisionDouble v;
  // The array form is read as x, y, w, h, print, clear. The object form leaves out the last two
  // and gets an empty print and clear = true.
  v.answers({{"faces",
              {{"/p/obj.jpg", said(R"({"faces":[{"x":0.1,"y":0.2,"w":0.3,"h":0.4}]})")},
               {"/p/arr.jpg", said(R"({"faces":[[0.1,0.2,0.3,0.4,[0.5,1],false]]})")},
               {"/p/silent.jpg", said("", 1)},
               {"/p/said.jpg", said("", 1, " no faces model \n")},
               {"/p/log.jpg", said("hello\n{\"faces\":[]}")},
               {"/p/dup.jpg", said(R"({"faces":[{"x":0.1,"x":0.1,"y":0.2,"w":0.3,"h":0.4}]})")}}}});
  auto got = run_vision_faces({"/p/obj.jpg", "/p/arr.jpg", "/p/silent.jpg", "/p/said.jpg", "/p/log.jpg", "/p/dup.jpg"}, v.helper());
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& r : got) j.push_back(r);
  // Results follow the order of the pictures. A silent exit 1 still writes "error":"", which tells
  // it apart from a picture without faces, and unreadable output gets one general sentence where
  // the keyword side passes on the parser's words.
  EXPECT_EQ(j.dump(),
            R"([{"image":"/p/obj.jpg","kind":"vision","faces":[{"x":0.1,"y":0.2,"w":0.3,"h":0.4,"print":[],"clear":true}]},)"
            R"({"image":"/p/arr.jpg","kind":"vision","faces":[{"x":0.1,"y":0.2,"w":0.3,"h":0.4,"print":[0.5,1.0],"clear":false}]},)"
            R"({"image":"/p/silent.jpg","kind":"vision","faces":[],"error":""},)"
            R"({"image":"/p/said.jpg","kind":"vision","faces":[],"error":"no faces model"},)"
            R"({"image":"/p/log.jpg","kind":"vision","faces":[],"error":"The helper's answer couldn't be read."},)"
            R"({"image":"/p/dup.jpg","kind":"vision","faces":[],"error":"The helper's answer couldn't be read."}])");
}

TEST(VisionHelper, AHangingHelperIsStoppedAtItsLimit) {
  VisionDouble v;
  v.answers({{"classify", {{"*", {{"out", "{}"}, {"sleep", 600}}}}},
             {"faces", {{"*", {{"out", "{}"}, {"sleep", 600}}}}},
             {"version", {{"*", {{"out", R"({"version":"1"})"}, {"sleep", 600}}}}}});
  // The limit's number appears in the sentences checked below, so changing it here means changing
  // them too.
  const VisionHelperLimits limits{.picture = 1s, .version = 1s};
  const auto t0 = std::chrono::steady_clock::now();
  auto labels = vision_classify_request(v.helper(), "/p/a.jpg", 0.3, limits);
  ASSERT_FALSE(labels);
  EXPECT_EQ(labels.error(), "The on-device keyword helper didn't answer within 1 seconds, so it was stopped.");
  auto faces = run_vision_faces({"/p/a.jpg"}, v.helper(), limits);
  EXPECT_EQ(faces.at(0).error.value_or(""), "The helper didn't answer within 1 seconds, so it was stopped.");
  EXPECT_FALSE(vision_helper_version(v.helper(), limits));
  // Three calls of about 1 s each fit easily, while a single helper left to finish its 600 s sleep
  // would not.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
}

// A picture that is no file is answered for itself and never handed to the helper, which would
// wait in a FIFO's open until its limit.
TEST(VisionHelper, APictureThatIsNoFileIsNeverHandedOn) {
  VisionDouble v;
  v.answers({{"classify", {{"*", {{"out", R"({"labels":[]})"}, {"sleep", 600}}}}},
             {"faces", {{"*", {{"out", R"({"faces":[]})"}, {"sleep", 600}}}}}});
  test::TempDir dir;
  const fs::path fifo = dir / "a.jpg";
  // Nothing ever opens the other end, so a plain open for reading would block.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = dir / "b.jpg";
  fs::create_directory(folder);
  // The limit is deliberately longer than the 10 s allowed below: waiting out even one helper
  // would fail the test, so a refusal can't come from a timeout.
  const VisionHelperLimits limits{.picture = 20s, .version = 1s};
  const auto t0 = std::chrono::steady_clock::now();
  const std::string fifo_refusal = "Couldn't read " + fifo.string() + ": it is not a regular file";
  const std::string folder_refusal = "This is a folder, not a file.";
  auto faces = run_vision_faces({fifo.string(), folder.string()}, v.helper(), limits);
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0].error.value_or(""), fifo_refusal);
  EXPECT_EQ(faces[1].error.value_or(""), folder_refusal);
  auto jobs = run_keyword_helper_jobs({{"f", {fifo.string()}}, {"d", {folder.string()}}}, v.helper(), 0.3, limits);
  ASSERT_EQ(jobs.size(), 2u);
  for (const auto& job : jobs) EXPECT_EQ(job.error.value_or(""), job.path == "f" ? fifo_refusal : folder_refusal);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_EQ(v.starts().size(), 0u) << "handed to the helper";
}

TEST(VisionHelper, VersionIsTheMembersTextWhateverTheExitCode) {
  VisionDouble v;
  // Output that is JSON but has no version gives an empty text, while output that can't be parsed
  // gives no value. The number 2 becomes the text "2".
  const std::vector<std::pair<json, std::optional<std::string>>> cases = {
      {said(R"({"version":"1.4"})"), "1.4"}, {said(R"({"version":2})"), "2"}, {said("{}"), ""},
      {said(R"({"version":"1.4"})", 1), "1.4"}, {said("v1.4"), std::nullopt}, {said(""), std::nullopt}};
  for (const auto& [answer, expected] : cases) {
    v.answers({{"version", {{"*", answer}}}});
    EXPECT_EQ(vision_helper_version(), expected) << answer.dump();
  }
  // The braces make a one-element array, matching a start whose only argument is "version".
  EXPECT_EQ(v.starts().back(), json{"version"});
}

// Through the commands: the path rule comes before anything else, a job's shape is checked
// by name, and with the helper alone the helper answers.
TEST(VisionCommands, CheckPathsFirstThenChooseTheHelperOrNothing) {
  test::TempHome home;
  test::TestHost host;
  ::unsetenv("MAVIKORD_RESOURCE_DIR");
  const json relative = {{"jobs", {{{"path", "/v.mov"}, {"images", {"/a.jpg", "b.jpg"}}}}}, {"min", 0.3}};
  // The first round has no helper and the second has the double. The same refusal in both shows
  // that the path check doesn't depend on finding a helper.
  for (int with_helper = 0; with_helper < 2; ++with_helper) {
    std::optional<VisionDouble> v;
    if (with_helper) v.emplace();
    auto refused = host.call("vision_classify", relative);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Not a full file path: b.jpg");
    auto faces = host.call("vision_faces", {{"images", {"/a.jpg", "x\n.jpg"}}});
    ASSERT_FALSE(faces);
    EXPECT_EQ(faces.error(), "Not a full file path: x\n.jpg");
    if (v) {
      EXPECT_TRUE(v->starts().empty()) << "a helper ran before the paths were checked";
    }
  }
  // No pack and no helper.
  EXPECT_EQ(host.call("vision_classify", {{"jobs", json::array()}, {"min", 0.3}}).error(),
            "This copy of Mavikord has no on-device keyword helper.");
  EXPECT_EQ(host.call("vision_faces", {{"images", json::array()}}).error(), "This copy of Mavikord has no on-device helper.");
  // A missing helper is an error for the other two commands, but here the call succeeds with null.
  EXPECT_EQ(*host.call("vision_version"), nullptr);

  // No helper is installed at this point, yet the errors are about the job's shape, so the
  // arguments are read before a helper is looked for.
  for (const auto& [jobs, error] : std::vector<std::pair<json, std::string>>{
           {json::array({json{{"path", 1}, {"images", json::array()}}}), "invalid type: integer `1`, expected a string"},
           {json::array({json{{"images", json::array()}}}), "missing field `path`"},
           {json::array({7}), "expected struct VisionJob"}}) {
    auto r = host.call("vision_classify", {{"jobs", jobs}, {"min", 0.3}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(error), std::string::npos) << r.error();
  }

  VisionDouble v;
  v.answers({{"classify", {{"*", said(R"({"labels":[{"label":"dog","confidence":0.123456}]})")}}},
             {"version", {{"*", said(R"({"version":"2.0"})")}}}});
  // The job is given as a pair instead of an object. Its own path is relative and passes, because
  // the full-path rule covers the pictures and not the job's path.
  auto tagged = host.call_text("vision_classify",
                               {{"jobs", json::array({json::array({"rel/v.mov", json::array({"/a.jpg"})})})}, {"min", 0.1}, {"words", {"ignored"}}});
  // The confidence comes back with all six decimals, so the helper's values aren't rounded on this
  // route.
  EXPECT_EQ(tagged, R"({"ok":[{"path":"rel/v.mov","labels":[{"label":"dog","confidence":0.123456}]}]})");
  EXPECT_EQ(*host.call("vision_version"), "2.0");
}

}  // namespace
}  // namespace mk

namespace mk {
namespace {

// 0.0625 is exact in binary, so times 1000 it is a true tie at 62.5 and must become 0.063;
// rounding halves to even would give 0.062.
TEST(VisionRecords, RoundHalvesAwayAndWriteNonFiniteAsNull) {
  EXPECT_EQ(round_confidence(0.12345f), 0.123);
  EXPECT_EQ(round_confidence(0.9996f), 1.0);
  EXPECT_EQ(round_confidence(0.0625f), 0.063);
  EXPECT_EQ(round_confidence(0.5f), 0.5);
  // JSON has no form for NaN or infinity, so null takes their place, inside the print list as
  // well.
  nlohmann::ordered_json face = VisionFace{0.5, std::nan(""), INFINITY, 0.25, {1.0, -INFINITY}, false};
  EXPECT_EQ(face.dump(), R"({"x":0.5,"y":null,"w":null,"h":0.25,"print":[1.0,null],"clear":false})");
  // An error that is set but empty is still written; only an absent one leaves the member out.
  nlohmann::ordered_json result = ClassifyResult{"p", {{"a", std::nan("")}}, std::string("")};
  EXPECT_EQ(result.dump(), R"({"path":"p","labels":[{"label":"a","confidence":null}],"error":""})");
}

}  // namespace
}  // namespace mk

namespace mk {
namespace {

// The program's own helper has no models: the page sees keywords as unavailable, and a run
// says where the models come from.
TEST(VisionCommands, TheShippedStandInOffersNoKeywordsOrFaces) {
  const fs::path resources = fs::path(MAVIKORD_BINARY_DIR) / "src/main/resources";
  if (!fs::exists(resources / "vision/mavikord-vision")) GTEST_SKIP() << "no vision stand-in beside the tests: build it first";
  test::TempHome home;
  test::TestHost host;
  ::setenv("MAVIKORD_RESOURCE_DIR", resources.c_str(), 1);
  const std::string sentence =
      "This build's vision helper has no keyword or face models; download the on-device picture model in Settings.";
  EXPECT_EQ(*host.call("vision_version"), nullptr);
  // The call itself succeeds and the sentence sits in the job's own entry, so a caller has to look
  // at each entry and not just at the call's result.
  auto keywords = host.call("vision_classify", {{"jobs", {{{"path", "/v"}, {"images", {"/a.jpg"}}}}}, {"min", 0.3}});
  ASSERT_TRUE(keywords) << keywords.error();
  EXPECT_EQ((*keywords)[0]["error"], sentence);
  auto faces = host.call("vision_faces", {{"images", {"/a.jpg"}}});
  ASSERT_TRUE(faces) << faces.error();
  EXPECT_EQ((*faces)[0]["error"], sentence);
  ::unsetenv("MAVIKORD_RESOURCE_DIR");
}

}  // namespace
}  // namespace mk
