// Bundles and inbox folders through the commands: what is unpacked, what is skipped, every
// failure's sentence, the marker, and never a temporary folder left behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>

#include "crew/bundles.h"
#include "crew/shoot_keys.h"
#include "member_folder.h"
#include "platform/credentials.h"
#include "support/test_host.h"

namespace fs = std::filesystem;
using mk::test::FieldPhone;
using mk::test::read_file;
using mk::test::write_file;
using nlohmann::json;

namespace {

// Points TMPDIR at an empty folder inside the test's own directory, so anything the commands
// forget there is found by the destructor and reported as a failure of the test that left it.
class Bundles : public ::testing::Test {
 protected:
  Bundles() : phone(dir / "phone") {
    // The test keeps its own pointer to the store that the host uses, so a key stored through it
    // is seen by the commands.
    store = std::make_shared<mk::MemoryCredentialStore>();
    host.services().credentials = store;
    host.services().folders.support = dir.path() / "support";
    fs::create_directories(tmp);
    // Copied into a string because setenv may invalidate the pointer getenv returned. The optional
    // tells an unset variable from an empty one, so the destructor can restore either state.
    saved_tmp = getenv("TMPDIR") ? std::optional<std::string>(getenv("TMPDIR")) : std::nullopt;
    setenv("TMPDIR", tmp.c_str(), 1);
    phone.hello();
  }
  ~Bundles() override {
    // Every bundle, taken or failed, cleans up after itself.
    for (auto& e : fs::directory_iterator(tmp)) ADD_FAILURE() << "left behind: " << e.path();
    if (saved_tmp) setenv("TMPDIR", saved_tmp->c_str(), 1);
    else unsetenv("TMPDIR");
  }
  fs::path copy() const { return dir.path() / "support" / "field-shoots" / "s1" / "m1"; }

  // A bundle of the phone's hello.json and index.json and the given entries.
  fs::path bundle(const std::string& name, json entries, bool with_phone_files = true) {
    // The phone's files go after the caller's entries, and index.json only if the phone has
    // written one. Passing false gives a bundle without hello.json.
    if (with_phone_files) {
      entries.push_back({{"name", "hello.json"}, {"file", (phone.folder() / "hello.json").string()}});
      if (fs::exists(phone.folder() / "index.json"))
        entries.push_back({{"name", "index.json"}, {"file", (phone.folder() / "index.json").string()}});
    }
    write_file(dir / "spec.json", entries.dump());
    const fs::path out = inbox / name;
    fs::create_directories(inbox);
    // EXPECT, not ASSERT: the ASSERT macros return without a value and don't compile in a function
    // that returns a path.
    EXPECT_EQ(mk::test::field_phone({"bundle", out.string(), (dir / "spec.json").string()}).first, 0);
    return out;
  }
  mk::Result<json> add(const fs::path& file, json shoot = nullptr) {
    return host.call("shoot_bundle_add", {{"path", file.string()}, {"shootId", shoot}});
  }
  // Turns success into the word receipt, so one string comparison covers both outcomes and a
  // failure prints the actual sentence.
  std::string error_of(const fs::path& file) {
    auto r = add(file);
    return r ? "receipt" : r.error();
  }

  // Members are initialised in this order, and tmp, inbox and phone are built from dir, so dir has
  // to stay first. It is also destroyed last, after everything that uses the folder.
  mk::test::TempDir dir;
  fs::path tmp = dir / "tmp";
  fs::path inbox = dir / "inbox";
  std::optional<std::string> saved_tmp;
  FieldPhone phone;
  std::shared_ptr<mk::MemoryCredentialStore> store;
  mk::test::TestHost host;
};

TEST_F(Bundles, TakesTheMembersFilesAndSkipsEveryEntryThePhoneRuleRefuses) {
  const mk::ShootKeyBytes key{7, 7, 7};
  // The key must be in the store before the bundle is added: the day file travels sealed, as .enc,
  // and is expected in the clear in the member's copy.
  ASSERT_TRUE(mk::store_shoot_key({*store, std::nullopt}, "s1", mk::ShootKey{3, key}));
  phone.deliver({{"Days/2024-06-01.gpx", "<gpx>sealed</gpx>", true}, {"Photos/a.jpg", "jpeg"}}, 1, &key);
  // The first three entries are usable. The others must be passed over without failing the bundle
  // or appearing in refused: ../x and /x would land outside the member's folder, and the link
  // would bring in a file of this computer.
  json extra = json::array({
      {{"name", "Days/2024-06-01.gpx.enc"}, {"file", (phone.folder() / "Days/2024-06-01.gpx.enc").string()}},
      {{"name", "Photos/a.jpg"}, {"text", "not this one"}},
      {{"name", "Photos/a.jpg"}, {"text", "jpeg"}},  // a repeated name: the later one stands
      {{"name", "bundle.json"}, {"text", "{}"}},
      {{"name", "../x"}, {"text", "x"}},
      {{"name", "/x"}, {"text", "x"}},
      {{"name", "Photos\\b.jpg"}, {"text", "x"}},
      {{"name", "Other/x"}, {"text", "x"}},
      {{"name", "Photos/sub/"}, {"dir", true}},
      {{"name", "Photos/link.jpg"}, {"link", "/etc/passwd"}},
  });
  auto r = add(bundle("a.mksync", extra), "s1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["held"], json({"Days/2024-06-01.gpx", "Photos/a.jpg"}));
  EXPECT_EQ((*r)["refused"], json::array());
  // The first 40 characters of the raw text, enough to pin the key order that parsing would lose.
  // The same bundle is taken a second time here without an error.
  EXPECT_EQ(host.call_text("shoot_bundle_add", {{"path", (inbox / "a.mksync").string()}, {"shootId", "s1"}}).substr(0, 40),
            R"({"ok":{"shootId":"s1","memberId":"m1","n)");
  EXPECT_EQ(read_file(copy() / "Days/2024-06-01.gpx"), "<gpx>sealed</gpx>");
  EXPECT_FALSE(fs::exists(copy() / "Photos/b.jpg"));
  EXPECT_FALSE(fs::exists(copy() / "Photos/link.jpg"));
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_FALSE(fs::exists(dir.path() / "support" / "x"));

  // Named for another shoot, the same bundle writes nothing there or here.
  auto other = add(inbox / "a.mksync", "s2");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "hello.json is for another shoot (s1).");
  // Null and an empty string both mean that no particular shoot is asked for, so the bundle's own
  // shoot is accepted.
  for (json none : {json(nullptr), json("")}) EXPECT_TRUE(add(inbox / "a.mksync", none)) << none;
  EXPECT_EQ(host.call("shoot_bundle_add", {{"path", "relative.mksync"}}).error(), "Not a full file path: relative.mksync");
}

TEST_F(Bundles, EveryBrokenBundleHasItsSentence) {
  write_file(inbox / "text.mksync", "just some text, no zip at all");
  EXPECT_EQ(error_of(inbox / "text.mksync"), "That isn't a Mavikord bundle (.mksync).");
  EXPECT_EQ(error_of(inbox / "missing.mksync").substr(0, 27), "Couldn't open the bundle: N");
  const auto good = bundle("good.mksync", json::array({{{"name", "Photos/a.jpg"}, {"zeros", 100000}}}));
  const std::string bytes = read_file(good);
  // A zip keeps its directory at the end, so the first half alone can't be recognised as one and
  // gets the same sentence as plain text.
  write_file(inbox / "cut.mksync", bytes.substr(0, bytes.size() / 2));
  EXPECT_EQ(error_of(inbox / "cut.mksync"), "That isn't a Mavikord bundle (.mksync).");
  // A damaged body behind an intact directory.
  std::string flipped = bytes;
  // The archive has to be longer than 200 bytes, since the index isn't checked, and the damage has
  // to stay in front of the directory at its end. Otherwise the file would fail as no bundle at
  // all.
  for (std::size_t i = 60; i < 200; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5a);
  write_file(inbox / "flipped.mksync", flipped);
  EXPECT_EQ(error_of(inbox / "flipped.mksync").substr(0, 29), "The bundle couldn't be read: ");

  EXPECT_EQ(error_of(bundle("nohello.mksync", json::array({{{"name", "Photos/a.jpg"}, {"text", "a"}}}), false)),
            "No hello.json: this folder hasn't been connected by a phone.");

  write_file(dir / "pw/Photos/a.jpg", "secret");
  const fs::path pw = inbox / "pw.mksync";
  ASSERT_EQ(mk::test::shell("cd " + mk::test::shell_quoted((dir / "pw").string()) + " && zip -q -P pass " +
                            mk::test::shell_quoted(pw.string()) + " Photos/a.jpg").first, 0);
  EXPECT_EQ(error_of(pw).substr(0, 29), "The bundle couldn't be read: ");

  // Declared sizes: exactly 200 MiB is no fault of the bundle's; one byte more is.
  EXPECT_EQ(error_of(bundle("max.mksync", json::array({{{"name", "Photos/max.bin"}, {"zeros", 209715200}}}))),
            "receipt");
  EXPECT_EQ(error_of(bundle("over.mksync", json::array({{{"name", "Photos/over.bin"}, {"zeros", 209715201}}}))),
            "The bundle is too big.");
  // Small declared sizes that inflate far past them stop at once, before the disk fills.
  json liars = json::array();
  // Each entry claims 1 byte and inflates to 199 MiB, so the declared total is tiny and a check of
  // declared sizes passes. Only watching the bytes that come out can stop these.
  for (int i = 0; i < 5; ++i)
    liars.push_back({{"name", "Photos/l" + std::to_string(i)}, {"zeros", 199 << 20}, {"declare", 1}});
  // Files may grow to 64 MiB here: a copy that trusted the inflation would hit that long before
  // the entry's end.
  const auto liars_file = bundle("liars.mksync", liars);
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  // Only the soft limit is lowered, because an unprivileged process can raise it back up to the
  // hard one. The bundle is built before this, as child processes inherit the limit.
  small.rlim_cur = 64u << 20;
  // Writing past the limit raises SIGXFSZ, which ends the process by default; ignored, the write
  // fails with an error instead. So the signal is ignored before the limit is set and restored
  // after the limit is lifted.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  const std::string liar = error_of(liars_file);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(liar == "The bundle is too big." || liar.starts_with("The bundle couldn't be read: ")) << liar;
  // Honest entries whose declared total passes 800 MiB.
  json honest = json::array();
  // Each entry is under the 200 MiB limit for one file, so only the total can refuse them: 5 × 190
  // = 950 MiB, while four would make 760 and pass.
  for (int i = 0; i < 5; ++i) honest.push_back({{"name", "Photos/h" + std::to_string(i)}, {"zeros", 190 << 20}});
  EXPECT_EQ(error_of(bundle("five.mksync", honest)), "The bundle is too big.");
}

TEST_F(Bundles, AnInboxTakesEachBundleOnceAtItsSizeAndRetriesFailures) {
  auto scan = [&] { return host.call("shoot_inbox_scan", {{"folder", inbox.string()}}); };
  fs::create_directories(inbox);
  EXPECT_EQ(*scan(), json::array());
  EXPECT_EQ(read_file(inbox / ".mavikord-taken.json"), "{}");

  phone.deliver({{"Photos/a.jpg", "a"}});
  bundle("b.mksync", json::array({{{"name", "Photos/a.jpg"}, {"text", "a"}}}));
  write_file(inbox / "a.mksync", "broken");
  // The ending is matched with its case, and a bare .mksync has no name in front of it, so neither
  // file gets a row or a marker entry.
  write_file(inbox / "X.MKSYNC", "never looked at");
  write_file(inbox / ".mksync", "never looked at");
  auto first = scan();
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 2u);
  // The broken bundle comes first although it was written last: rows follow the file names. A
  // failed row still has all its fields, with empty values and the reason in refused.
  EXPECT_EQ((*first)[0].dump(), R"({"copied":0,"days":[],"device":"","deviceId":"","deviceKey":"","held":[],"heldFiles":[],)"
                                R"("memberId":"","name":"","refused":["a.mksync: That isn't a Mavikord bundle (.mksync)."],)"
                                R"("shootId":"","unchanged":0})");
  EXPECT_EQ((*first)[1]["held"], json({"Photos/a.jpg"}));
  const auto size = fs::file_size(inbox / "b.mksync");
  // Only the bundle that was taken is recorded. The broken one stays out of the marker, which is
  // what makes the next scan try it again.
  EXPECT_EQ(read_file(inbox / ".mavikord-taken.json"), R"({"b.mksync":)" + std::to_string(size) + "}");

  auto second = scan();
  ASSERT_EQ(second->size(), 1u);  // only the broken one, tried again
  EXPECT_EQ((*second)[0]["refused"][0], "a.mksync: That isn't a Mavikord bundle (.mksync).");

  // Another bundle under the same name is taken again; a marker that isn't a map of sizes is none.
  phone.deliver({{"Photos/a.jpg", "a"}, {"Photos/c.jpg", "c"}}, 2);
  bundle("b.mksync", json::array({{{"name", "Photos/a.jpg"}, {"text", "a"}}, {{"name", "Photos/c.jpg"}, {"text", "c"}}}));
  fs::remove(inbox / "a.mksync");
  auto third = scan();
  ASSERT_EQ(third->size(), 1u);
  // The copy already holds a.jpg with the same content, so only c.jpg counts as copied.
  EXPECT_EQ((*third)[0]["copied"], 1);
  const std::string now = std::to_string(fs::file_size(inbox / "b.mksync"));
  // An array, a size written as a fraction, text after the object and a negative size for some
  // other file. Each voids the whole marker, so b.mksync is taken again even where its own entry
  // is right.
  for (const std::string& marker : {std::string("[]"), R"({"b.mksync":)" + now + ".0}", R"({"b.mksync":)" + now + "} x",
                                    R"({"b.mksync":)" + now + R"(,"z.mksync":-1})"}) {
    write_file(inbox / ".mavikord-taken.json", marker);
    EXPECT_EQ(scan()->size(), 1u) << marker;
  }
  // Trailing white space is allowed, and an entry for a file that isn't in the folder does no
  // harm: it is kept, and the marker is rewritten with its names sorted.
  write_file(inbox / ".mavikord-taken.json", R"({"gone.mksync":3,"b.mksync":)" + std::to_string(fs::file_size(inbox / "b.mksync")) + "}  \n");
  EXPECT_EQ(scan()->size(), 0u);
  EXPECT_EQ(read_file(inbox / ".mavikord-taken.json"), R"({"b.mksync":)" + std::to_string(fs::file_size(inbox / "b.mksync")) + R"(,"gone.mksync":3})");
  EXPECT_EQ(host.call("shoot_inbox_scan", {{"folder", (dir / "nowhere").string()}}).error(), "Couldn't read that folder.");
}

}  // namespace
