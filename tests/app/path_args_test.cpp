// Path arguments are checked by their type before any command body runs: every shape, for
// commands of several modules, refused with the one sentence and nothing done.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "app/commands.h"
#include "common/path_checks.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kSentence = "Not a full file path: ";

// The bad paths: relative, rooted nowhere, empty, full paths carrying a line break or NUL, and
// one longer than any path this computer can name (named in the sentence by its start only).
const std::vector<std::string> kBadPaths = {
    "relative/card", "card.txt", "", "./x", "~/x", "/a/b.txt\r", "/a/b\n.txt", "/a\r\n/b", std::string("/a/b\0.txt", 9),
    "/" + std::string(mk::kLongestPath, 'a'),
};

struct Shape {
  std::string command;
  std::function<json(const std::string& bad)> args;  // the bad path in its place, good ones around it
  bool empty_is_none = false;                         // an empty text means no path chosen
};

// One row per path argument of every built command, the bad path last where a good one comes
// first so that the check names the first offending path only.
std::vector<Shape> shapes(const fs::path& ok) {
  const std::string good = ok.string();
  return {
      {"read_text_file", [](auto& b) { return json{{"path", b}}; }},
      {"write_text_file", [](auto& b) { return json{{"path", b}, {"contents", "x"}}; }},
      {"file_exists", [](auto& b) { return json{{"path", b}}; }},
      {"read_logo", [](auto& b) { return json{{"path", b}}; }},
      {"open_report", [](auto& b) { return json{{"path", b}}; }},
      {"reveal_in_finder", [](auto& b) { return json{{"path", b}}; }},
      {"print_report", [](auto& b) { return json{{"path", b}}; }},
      {"folder_signature", [=](auto& b) { return json{{"targets", {good, b, "also-bad"}}}; }},
      {"offload_check_card", [](auto& b) { return json{{"path", b}}; }},
      {"offload_check_dests", [=](auto& b) { return json{{"source", good}, {"dests", {good, b}}, {"bytes", 1}, {"biggest", 1}}; }},
      {"offload_check_dests", [=](auto& b) { return json{{"source", b}, {"dests", {"also-bad"}}, {"bytes", 1}, {"biggest", 1}}; }, true},
      {"offload_check_dests", [=](auto& b) {
         return json{{"source", good}, {"dests", {good}}, {"bytes", 1}, {"biggest", 1}, {"sources", {good, b}}};
       }},
      {"offload_setup_check", [=](auto& b) { return json{{"sources", {b}}, {"dests", {"also-bad"}}}; }},
      {"offload_setup_check", [=](auto& b) { return json{{"sources", {good}}, {"dests", {good, b}}}; }},
      {"is_camera_card", [](auto& b) { return json{{"path", b}}; }},
      {"offload_find_cards", [](auto& b) { return json{{"path", b}}; }},
      {"offload_card_camera", [](auto& b) { return json{{"path", b}}; }},
      {"offload_protect", [](auto& b) { return json{{"path", b}}; }},
      {"offload_eject", [](auto& b) { return json{{"path", b}}; }},
  };
}

TEST(PathArguments, EveryBuiltCommandRefusesABadPathWithTheSentenceBeforeAnyWork) {
  mk::test::TempHome home;
  mk::test::TempDir work;
  // A relative path that got through would land here.
  const fs::path before = fs::current_path();
  fs::current_path(work.path());
  mk::test::TestHost host;
  for (const auto& shape : shapes(work.path())) {
    for (const auto& bad : kBadPaths) {
      auto r = host.call(shape.command, shape.args(bad));
      ASSERT_FALSE(r) << shape.command << " took [" << bad << "]";
      // No source chosen: the destinations are checked next.
      EXPECT_EQ(r.error(), kSentence + mk::shown_path(bad.empty() && shape.empty_is_none ? "also-bad" : bad)) << shape.command;
    }
  }
  fs::current_path(before);
  // Nothing was written, nothing opened, no report window, no offloads folder made.
  EXPECT_TRUE(fs::is_empty(work.path()));
  EXPECT_TRUE(host.shell().reports().empty());
  EXPECT_FALSE(fs::exists(home.path() / ".local/share/com.querbalt.mavikord/offloads"));
  // And a good path still goes through.
  EXPECT_EQ(*host.call("file_exists", {{"path", (work / "none").string()}}), json(false));
  EXPECT_EQ(*host.call("folder_signature", {{"targets", json::array()}}), (json{{"files", 0}, {"bytes", 0}, {"newest", 0}}));
}

// A record whose `path` must be full, as the metadata and develop commands will take them.
struct Item {
  std::string path;
  int rating = 0;
};
void from_json(const json& j, Item& i) {
  i.path = j.at("path").get<std::string>();
  i.rating = j.value("rating", 0);
}

// A shape of its own: every `path`, then every non-empty `to`.
struct Moves {
  using read_as = std::vector<std::pair<std::string, std::string>>;
  read_as items;
};
mk::Status check_full_paths(const Moves& m) {
  for (const auto& [from, to] : m.items) MK_TRY(mk::check_record_path(from));
  for (const auto& [from, to] : m.items)
    if (!to.empty()) MK_TRY(mk::check_record_path(to));
  return {};
}

TEST(PathArguments, RecordsAndTheirOwnShapes) {
  mk::test::TestHost host{mk::test::TestHost::NoCommands{}};
  std::atomic<int> ran = 0;
  host.table().bind("write_metadata_batch", [&](mk::FullPathRecords<Item> items) -> mk::Result<size_t> {
    ++ran;
    return items.items.size();
  });
  host.table().bind("extract_previews", [&](mk::FullPaths, mk::FullPath, std::optional<std::uint32_t>) -> mk::Status {
    ++ran;
    return {};
  });
  host.table().bind("untrash_files", [&](Moves) -> mk::Status {
    ++ran;
    return {};
  });
  for (const auto& bad : kBadPaths) {
    auto r = host.call("write_metadata_batch", {{"items", {{{"path", "/ok"}, {"rating", 3}}, {{"path", bad}}, {{"path", "x"}}}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kSentence + mk::shown_path(bad));
    // A list, then one path: the list first.
    auto list_then_one = host.call("extract_previews", {{"raws", {"/ok.nef", bad}}, {"outDir", "also-bad"}});
    EXPECT_EQ(list_then_one.error(), kSentence + mk::shown_path(bad));
    auto one_after_list = host.call("extract_previews", {{"raws", {"/ok.nef"}}, {"outDir", bad}});
    EXPECT_EQ(one_after_list.error(), kSentence + mk::shown_path(bad));
    // Every `path` before any `to`.
    auto moves = host.call("untrash_files", {{"items", json::array({json::array({"/a", "bin"}), json::array({"/b", ""}),
                                                                    json::array({bad, "/to"})})}});
    EXPECT_EQ(moves.error(), kSentence + mk::shown_path(bad));
  }
  EXPECT_EQ(ran, 0);
  // A type fault is reported before any path: the reader's text, not the path sentence.
  auto mistyped = host.call("extract_previews", {{"raws", {"rel"}}, {"outDir", "rel"}, {"maxPx", "big"}});
  EXPECT_EQ(mistyped.error(), "invalid args `maxPx` for command `extract_previews`: invalid type: string \"big\", expected u32");
  EXPECT_TRUE(host.call("untrash_files", {{"items", json::array({json::array({"/a", ""}), json::array({"/b", "/c"})})}}));
  EXPECT_EQ(host.call("untrash_files", {{"items", json::array({json::array({"/a", "bin/x"})})}}).error(), kSentence + "bin/x");
  EXPECT_EQ(*host.call("write_metadata_batch", {{"items", json::array()}}), json(0));
  EXPECT_EQ(ran, 2);
}

}  // namespace

// The folders a user names to a command (a card, drives, a job's folders, a previews folder)
// become viewable in the page once every path of the call passed its check, and before the
// body runs, whatever the body then makes of them; a call refused for any of its paths shows
// nothing. Paths that name files to read (a clip, a raw, pictures) are not shown.
TEST(PathArguments, FoldersTheUserNamesBecomeViewableOnceEveryPathPassed) {
  mk::test::TempHome home;
  mk::test::TempDir work;
  mk::test::TestHost host;
  std::vector<std::string> shown;
  host.services().chosen_folders.connect([&](const fs::path& p, const fs::path&) { shown.push_back(p.string()); });
  const std::string card = (work / "CARD").string(), a = (work / "A").string(), b = (work / "B").string();
  const std::string out = (work / "previews").string(), clip = (work / "clip.mov").string();
  const json start = {{"source", card}, {"dests", {a, b}}, {"rollPath", "R"}, {"fingerprint", ""},
                      {"algorithm", "xxh64"}, {"fullVerify", false}};
  struct Case {
    std::string command;
    json args;
    std::vector<std::string> shown;
  } cases[] = {
      {"offload_check_card", {{"path", card}}, {card}},
      {"offload_check_dests", {{"source", card}, {"dests", {a, b}}, {"bytes", 1}, {"biggest", 1}}, {card, a, b}},
      {"offload_check_dests", {{"source", ""}, {"dests", {a}}, {"bytes", 1}, {"biggest", 1}}, {a}},
      {"offload_setup_check", {{"sources", {card}}, {"dests", {a, b}}}, {card, a, b}},
      {"scan_videos", {{"targets", {a, b}}}, {a, b}},
      {"extract_frames",
       {{"clip", clip}, {"outDir", out}, {"durationSec", 1.0}, {"count", 1}, {"maxPx", 64}, {"boost", false}},
       {out}},
      {"scan_raws", {{"folders", {a}}, {"sidecars", false}}, {a}},
      {"extract_preview", {{"raw", clip}, {"outDir", out}, {"maxPx", 64}}, {out}},
      {"extract_previews", {{"raws", {clip}}, {"outDir", out}, {"maxPx", 64}}, {out}},
      {"offload_start", {{"args", start}}, {card, a, b}},
      {"offload_queue_add", {{"items", {{{"key", "k"}, {"label", "L"}, {"start", start}, {"resume", nullptr}, {"bytes", 1},
                                          {"wholeVolume", false}}}}}, {card, a, b}},
      {"folder_signature", {{"targets", {a}}}, {}},
      {"thumbnails", {{"paths", {clip}}, {"px", 64}}, {}},
      {"offload_check_card", {{"path", "relative"}}, {}},
      {"offload_check_dests", {{"source", card}, {"dests", {a, "relative"}}, {"bytes", 1}, {"biggest", 1}}, {}},
      {"offload_setup_check", {{"sources", {card}}, {"dests", {"relative"}}}, {}},
  };
  for (const Case& c : cases) {
    shown.clear();
    (void)host.call(c.command, c.args);
    EXPECT_EQ(shown, c.shown) << c.command << " " << c.args.dump();
  }
  host.services().chosen_folders.connect({});
}
