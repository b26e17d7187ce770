// The pull of a phone's files: what is fetched, in which form it is kept, what is removed, and
// that a failure part-way keeps what was already stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "fakes/fake_phone.h"
#include "phone/phone_client.h"
#include "phone/phone_pull.h"
#include "phone/phone_registry.h"
#include "phone/phone_texts.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using test::FakePhone;
using test::PhoneAnswer;
using test::read_file;
using test::write_file;

// Pulls files from a fake phone into a local folder and checks what is kept, removed, counted and
// reported. In the Pull fixture, put() writes on the phone's side, pull() runs one sync, and the
// cases compare the files in `dir`, the saved state and the result. The state is kept in `dir`
// between syncs, so a later pull in a case depends on the ones before it. The last two tests work
// without the fixture, on the capped stream reader and on a phone that doesn't answer.
const std::string kToken = "tok-0123456789abcdef";

class Pull : public ::testing::Test {
 protected:
  // Must stay above `shared` and `dir`: members are initialised in this order and both paths are
  // built from it.
  test::TempDir tmp;
  fs::path shared = tmp / "phone";
  fs::path dir = tmp / "field-phones" / "0123456789abcdef";
  FakePhone phone;
  HttpClient client = *phone_http_client();

  void SetUp() override {
    fs::create_directories(shared);
    phone.share(shared);
    phone.require_token(kToken);
  }
  void put(const std::string& rel, const std::string& bytes) {
    fs::create_directories((shared / rel).parent_path());
    write_file(shared / rel, bytes);
  }
  Result<PhoneSyncResult> pull() {
    return pull_phone_files(client, phone_base_url("127.0.0.1", static_cast<std::uint16_t>(phone.port())), kToken, dir);
  }
  // Counts requests for single files. The request for the list has no slash after `files`, so it
  // isn't counted.
  std::size_t fetches() const {
    std::size_t n = 0;
    for (const auto& line : phone.request_lines()) n += line.starts_with("GET /v1/files/");
    return n;
  }
};

TEST_F(Pull, KeepsSealedFilesSealedAndFollowsAFileThatChangesForm) {
  put("Days/2024-05-01.gpx", "<gpx/>");
  put("Photos/a.jpg", "MKE1");  // exactly the four bytes: sealed
  put("Photos/b.jpg", "MKE");   // three: plain
  // Bytes that differ by position: a piece lost, doubled or out of order across the large reads shows.
  std::string big(3 << 20, '\0');
  // The product alone repeats every 256 bytes; adding the number of the 64 KiB block shifts each
  // block by one. Byte 0 is 0 and byte 65536 is 1, so swapped neighbouring blocks don't compare
  // equal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 65536) & 0xff);
  put("Reports/big.txt", big);
  auto r = pull();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->copied, 4u);
  EXPECT_EQ(r->total, 4u);
  EXPECT_EQ(r->days, std::vector<std::string>{"2024-05-01"});
  EXPECT_EQ(r->folder, dir.string());
  EXPECT_EQ(read_file(dir / "Photos/a.jpg.enc"), "MKE1");
  EXPECT_FALSE(fs::exists(dir / "Photos/a.jpg"));
  EXPECT_EQ(read_file(dir / "Photos/b.jpg"), "MKE");
  EXPECT_EQ(read_file(dir / "Reports/big.txt").size(), 3u << 20);
  // Compared inside EXPECT_TRUE so that a mismatch doesn't make gtest print 3 MiB of bytes.
  EXPECT_TRUE(read_file(dir / "Reports/big.txt") == big);
  // Files arrive under a hidden `.part` name first, and none may be left once the pull is done.
  EXPECT_FALSE(fs::exists(dir / "Photos/.a.jpg.enc.part"));
  EXPECT_EQ(load_synced_state(dir).size(), 4u);
  // Every request carried the token.
  for (const auto& q : phone.requests()) EXPECT_EQ(q.headers.find("authorization")->second, "Bearer " + kToken) << q.path;

  // Unchanged: the list alone. A copy deleted by hand comes back.
  std::size_t before = phone.requests().size();
  ASSERT_TRUE(pull());
  EXPECT_EQ(phone.requests().size(), before + 1);
  // The saved state still lists this file as fetched, so the pull has to look at the disk as well
  // to notice that it's missing.
  fs::remove(dir / "Photos/b.jpg");
  ASSERT_EQ(pull()->copied, 1u);
  EXPECT_TRUE(fs::exists(dir / "Photos/b.jpg"));

  // The sealed file arrives plain and the plain one sealed: each other form goes.
  put("Photos/a.jpg", "plain now!");
  put("Photos/b.jpg", "MKE1 and more");
  // An hour ahead gives the listing a time that surely differs from the one saved at the last
  // sync, however fast the test runs.
  fs::last_write_time(shared / "Photos/a.jpg", fs::file_time_type::clock::now() + std::chrono::hours(1));
  fs::last_write_time(shared / "Photos/b.jpg", fs::file_time_type::clock::now() + std::chrono::hours(1));
  ASSERT_EQ(pull()->copied, 2u);
  EXPECT_EQ(read_file(dir / "Photos/a.jpg"), "plain now!");
  EXPECT_FALSE(fs::exists(dir / "Photos/a.jpg.enc"));
  EXPECT_EQ(read_file(dir / "Photos/b.jpg.enc"), "MKE1 and more");
  EXPECT_FALSE(fs::exists(dir / "Photos/b.jpg"));
}

TEST_F(Pull, RemovesWhatThePhoneDroppedButNeverPlacesOrRefusedPaths) {
  put("Days/2024-05-01.gpx", "a");
  put("Photos/gone.jpg", "MKE1sealed");
  put("Photos/hand.jpg", "b");
  put("Places/Acme.geojson", "{}");
  ASSERT_TRUE(pull());
  fs::remove(dir / "Photos/hand.jpg");  // already gone here: dropped, not counted
  write_file(dir / "Other/kept.txt", "mine");
  // The phone now lists none of the four files it had before, Places included.
  fs::remove_all(shared);
  fs::create_directories(shared / "Other");
  write_file(shared / "Other/kept.txt", "refused path");  // listed but not allowed: never touched
  auto r = pull();
  ASSERT_TRUE(r) << r.error();
  // The refused path still counts in `total`, which is the number of files listed, not of files
  // taken.
  EXPECT_EQ(r->total, 1u);
  EXPECT_EQ(r->copied, 0u);
  // The day file and the sealed photo. The photo deleted by hand isn't counted, and the Places
  // file stays both on disk and in the state.
  EXPECT_EQ(r->removed, 2u);
  EXPECT_TRUE(r->days.empty());
  EXPECT_FALSE(fs::exists(dir / "Photos/gone.jpg.enc"));
  EXPECT_TRUE(fs::exists(dir / "Places/Acme.geojson"));
  EXPECT_EQ(read_file(dir / "Other/kept.txt"), "mine");
  auto state = load_synced_state(dir);
  EXPECT_EQ(state.size(), 1u);
  EXPECT_TRUE(state.contains("Places/Acme.geojson"));
}

TEST_F(Pull, OneFilesRefusalIsAProblemTheListsIsNotPaired) {
  put("Days/2024-05-01.gpx", "a");
  put("Photos/missing.jpg", "b");
  put("Photos/locked.jpg", "c");
  put("Photos/huge.jpg", "d");
  put("Photos/liar.jpg", "e");
  put("Reports/z.txt", "f");
  // The cap is 200 * 1024 * 1024 = 209715200 bytes; the listed size is one more, with no need for
  // a real file that large.
  phone.share(shared, {{"Photos/huge.jpg", 209715201}});
  phone.answer("GET", "/v1/files/Photos/missing.jpg", {.status = 404, .body = "gone"});
  phone.answer("GET", "/v1/files/Photos/locked.jpg", {.status = 401, .body = R"({"error":"Locked by the app"})"});
  // Listed with its true small size, but the answer declares one byte over the cap, so the size
  // has to be checked again when the answer comes.
  phone.answer("GET", "/v1/files/Photos/liar.jpg", {.body = "", .declared_length = 209715201});
  auto r = pull();
  ASSERT_TRUE(r) << r.error();
  // The day file and Reports/z.txt, the second of which is listed along with four files that fail.
  EXPECT_EQ(r->copied, 2u);
  std::vector<std::string> problems = r->problems;
  // Sorted so that the comparison doesn't depend on the order in which the files were tried.
  std::ranges::sort(problems);
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "Couldn't fetch Photos/huge.jpg: it's over 200 MB, so it was left out.",
                          "Couldn't fetch Photos/liar.jpg: it's over 200 MB, so it was left out.",
                          "Couldn't fetch Photos/locked.jpg: Locked by the app",
                          "Couldn't fetch Photos/missing.jpg: the phone answered 404 Not Found.",
                      }));
  EXPECT_TRUE(fs::exists(dir / "Reports/z.txt"));
  // The listed size alone is enough to leave the file out, so it's never asked for.
  for (const auto& line : phone.request_lines()) EXPECT_NE(line, "GET /v1/files/Photos/huge.jpg");

  // The refused token is told by its kind; the sentence stays for people.
  for (int status : {401, 403}) {
    // A 401 for one file was only a problem in the list above; the same status for the list itself
    // ends the pull with an error.
    phone.answer("GET", "/v1/files", {.status = status});
    auto refused = pull();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::tokenRefused);
    EXPECT_EQ(refused.error(), fmt::format("Couldn't list the phone's files: the phone answered {}.",
                                                    status == 401 ? "401 Unauthorized" : "403 Forbidden"));
  }
  // An error text of nothing but spaces counts as none, so the sentence falls back to the status.
  phone.answer("GET", "/v1/files", {.status = 500, .body = R"({"error":"  "})"});
  EXPECT_EQ(pull().error().kind, Kind::other);
  EXPECT_EQ(pull().error(), "Couldn't list the phone's files: the phone answered 500 Internal Server Error.");
  // Valid JSON, but `files` is an object where a list is expected.
  phone.answer("GET", "/v1/files", {.body = R"({"files":{}})"});
  EXPECT_TRUE(pull().error().starts_with("The phone's file list couldn't be read: ")) << pull().error();
}

// Every listed file the pull leaves out is named: a name the path rule refuses, and a file the
// phone cut short. Nothing of the cut file is kept, the files after it arrive, and it is asked
// for again at the next sync.
TEST_F(Pull, EveryFileLeftOutIsNamedAndACutFileDoesntStopThePull) {
  put("Photos/a.jpg", "a");
  put("Photos/cut.jpg", "the whole file");
  put("Photos/z.jpg", "z");
  // The first name is 260 characters long after its folder. The second path is 7 + 394 = 401
  // characters in all, long enough for the message to shorten it.
  const std::string long_name = "Photos/" + std::string(256, 'n') + ".jpg";
  const std::string long_path = "Photos/" + std::string(394, 'p');
  const std::string listing = R"({"files":[)"
                              R"({"path":"Photos/a.jpg","size":1,"mtime":1},)"
                              R"({"path":"Photos/bad\u0001name.jpg","size":1,"mtime":1},)"
                              R"({"path":"Photos/cut.jpg","size":14,"mtime":1},)"
                              R"({"path":")" + long_name + R"(","size":1,"mtime":1},)"
                              R"({"path":")" + long_path + R"(","size":1,"mtime":1},)"
                              R"({"path":"Photos/z.jpg","size":1,"mtime":1}]})";
  phone.answer("GET", "/v1/files", {.body = listing});
  // Promises 100000 bytes, sends 5 and closes, which the pull must not take for a complete file.
  phone.answer("GET", "/v1/files/Photos/cut.jpg", {.body = "the w", .declared_length = 100000, .close_after_body = true});
  for (int sync = 0; sync < 2; ++sync) {
    SCOPED_TRACE(sync);
    const std::size_t fetched_before = fetches();
    auto r = pull();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->total, 6u);
    EXPECT_EQ(r->copied, sync == 0 ? 2u : 0u);
    // The first sync asks for a, cut and z; the second only for cut, since the other two are
    // unchanged. Refused names are never asked for.
    EXPECT_EQ(fetches() - fetched_before, sync == 0 ? 3u : 1u);
    const auto left_out = [](const std::string& name) {
      return "Couldn't fetch " + name + ": its name isn't one Mavikord takes, so it was left out.";
    };
    // The problems come in the order of the list, so they can be checked by index.
    ASSERT_EQ(r->problems.size(), 4u);
    EXPECT_EQ(r->problems[0], left_out("Photos/bad?name.jpg"));
    EXPECT_TRUE(r->problems[1].starts_with("Couldn't fetch Photos/cut.jpg: ")) << r->problems[1];
    EXPECT_TRUE(r->problems[1].ends_with("; it's asked for again at the next sync.")) << r->problems[1];
    EXPECT_EQ(r->problems[2], left_out(long_name));
    // A long path is shown by its first 300 characters and an ellipsis.
    EXPECT_EQ(r->problems[3], left_out(long_path.substr(0, 300) + "\u2026"));
    EXPECT_EQ(read_file(dir / "Photos/z.jpg"), "z");
    EXPECT_FALSE(fs::exists(dir / "Photos/cut.jpg"));
    EXPECT_FALSE(fs::exists(dir / "Photos/.cut.jpg.part"));
    // Staying out of the state is what makes the next sync ask for the file again.
    EXPECT_FALSE(load_synced_state(dir).contains("Photos/cut.jpg"));
  }
  phone.answer("GET", "/v1/files/Photos/cut.jpg", {.body = "the whole file"});
  auto whole = pull();
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->copied, 1u);
  EXPECT_EQ(read_file(dir / "Photos/cut.jpg"), "the whole file");
}

// A file this computer can't hold is that file's problem: the files after it still arrive, on
// this sync and every later one, and it arrives once what blocked it is gone.
TEST_F(Pull, AFileThatCantBeWrittenHereIsAProblemAndTheRestArrive) {
  struct Case {
    const char* name;
    std::string listed;                   // the file that can't be written
    // `block` puts something in the way under `dir` before the first sync, and `unblock` takes it
    // away after the second.
    std::function<void()> block, unblock;  // on this computer's side
    std::string problem_start;
    std::string problem_end;  // the phone's file named where the problem's start doesn't
  };
  // The temporary name the pull uses for this day file. A folder there, with something in it,
  // can't be opened as a file or simply replaced.
  const fs::path part = dir / "Days" / ".2024-05-03.gpx.part";
  const std::vector<Case> cases = {
      {"a folder where its temporary goes", "Days/2024-05-03.gpx",
       [&] { fs::create_directories(part / "x"); }, [&] { fs::remove_all(part); },
       "Couldn't write " + (dir / "Days/2024-05-03.gpx").string() + ": ", ""},
      {"a file where its folder goes", "Photos/sub/x.jpg",
       [&] { fs::create_directories(dir / "Photos"); write_file(dir / "Photos/sub", "in the way"); },
       [&] { fs::remove(dir / "Photos/sub"); }, "Couldn't make " + (dir / "Photos/sub").string() + ": ",
       ", so Photos/sub/x.jpg was left out."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(shared);
    // Also clears the saved state, so each case starts as a first sync. It must come before
    // block(), whose obstacle it would delete.
    fs::remove_all(dir);
    put("Days/2024-05-01.gpx", "a");
    put("Days/2024-05-02.gpx", "b");
    put(c.listed, "c");
    put("Reports/z.txt", "d");
    c.block();
    for (int sync = 0; sync < 2; ++sync) {
      auto r = pull();
      ASSERT_TRUE(r) << r.error();
      // The three other files arrive on the first sync and are unchanged on the second, while the
      // blocked one is tried and reported both times.
      EXPECT_EQ(r->copied, sync == 0 ? 3u : 0u);
      ASSERT_EQ(r->problems.size(), 1u);
      EXPECT_TRUE(r->problems[0].starts_with(c.problem_start)) << r->problems[0];
      // For the first case the end is empty and matches any text; its start already names the
      // file.
      EXPECT_TRUE(r->problems[0].ends_with(c.problem_end)) << r->problems[0];
      auto state = load_synced_state(dir);
      EXPECT_EQ(state.size(), 3u);
      EXPECT_FALSE(state.contains(c.listed));
      EXPECT_EQ(read_file(dir / "Reports/z.txt"), "d");
    }
    c.unblock();
    auto again = pull();
    ASSERT_TRUE(again) << again.error();
    // Only the file that was blocked is still to be fetched.
    EXPECT_EQ(again->copied, 1u);
    EXPECT_TRUE(again->problems.empty());
    EXPECT_EQ(read_file(dir / c.listed), "c");
  }
}

// A body without a length is counted as it arrives, so a phone can't stream past the cap.
TEST(PullStream, TheCapCountsBytesAsTheyArriveAndASinkFailureStops) {
  FakePhone phone;
  // Three pieces of 5 bytes, 15 in all, sent 5 ms apart.
  phone.info({.chunks = {"12345", "67890", "abcde"}, .chunk_every = std::chrono::milliseconds(5)});
  auto client = *phone_http_client();
  // Sends a new request each time, because a response body can be read only once.
  auto read = [&](std::uint64_t cap, const std::function<Status(std::string_view)>& sink) {
    auto answer = send_once_detailed(client, HttpRequest::get(phone_base_url("127.0.0.1", static_cast<std::uint16_t>(phone.port())) + "/v1/info"));
    EXPECT_TRUE(answer);
    return read_response_capped_to(*answer, cap, std::chrono::seconds(5), sink);
  };
  std::string got;
  auto keep = [&](std::string_view piece) -> Status {
    got.append(piece);
    return {};
  };
  // A body of exactly the cap is accepted; the limit is passed only at the byte after it.
  EXPECT_TRUE(read(15, keep));
  EXPECT_EQ(got, "1234567890abcde");
  got.clear();
  auto over = read(14, keep);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Kind::tooLarge);
  // The sink must never be given more than the cap, even though the reading fails in the end.
  EXPECT_LE(got.size(), 14u);
  auto refused = read(100, [](std::string_view) -> Status { return fail("disk full"); });
  ASSERT_FALSE(refused);
  // The sink's own message comes back in `sink_error`, so a caller can tell a full disk from a
  // broken connection.
  EXPECT_EQ(refused.error().sink_error, "disk full");
}

TEST(PullReach, NoPhoneIsCouldntReach) {
  test::TempDir tmp;
  std::uint16_t port = 0;
  {
    // Lives only to the end of this block. Its port is then one that was just in use and has no
    // listener any more.
    FakePhone closed;
    port = static_cast<std::uint16_t>(closed.port());
  }
  auto r = pull_phone_files(*phone_http_client(), phone_base_url("127.0.0.1", port), kToken, tmp / "p");
  EXPECT_EQ(r.error().kind, Kind::unreachable);
  EXPECT_EQ(r.error(), std::string("Couldn't reach the phone: ") + phone_text::kNobodyListening);
  // With a name given, the sentence says `Anna` where it otherwise says `the phone`.
  auto named = pull_phone_files(*phone_http_client(), phone_base_url("127.0.0.1", port), kToken, tmp / "p", "Anna");
  EXPECT_EQ(named.error(), std::string("Couldn't reach Anna: ") + phone_text::kNobodyListening);
  // The folder isn't made until the phone has answered, so a failed first sync leaves nothing
  // behind.
  EXPECT_FALSE(fs::exists(tmp / "p"));
}

}  // namespace
}  // namespace mk
