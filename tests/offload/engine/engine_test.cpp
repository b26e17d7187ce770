// Whole runs of the engine over real folders, with faults injected where a drive or the card
// would fail.
#include "offload/engine/run_offload.h"
#include "offload/engine/batch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "offload/journal.h"
#include "offload/mhl/mhl_xml.h"
#include "offload/paths.h"
#include "platform/process.h"
#include "engine_kit.h"
#include "support/silent_listener.h"
#include "schema_check.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::Rig;

std::map<std::string, std::string> mixed_card() {
  return {{"DCIM/100CANON/A&B <1>.CR3", test::bytes_of(200 * 1024 + 7, 1)},
          {"DCIM/100CANON/it's a blank.JPG", test::bytes_of(65536, 2)},
          {"Clips/Ünïcödé 日本.MOV", test::bytes_of(300 * 1024, 3)},
          {"empty.txt", ""},
          {"top.wav", test::bytes_of(1000, 4)}};
}

struct Ran {
  Result<Outcome> outcome;
  std::vector<EngineProgress> updates;
};

Ran run(const Io& io, const Rig& rig, const std::atomic<bool>& cancel,
        std::function<void(const EngineProgress&)> also = {}, EngineLimits limits = {}) {
  Ran r{fail("not run"), {}};
  ProgressFn fn = [&](const EngineProgress& p) {
    r.updates.push_back(p);
    if (also) also(p);
  };
  r.outcome = run_offload(io, rig.plan, rig.tuning, fn, cancel, limits);
  return r;
}

Ran run(const Io& io, const Rig& rig) {
  std::atomic<bool> cancel{false};
  return run(io, rig, cancel);
}

std::vector<Record> journal_of(const Rig& rig) { return read_journal(posix_io(), rig.plan.journal); }

// The first offload of a card, then a second offload (another id) of the same card into the
// same folders, which finds the copies there and adds generation 2 to each chain.
std::pair<Ran, Ran> offload_twice(const Rig& rig) {
  Ran first = run(posix_io(), rig);
  Rig again(mixed_card(), 0, "rig-2");
  again.plan.dests = rig.dests;
  again.dests = rig.dests;
  Ran second = run(posix_io(), again);
  return {std::move(first), std::move(second)};
}

TEST(Engine, CopiesEveryFileToEveryDriveWithRecords) {
  Rig rig(mixed_card(), 2);
  rig.plan.comment = "day 1 & <night>";
  auto [r, r2] = offload_twice(rig);
  ASSERT_TRUE(r.outcome) << r.outcome.error();
  const Outcome& o = *r.outcome;
  for (std::size_t d = 0; d < 2; ++d) {
    EXPECT_EQ(o.dests[d].verifiedFiles, 5u);
    ASSERT_TRUE(o.dests[d].mhl);
    EXPECT_TRUE(fs::exists(*o.dests[d].mhl));
    EXPECT_TRUE(fs::path(*o.dests[d].mhl).filename().string().starts_with("0001_Shoot 01_"));
    test::expect_records_in_place(rig.dests[d]);
    fs::path report = fs::path(rig.dests[d]) / "Mavikord Offload";
    EXPECT_TRUE(fs::exists(report / "offload-rig-1.json"));
    EXPECT_TRUE(fs::exists(report / "offload-rig-1.journal.jsonl"));
  }
  test::expect_all_copied(rig, o);
  EXPECT_FALSE(o.cancelled);
  EXPECT_TRUE(o.cardChanged.empty());
  auto records = journal_of(rig);
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(std::holds_alternative<Record::Done>(records.back().v));
  EXPECT_EQ(r.updates.back().phase, "done");
  EXPECT_EQ(r.updates.back().doneFiles, 5u);
  // The count of files copied moves while the copy runs, before any read-back has ended.
  bool moved = false;
  for (const EngineProgress& u : r.updates)
    if (u.phase == "copying" && u.doneFiles == 0 && u.copiedFiles > 0 && u.copiedFiles < 5) moved = true;
  EXPECT_TRUE(moved);
  EXPECT_EQ(r.updates.back().copiedFiles, 5u);
  // Each drive's own speeds, in plan order, for the row to name a slow one while it copies.
  ASSERT_EQ(r.updates.back().writeMbS.size(), 2u);
  ASSERT_EQ(r.updates.back().readBackMbS.size(), 2u);
  for (std::size_t d = 0; d < 2; ++d) {
    EXPECT_GT(r.updates.back().writeMbS[d], 0.0) << d;
    EXPECT_GT(r.updates.back().readBackMbS[d], 0.0) << d;
  }

  ASSERT_TRUE(r2.outcome) << r2.outcome.error();
  for (const auto& f : r2.outcome->files) {
    EXPECT_TRUE(f.dests[0].is_verified() && f.dests[0].existing) << f.rel;
  }
  EXPECT_EQ(test::manifests_of(rig.dests[0]).size(), 2u);
  EXPECT_TRUE(fs::path(*r2.outcome->dests[0].mhl).filename().string().starts_with("0002_"));
  std::string chain = test::read_file(fs::path(rig.dests[0]) / "ascmhl" / "ascmhl_chain.xml");
  EXPECT_NE(chain.find("sequencenr=\"1\""), std::string::npos);
  EXPECT_NE(chain.find("sequencenr=\"2\""), std::string::npos);
}

// Sleep is held off beside the start, not before it: a system bus that takes every
// connection and never answers holds up no byte. When the first byte is copied, the
// keep-awake's connection to that bus is still waiting for its handshake (or not yet made);
// asked before the start, it had already been given up and closed by then.
TEST(Engine, ASilentSystemBusHoldsUpNoByte) {
  Rig rig(test::three_file_card());
  const std::string path = (rig.dir / "silent-bus").string();
  test::SilentListener silent(path, SOCK_NONBLOCK);
  ASSERT_TRUE(silent.ok());
  const int listener = silent.fd();
  const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::optional<std::string> kept = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

  // Whether the keep-awake had given up on the bus: its connection closed, all it sent read.
  auto given_up = [&] {
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return false;
    char buf[512];
    ssize_t n;
    while ((n = ::recv(c, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    }
    const bool closed = n == 0;
    ::close(c);
    return closed;
  };
  std::optional<bool> gaveUpBeforeTheFirstByte;
  std::atomic<bool> cancel{false};
  Ran r = run(posix_io(), rig, cancel, [&](const EngineProgress& p) {
    if (!gaveUpBeforeTheFirstByte && p.workDone > 0) gaveUpBeforeTheFirstByte = given_up();
  });
  if (kept) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", kept->c_str(), 1);
  else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_TRUE(r.outcome) << r.outcome.error();
  test::expect_all_copied(rig, *r.outcome);
  ASSERT_TRUE(gaveUpBeforeTheFirstByte);
  EXPECT_FALSE(*gaveUpBeforeTheFirstByte);
}

// On the computer's own file system every other program's writes are in the way of a whole
// flush, so the records there are flushed file by file even where the drive offers one; a
// drive of its own takes them with its whole flushes.
TEST(Engine, RecordsOnTheSystemsOwnFileSystemAreFlushedFileByFile) {
  test::TempDir onRoot;
  if (posix_io().volume_info(onRoot.path().string()).mount != std::optional<std::string>("/"))
    GTEST_SKIP() << "the temporary folder isn't on the file system of \"/\" here";
  for (const bool system : {true, false}) {
    SCOPED_TRACE(system ? "on the system's file system" : "on a drive of its own");
    Rig rig(test::three_file_card(), 2, system ? "rig-root" : "rig-own");
    if (system) {
      rig.dests = {(onRoot.path() / "A").string(), (onRoot.path() / "B").string()};
      for (const auto& d : rig.dests) fs::create_directories(d);
      rig.plan.dests = rig.dests;
    }
    FaultIo io(posix_io());
    io.offer_drive_flush();
    auto r = test::run_to_end(io, rig);
    ASSERT_TRUE(r) << r.error();
    test::expect_all_copied(rig, *r);
    for (const auto& d : rig.dests) test::expect_records_in_place(d);
    // The manifest, the chain and two report copies a drive, each by write_atomic.
    EXPECT_EQ(io.calls(FaultOp::atomic), system ? 8u : 0u);
  }
}

TEST(Engine, FullVerificationReadsTheCardASecondTime) {
  Rig rig(mixed_card(), 1);
  rig.plan.fullVerify = true;
  FaultIo io(posix_io());
  auto r = run(io, rig);
  ASSERT_TRUE(r.outcome) << r.outcome.error();
  test::expect_all_copied(rig, *r.outcome);
  for (const auto& f : r.outcome->files) EXPECT_TRUE(f.sourceVerified) << f.rel;
  EXPECT_EQ(io.calls(FaultOp::open, rig.card), 10u);  // every card file twice
  std::size_t second = 0;
  for (const auto& rec : journal_of(rig)) second += std::holds_alternative<Record::SourceVerified>(rec.v);
  EXPECT_EQ(second, 5u);
  EXPECT_FALSE(r.outcome->speeds->overlapped);
}

// By hand from the schemas: a prefixed chain with generation 5 and its manifest, as another
// tool leaves them in the destination's ascmhl folder.
struct ForeignChain {
  std::string manifest =
      "<?xml version=\"1.0\"?><hashlist xmlns=\"urn:ASC:MHL:v2.0\" version=\"2.0\"><creatorinfo>"
      "<creationdate>2023-01-01T00:00:00Z</creationdate><hostname>h</hostname><tool>t</tool>"
      "</creatorinfo><processinfo><process>in-place</process></processinfo></hashlist>";
  std::string chain =
      "<?xml version='1.0' encoding='UTF-8'?>\n<a:ascmhldirectory xmlns:a=\"urn:ASC:MHL:DIRECTORY:v2.0\">"
      "<a:hashlist sequencenr=\"5\"><a:path>0005_Shoot 01_2023-01-01_000000Z.mhl</a:path>"
      "<a:c4>c4abc</a:c4></a:hashlist></a:ascmhldirectory>";
  void write_into(const std::string& dest) const {
    fs::path folder = fs::path(dest) / "ascmhl";
    fs::create_directories(folder);
    test::write_file(folder / "0005_Shoot 01_2023-01-01_000000Z.mhl", manifest);
    test::write_file(folder / "ascmhl_chain.xml", chain);
  }
};

TEST(Engine, AddsTheNextGenerationToAChainAnotherToolWrote) {
  Rig rig({{"A001.MOV", test::bytes_of(5000, 9)}}, 1);
  ForeignChain{}.write_into(rig.dests[0]);
  auto r = run(posix_io(), rig);
  ASSERT_TRUE(r.outcome) << r.outcome.error();
  ASSERT_TRUE(r.outcome->dests[0].mhl);
  EXPECT_TRUE(fs::path(*r.outcome->dests[0].mhl).filename().string().starts_with("0006_"));
  std::string now = test::read_file(fs::path(rig.dests[0]) / "ascmhl" / "ascmhl_chain.xml");
  EXPECT_NE(now.find("<path>0005_Shoot 01_2023-01-01_000000Z.mhl</path>"), std::string::npos) << now;
  EXPECT_NE(now.find("sequencenr=\"6\""), std::string::npos);
  test::expect_records_in_place(rig.dests[0]);
}

// A folder offloaded before (a shuttle drive) carries its own ASC MHL history. Its second
// offload copies the history's manifests byte for byte, never counts the chain as a copied
// file, and the new drive's chain goes on from the shuttle's generations.
struct ShuttleOffload {
  Rig first{mixed_card(), 1};
  Rig second{{}, 1, "rig-2"};
  Ran r1{fail("not run"), {}}, r2{fail("not run"), {}};
  std::string shuttle;
  ShuttleOffload() {
    r1 = run(posix_io(), first);
    shuttle = first.dests[0];
    second.plan.source = shuttle;
    r2 = run(posix_io(), second);
  }
};

TEST(Engine, AFolderWithItsOwnHistoryHasItsChainCarriedOn) {
  ShuttleOffload s;
  ASSERT_TRUE(s.r1.outcome && s.r2.outcome) << s.r2.outcome.error();
  const Outcome& o = *s.r2.outcome;
  const fs::path from = fs::path(s.shuttle) / "ascmhl";
  const fs::path to = fs::path(s.second.dests[0]) / "ascmhl";
  auto earlier = test::manifests_of(s.shuttle);
  ASSERT_EQ(earlier.size(), 1u);
  const std::string earlierName = fs::path(earlier[0]).filename().string();
  bool manifestCopied = false;
  for (const auto& f : o.files) {
    EXPECT_NE(f.rel, "ascmhl/ascmhl_chain.xml");
    EXPECT_TRUE(f.dests[0].is_verified()) << f.rel << ": " << f.dests[0].reason;
    manifestCopied |= f.rel == "ascmhl/" + earlierName;
  }
  EXPECT_TRUE(manifestCopied);
  EXPECT_EQ(o.dests[0].verifiedFiles, o.files.size());
  EXPECT_EQ(test::read_file(to / earlierName), test::read_file(from / earlierName));

  ASSERT_TRUE(o.dests[0].mhl);
  EXPECT_TRUE(fs::path(*o.dests[0].mhl).filename().string().starts_with("0002_"));
  auto shuttleChain = parse_chain(test::read_file(from / "ascmhl_chain.xml"));
  auto chain = parse_chain(test::read_file(to / "ascmhl_chain.xml"));
  ASSERT_TRUE(shuttleChain && chain);
  ASSERT_EQ(chain->size(), 2u);
  EXPECT_EQ((*chain)[0].path, (*shuttleChain)[0].path);
  EXPECT_EQ((*chain)[0].c4, (*shuttleChain)[0].c4);
  EXPECT_EQ((*chain)[1].sequencenr, "2");
  // The new generation lists this offload's files, not the history it carries.
  const std::string latest = test::read_file(*o.dests[0].mhl);
  EXPECT_EQ(latest.find("\">ascmhl/"), std::string::npos) << latest;
  EXPECT_NE(latest.find(">top.wav</path>"), std::string::npos);
  // Every generation's manifest is on the new drive with the C4 ID its chain names.
  auto hashes = test::chain_hashes(s.second.dests[0]);
  EXPECT_EQ(hashes.count("top.wav"), 1u);
  EXPECT_EQ(hashes.count("ascmhl/" + earlierName), 0u);
}

// What the runs above leave on the drives, against the official schemas.
TEST(EngineSchemas, RecordsOfEveryGenerationValidate) {
  MK_SKIP_WITHOUT_SCHEMAS();
  Rig rig(mixed_card(), 2);
  rig.plan.comment = "day 1 & <night>";
  auto [r, r2] = offload_twice(rig);
  ASSERT_TRUE(r.outcome && r2.outcome);
  for (const auto& d : rig.dests) test::expect_records_valid(d);

  ForeignChain foreign;
  ASSERT_TRUE(test::valid_manifest(foreign.manifest));
  ASSERT_TRUE(test::valid_chain(foreign.chain));
  Rig other({{"A001.MOV", test::bytes_of(5000, 9)}}, 1);
  foreign.write_into(other.dests[0]);
  auto r3 = run(posix_io(), other);
  ASSERT_TRUE(r3.outcome) << r3.outcome.error();
  test::expect_records_valid(other.dests[0]);

  ShuttleOffload shuttle;
  ASSERT_TRUE(shuttle.r2.outcome) << shuttle.r2.outcome.error();
  test::expect_records_valid(shuttle.second.dests[0]);
}

TEST(Engine, AChainItCantReadIsLeftAloneAndSaidSo) {
  Rig rig({{"A001.MOV", test::bytes_of(5000, 9)}}, 1);
  fs::path folder = fs::path(rig.dests[0]) / "ascmhl";
  fs::create_directories(folder);
  test::write_file(folder / "ascmhl_chain.xml", "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\"><hashlist");
  auto r = run(posix_io(), rig);
  ASSERT_TRUE(r.outcome) << r.outcome.error();
  EXPECT_FALSE(r.outcome->dests[0].mhl);
  EXPECT_TRUE(test::manifests_of(rig.dests[0]).empty());
  EXPECT_EQ(test::read_file(folder / "ascmhl_chain.xml"), "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\"><hashlist");
  bool warned = false;
  for (const auto& w : r.outcome->warnings) warned |= w.starts_with("Couldn't write the ASC MHL record on ");
  EXPECT_TRUE(warned);
  test::expect_all_copied(rig, *r.outcome);
}

// Links are recorded, never copied, and the warning says where they were: on a card when the
// source is a drive's root, in a folder otherwise.
TEST(Engine, LinksAreRecordedWhereTheyWere) {
  struct MountedAt : IoWrapper {
    std::string root;
    MountedAt(const Io& base, std::string r) : IoWrapper(base), root(std::move(r)) {}
    VolumeInfo volume_info(const std::string& p) const override {
      VolumeInfo v = IoWrapper::volume_info(p);
      v.mount = root;
      return v;
    }
  };
  for (const bool card : {false, true}) {
    Rig rig({{"A001.MOV", test::bytes_of(5000, 9)}}, 1, card ? "rig-card" : "rig-folder");
    fs::create_symlink("A001.MOV", fs::path(rig.card) / "latest");
    // Special files are named the same way, and never opened (a pipe's open would wait).
    ASSERT_EQ(::mkfifo((fs::path(rig.card) / "pipe").c_str(), 0600), 0);
    MountedAt io(posix_io(), card ? rig.card + "/" : "/");
    auto r = run(io, rig);
    ASSERT_TRUE(r.outcome) << r.outcome.error();
    EXPECT_EQ(r.outcome->links, std::vector<std::string>{"latest"});
    const std::string want = card ? "1 link on the card recorded, not copied." : "1 link in the folder recorded, not copied.";
    EXPECT_NE(std::ranges::find(r.outcome->warnings, want), r.outcome->warnings.end()) << (card ? "card" : "folder");
    const std::string special = card ? "1 special file (pipes, sockets or devices) on the card recorded, not copied: pipe."
                                     : "1 special file (pipes, sockets or devices) in the folder recorded, not copied: pipe.";
    EXPECT_NE(std::ranges::find(r.outcome->warnings, special), r.outcome->warnings.end()) << (card ? "card" : "folder");
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(rig.dests[0]) / "latest")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(rig.dests[0]) / "pipe")));
    EXPECT_EQ(r.outcome->files.size(), 1u);
  }
}

// The sentences of names the records can't carry as they are, of what a card holds besides
// files, and of a file that became something else.
TEST(EngineWording, NamesSpecialFilesAndFilesThatChanged) {
  const Failure eilseq("Invalid or incomplete multibyte or wide character (os error 84)", Kind::other, 84);
  const Failure enoent("No such file or directory (os error 2)", Kind::notFound, 2);
  const Failure full("No space left on device (os error 28)", Kind::storageFull, 28);
  const std::vector<std::string> seven = {"a", "b", "c", "d", "e", "f", "g"};
  const std::pair<std::string, std::string> cases[] = {
      {links_sentence(1, true), "1 link on the card recorded, not copied."},
      {links_sentence(3, false), "3 links in the folder recorded, not copied."},
      {special_files_sentence({"DCIM/pipe"}, true), "1 special file (pipes, sockets or devices) on the card recorded, not copied: DCIM/pipe."},
      {special_files_sentence(seven, false),
       "7 special files (pipes, sockets or devices) in the folder recorded, not copied: a, b, c, d, e and 2 more."},
      {kNoLongerAFileReason, "changed on the card since it was checked: it isn't a file any more"},
      {name_refused_reason("/x/DCIM/bad\xff.JPG.id.mavikord-part", eilseq).value_or("none"),
       "this drive can't hold its name, which isn't UTF-8 (Invalid or incomplete multibyte or wide character (os error 84))"},
      {name_refused_reason("/x/DCIM/ctl\x01.JPG", enoent).value_or("none"),
       "this drive can't hold its name, which holds the character U+0001 (No such file or directory (os error 2))"},
      {name_refused_reason("/x/DCIM/tab\t.JPG", enoent).value_or("none"),
       "this drive can't hold its name, which holds the character U+0009 (No such file or directory (os error 2))"},
      {name_refused_reason("/x/DCIM/bad\xff.JPG", full).value_or("none"), "none"},
      {name_refused_reason("/x/DCIM/A.JPG", enoent).value_or("none"), "none"},
      {not_in_hash_list_sentence("DCIM/bad\\xFF.JPG", "its name isn't UTF-8, and XML 1.0 can't carry such a name"),
       "DCIM/bad\\xFF.JPG was copied and verified but isn't in the ASC MHL hash list: its name isn't UTF-8, and XML 1.0 "
       "can't carry such a name."},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

std::string long_name() { return "DCIM/" + std::string(251, 'L') + ".JPG"; }  // a 255-byte name

// Every name is the card's bytes from the listing to the copy: a name that isn't UTF-8, one with
// a control character, a tab and one at the 255-byte limit are each copied under their own
// name and read back; the hash list names each one it can and the outcome says which it can't
// and why; the journal keeps the bytes, so a later offload finds the copies where they are.
TEST(EngineNames, EveryNameIsCopiedUnderItsOwnBytesOrNamedWithWhy) {
  const std::string bad = "DCIM/bad\xff\xfe.JPG", ctl = "DCIM/ctl\x01.JPG", tab = "DCIM/tab\t.JPG";
  std::map<std::string, std::string> card = {{bad, test::bytes_of(70000, 1)}, {ctl, test::bytes_of(3000, 2)},
                                             {tab, test::bytes_of(4000, 3)}, {long_name(), test::bytes_of(5000, 4)},
                                             {"DCIM/A.JPG", test::bytes_of(6000, 5)}};
  Rig rig(card, 2);
  ASSERT_EQ(::mkfifo((fs::path(rig.card) / "DCIM/pipe").c_str(), 0600), 0);
  auto r = run(posix_io(), rig);
  ASSERT_TRUE(r.outcome) << r.outcome.error();
  const Outcome& o = *r.outcome;
  test::expect_all_copied(rig, o);
  test::expect_verified_means_on_disk(rig, o);
  auto warned = [&](const std::string& w) { return std::ranges::find(o.warnings, w) != o.warnings.end(); };
  EXPECT_TRUE(warned(not_in_hash_list_sentence("DCIM/bad\\xFF\\xFE.JPG", "its name isn't UTF-8, and XML 1.0 can't carry such a name")));
  EXPECT_TRUE(warned(not_in_hash_list_sentence("DCIM/ctl\\x01.JPG", "its name holds the character U+0001, which XML 1.0 can't carry")));
  EXPECT_TRUE(warned(special_files_sentence({"DCIM/pipe"}, false)));
  for (const std::string& dest : rig.dests) {
    const auto listed = test::chain_hashes(dest);
    EXPECT_EQ(listed.size(), 3u);
    // As written (a tab is a character reference), and as an XML reader gives it back: the name.
    for (const std::string& rel : {tab, long_name(), std::string("DCIM/A.JPG")}) EXPECT_TRUE(listed.count(xml_escape(rel))) << rel;
    const auto manifests = test::manifests_of(dest);
    ASSERT_EQ(manifests.size(), 1u);
    auto paths = run_process({"xmllint", "--xpath", "//*[local-name()='path']/text()", manifests[0]},
                             {.time_limit = std::chrono::seconds(60)});
    ASSERT_TRUE(paths && paths->succeeded());
    EXPECT_NE(paths->out.find(tab), std::string::npos) << paths->out;
    test::expect_records_in_place(dest);
    if (!test::schemas_missing()) test::expect_records_valid(dest);
  }
  const ResumeState kept = replay_journal(journal_of(rig));
  for (const auto& [rel, bytes] : card) EXPECT_TRUE(kept.verified.count({0, rel}) && kept.verified.count({1, rel}));

  Rig again(card, 0, "rig-2");
  again.plan.dests = again.dests = rig.dests;
  auto r2 = run(posix_io(), again);
  ASSERT_TRUE(r2.outcome) << r2.outcome.error();
  for (const auto& f : r2.outcome->files)
    for (const auto& st : f.dests) EXPECT_TRUE(st.is_verified() && st.existing) << shown_name(f.rel);
}

// The page is shown a name that isn't UTF-8 in its readable form (U+FFFD for each such byte),
// and a selection made there picks the card's file by it.
TEST(EngineNames, ASelectionPicksANameThatIsntUtf8ByItsReadableForm) {
  const std::string bad = "DCIM/bad\xff\xfe.JPG";
  Rig rig({{bad, test::bytes_of(7000, 1)}, {"DCIM/A.JPG", test::bytes_of(6000, 2)}}, 1);
  rig.plan.files = std::vector<std::string>{"DCIM/bad\xef\xbf\xbd\xef\xbf\xbd.JPG"};
  auto r = run(posix_io(), rig);
  ASSERT_TRUE(r.outcome) << r.outcome.error();
  ASSERT_EQ(r.outcome->files.size(), 1u);
  EXPECT_EQ(r.outcome->files[0].rel, bad);
  EXPECT_TRUE(r.outcome->files[0].dests[0].is_verified());
  EXPECT_EQ(test::read_file(fs::path(rig.dests[0]) / bad), rig.files.at(bad));
  EXPECT_TRUE(r.outcome->cardChanged.empty());
}

// A card's file that a FIFO took the place of after the card was listed fails at once as
// changed, the rest is copied, and the run ends: the open never waits for a writer. Stopped
// right after the swap, the run ends stopped.
TEST(EngineFaults, AFifoSwappedInAfterTheStartFailsAtOnce) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped after the swap" : "left to run");
    Rig rig({{"A.JPG", test::bytes_of(5000, 1)}, {"B.JPG", test::bytes_of(5000, 2)}, {"C.JPG", test::bytes_of(5000, 3)}}, 1,
            stop ? "rig-stop" : "rig-run");
    const fs::path b = fs::path(rig.card) / "B.JPG";
    bool swapped = false;
    std::atomic<bool> cancel{false}, ended{false};
    std::optional<Ran> r;
    std::thread t([&] {
      r = run(posix_io(), rig, cancel, [&](const EngineProgress& p) {
        if (swapped || p.file != "B.JPG") return;
        swapped = true;
        fs::remove(b);
        ASSERT_EQ(::mkfifo(b.c_str(), 0600), 0);
        if (stop) cancel = true;
      });
      ended = true;
    });
    const auto start = std::chrono::steady_clock::now();
    while (!ended && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
      cancel = true;
      // Nothing else lets a waiting open of the FIFO go: a writer comes and goes.
      int w = ::open(b.c_str(), O_WRONLY | O_NONBLOCK);
      t.join();
      if (w >= 0) ::close(w);
      FAIL() << "the copy waited on the FIFO";
    }
    t.join();
    ASSERT_TRUE(swapped);
    ASSERT_TRUE(r && r->outcome) << (r ? r->outcome.error().words() : "");
    const Outcome& o = *r->outcome;
    ASSERT_EQ(o.files.size(), 3u);
    EXPECT_FALSE(fs::exists(fs::path(rig.dests[0]) / "B.JPG"));
    EXPECT_TRUE(test::part_files_under(rig.dests[0]).empty());
    if (stop) {
      EXPECT_TRUE(o.cancelled);
      EXPECT_FALSE(o.files[2].dests[0].is_verified());
      continue;
    }
    EXPECT_TRUE(o.files[0].dests[0].is_verified());
    EXPECT_EQ(o.files[1].dests[0].state, DestStateKind::failed);
    EXPECT_EQ(o.files[1].dests[0].reason, kNoLongerAFileReason);
    EXPECT_TRUE(o.files[2].dests[0].is_verified());
    EXPECT_EQ(o.cardChanged, std::vector<std::string>{"~ B.JPG"});
  }
}

TEST(Engine, TwoOffloadsIntoOneFolderNeverShareAGeneration) {
  Rig a({{"a.mov", test::bytes_of(3000, 1)}}, 1, "a");
  Rig b({{"b.mov", test::bytes_of(3000, 2)}}, 0, "b");
  b.plan.dests = a.dests;
  b.dests = a.dests;
  Ran ra{fail("x"), {}}, rb{fail("x"), {}};
  std::jthread t1([&] { ra = run(posix_io(), a); });
  std::jthread t2([&] { rb = run(posix_io(), b); });
  t1.join();
  t2.join();
  ASSERT_TRUE(ra.outcome && rb.outcome);
  auto ms = test::manifests_of(a.dests[0]);
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_TRUE(fs::path(ms[0]).filename().string().starts_with("0001_"));
  EXPECT_TRUE(fs::path(ms[1]).filename().string().starts_with("0002_"));
  test::expect_records_in_place(a.dests[0]);
  EXPECT_FALSE(fs::exists(fs::path(a.dests[0]) / "ascmhl" / ".mavikord-ascmhl.lock"));
}

// Part files belong to one offload: another offload writing the same names into the same
// folder keeps its own, and card files whose names end ".mavikord-part" are copies like any
// other, never taken for litter by a clean-up (also not by a resumed run's).
TEST(Engine, PartFilesArePrivateToOneOffload) {
  Rig rig({{"x/a.mov", test::bytes_of(3000, 1)},
           {"b.mov", test::bytes_of(3000, 2)},
           {"b.mov.rig-1.mavikord-part", test::bytes_of(100, 3)},
           {"c.mavikord-part", test::bytes_of(200, 4)}},
          1);
  const fs::path dest = rig.dests[0];
  fs::create_directories(dest / "x");
  test::write_file(dest / "x" / "a.mov.other-offload.mavikord-part", "someone else's, being written");
  test::write_file(dest / "x" / "a.mov.rig-1.mavikord-part", "stale of ours");
  auto r = run(posix_io(), rig);
  ASSERT_TRUE(r.outcome) << r.outcome.error();
  EXPECT_EQ(test::read_file(dest / "x" / "a.mov.other-offload.mavikord-part"), "someone else's, being written");
  EXPECT_FALSE(fs::exists(dest / "x" / "a.mov.rig-1.mavikord-part"));
  test::expect_all_copied(rig, *r.outcome);

  // The same offload again: its start-up clean-up and its copies leave every copy in place.
  auto again = run(posix_io(), rig);
  ASSERT_TRUE(again.outcome) << again.outcome.error();
  EXPECT_EQ(test::read_file(dest / "c.mavikord-part"), rig.files.at("c.mavikord-part"));
  EXPECT_EQ(test::read_file(dest / "b.mov.rig-1.mavikord-part"), rig.files.at("b.mov.rig-1.mavikord-part"));
  EXPECT_EQ(test::read_file(dest / "x" / "a.mov.other-offload.mavikord-part"), "someone else's, being written");
}

// A fresh copy costs no call that finds nothing: no part file is removed where none is, so a
// card of a thousand files doesn't pay a thousand removals on every drive. A part file of this
// offload that the start-up clean-up didn't see (its folder listed without it) is still taken
// away by the fresh copy of that file, never left beside it.
TEST(Engine, OnlyPartFilesThatAreThereAreRemoved) {
  Rig rig(mixed_card(), 2);
  FaultIo io(posix_io());
  auto r = run(io, rig);
  ASSERT_TRUE(r.outcome) << r.outcome.error();
  test::expect_all_copied(rig, *r.outcome);
  EXPECT_EQ(io.calls(FaultOp::remove, ".mavikord-part"), 0u);

  struct BlindListing : FaultIo {
    using FaultIo::FaultIo;
    std::string blind;
    Result<std::vector<std::string>> read_dir(const std::string& p) const override {
      if (p == blind) return std::vector<std::string>{};
      return FaultIo::read_dir(p);
    }
  };
  Rig again(mixed_card(), 1, "rig-9");
  const std::string rel = "DCIM/100CANON/it's a blank.JPG";
  const fs::path stale = part_file_path(join_path(again.dests[0], rel), again.plan.id);
  fs::create_directories(stale.parent_path());
  test::write_file(stale, "half of a copy");
  BlindListing blind(posix_io());
  blind.blind = join_path(again.dests[0], "DCIM/100CANON");
  auto r2 = run(blind, again);
  ASSERT_TRUE(r2.outcome) << r2.outcome.error();
  test::expect_all_copied(again, *r2.outcome);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(blind.calls(FaultOp::remove, ".mavikord-part"), 1u);
}

// Faults on one drive or the card: each ends as a result per file and drive, the other drive
// keeps every copy, and nothing counts as verified that wasn't read back.
TEST(EngineFaults, EachFailureStaysWithItsFileAndDrive) {
  struct Case {
    const char* name;
    std::function<void(FaultIo&, const Rig&)> arm;
    std::function<void(const Outcome&, const Rig&)> check;
  };
  auto card_file = [](const Rig& r, const char* rel) { return r.card + "/" + rel; };
  std::vector<Case> cases = {
      {"read error on the card, every try",
       [&](FaultIo& io, const Rig& r) { io.add_fault({FaultOp::read, card_file(r, "top.wav"), 1, true}); },
       [](const Outcome& o, const Rig&) {
         for (const auto& f : o.files) {
           if (f.rel != "top.wav") continue;
           for (const auto& s : f.dests) {
             EXPECT_TRUE(s.reason.starts_with("read error on the card: ")) << s.reason;
             EXPECT_EQ(s.kind, Kind::cardRead);
           }
         }
       }},
      {"read error on the card once: the second try copies it",
       [&](FaultIo& io, const Rig& r) { io.add_fault({FaultOp::read, card_file(r, "top.wav"), 1, false}); },
       [](const Outcome& o, const Rig&) {
         for (const auto& f : o.files) EXPECT_TRUE(f.dests[0].is_verified() && f.dests[1].is_verified()) << f.rel;
       }},
      {"every write on drive 1 fails: it stops after three",
       [](FaultIo& io, const Rig& r) { io.add_fault({FaultOp::write, r.dests[1], 1, true}); },
       [](const Outcome& o, const Rig&) {
         ASSERT_TRUE(o.dests[1].stopped);
         EXPECT_TRUE(o.dests[1].stopped->starts_with("3 failures in a row, the last one: write failed: ")) << *o.dests[1].stopped;
         EXPECT_EQ(o.dests[0].verifiedFiles, 5u);
       }},
      {"no space on drive 0",
       [](FaultIo& io, const Rig& r) { io.fake_free_space(r.dests[0], 1000); },
       [](const Outcome& o, const Rig&) {
         ASSERT_TRUE(o.dests[0].stopped);
         EXPECT_TRUE(o.dests[0].stopped->starts_with("Not enough space: ")) << *o.dests[0].stopped;
         EXPECT_EQ(o.dests[0].verifiedFiles, 0u);
         EXPECT_EQ(o.dests[1].verifiedFiles, 5u);
       }},
      {"drive 1 is full half-way",
       [](FaultIo& io, const Rig& r) {
         io.add_fault({FaultOp::write, r.dests[1], 2, true, Failure("No space left on device (os error 28)", Kind::storageFull)});
       },
       [](const Outcome& o, const Rig&) { EXPECT_EQ(o.dests[0].verifiedFiles, 5u); }},
      {"read-back of drive 0 gives an error once: retried",
       [](FaultIo& io, const Rig& r) { io.add_fault({FaultOp::read, r.dests[0], 1, false}); },
       [](const Outcome& o, const Rig&) { EXPECT_EQ(o.dests[0].verifiedFiles, 5u); }},
      {"a drive that reads back through the cache is counted",
       [](FaultIo& io, const Rig& r) { io.force_cached(r.dests[1]); },
       [](const Outcome& o, const Rig&) { EXPECT_EQ(o.dests[1].cachedReadbacks, 5u); }},
      {"a slow drive (stalls of 20 ms) finishes",
       [](FaultIo& io, const Rig& r) { io.stall(r.dests[1], std::chrono::milliseconds(20)); },
       [](const Outcome& o, const Rig&) { EXPECT_EQ(o.dests[1].verifiedFiles, 5u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t0 = std::chrono::steady_clock::now();
    Rig rig(mixed_card(), 2);
    FaultIo io(posix_io());
    c.arm(io, rig);
    auto r = run(io, rig);
    ASSERT_TRUE(r.outcome) << r.outcome.error();
    c.check(*r.outcome, rig);
    test::expect_verified_means_on_disk(rig, *r.outcome);
    for (const auto& d : rig.dests) EXPECT_TRUE(test::part_files_under(d).empty());
    std::cerr << c.name << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count() << " ms\n";
  }
}

TEST(EngineFaults, ADriveThatVanishesStopsWhileTheOtherCarriesOn) {
  Rig rig(mixed_card(), 2);
  rig.tuning.maxBatchFiles = 1;
  FaultIo io(posix_io());
  std::atomic<bool> cancel{false};
  int files = 0;
  auto r = run(io, rig, cancel, [&](const EngineProgress& p) {
    if (p.phase == "copying" && !p.file.empty() && ++files == 2) io.vanish(fs::path(rig.dests[1]).parent_path().string());
  });
  ASSERT_TRUE(r.outcome) << r.outcome.error();
  EXPECT_EQ(r.outcome->dests[0].verifiedFiles, 5u);
  ASSERT_TRUE(r.outcome->dests[1].stopped);
  EXPECT_LT(r.outcome->dests[1].verifiedFiles, 5u);
  test::expect_verified_means_on_disk(rig, *r.outcome, {1});
}

TEST(EngineFaults, AnUnpluggedCardLeavesTheRestPending) {
  Rig rig(mixed_card(), 2);
  rig.tuning.maxBatchFiles = 1;
  FaultIo io(posix_io());
  std::atomic<bool> cancel{false};
  int files = 0;
  auto r = run(io, rig, cancel, [&](const EngineProgress& p) {
    if (p.phase == "copying" && !p.file.empty() && ++files == 3) io.vanish(rig.card);
  });
  ASSERT_TRUE(r.outcome) << r.outcome.error();
  const Outcome& o = *r.outcome;
  bool warned = false;
  for (const auto& w : o.warnings) warned |= w.starts_with("The card was taken out");
  EXPECT_TRUE(warned);
  std::size_t pending = 0;
  for (const auto& f : o.files) {
    for (const auto& s : f.dests) {
      EXPECT_NE(s.state, DestStateKind::failed) << f.rel << ": " << s.reason;
      pending += s.state == DestStateKind::pending;
    }
  }
  EXPECT_GT(pending, 0u);
  EXPECT_TRUE(o.cardChanged.empty());
  test::expect_verified_means_on_disk(rig, o);
}

// A reader whose card was pulled can leave its mount folder behind, empty: an empty listing
// must count as a gone card, not as a card that is still there.
class EmptyMountIo : public IoWrapper {
 public:
  EmptyMountIo(const Io& base, std::string card) : IoWrapper(base), card_(std::move(card)) {}
  std::atomic<bool> pulled{false};
  Result<std::vector<std::string>> read_dir(const std::string& p) const override {
    if (pulled && p == card_) return std::vector<std::string>{};
    return IoWrapper::read_dir(p);
  }
  Result<std::vector<Entry>> list_folder(const std::string& p) const override {
    if (pulled && p == card_) return std::vector<Entry>{};
    return IoWrapper::list_folder(p);
  }
  Result<std::unique_ptr<FileReader>> open_unbuffered(const std::string& p) const override {
    if (pulled && p.starts_with(card_ + "/")) return std::unexpected(io_error_from_errno(ENOENT));
    return IoWrapper::open_unbuffered(p);
  }

 private:
  std::string card_;
};

TEST(EngineFaults, AnEmptyMountFolderCountsAsAGoneCard) {
  Rig rig(mixed_card(), 1);
  rig.tuning.maxBatchFiles = 1;
  EmptyMountIo io(posix_io(), rig.card);
  std::atomic<bool> cancel{false};
  int files = 0;
  auto r = run(io, rig, cancel, [&](const EngineProgress& p) {
    if (p.phase == "copying" && !p.file.empty() && ++files == 2) io.pulled = true;
  });
  ASSERT_TRUE(r.outcome) << r.outcome.error();
  bool warned = false;
  for (const auto& w : r.outcome->warnings) warned |= w.starts_with("The card was taken out");
  EXPECT_TRUE(warned);
  for (const auto& f : r.outcome->files) EXPECT_NE(f.dests[0].state, DestStateKind::failed) << f.rel;
}

TEST(EngineFaults, CancelIsHonouredWhileADriveHangs) {
  Rig rig({{"big.mov", test::bytes_of(2 * 1024 * 1024, 5)}}, 2);
  FaultIo io(posix_io());
  io.stall(rig.dests[1], std::chrono::milliseconds(1500));
  std::atomic<bool> cancel{false};
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  auto t0 = std::chrono::steady_clock::now();
  EngineLimits limits;
  limits.cancelGrace = std::chrono::milliseconds(200);
  auto r = run(io, rig, cancel, {}, limits);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r.outcome) << r.outcome.error();
  EXPECT_TRUE(r.outcome->cancelled);
  EXPECT_LT(took, std::chrono::seconds(4));
  EXPECT_FALSE(r.outcome->files[0].dests[1].is_verified());
  // The drive still inside its write keeps its part file for the resume: a removal there
  // would wait as long as the drive does, and the Stop with it.
  test::expect_verified_means_on_disk(rig, *r.outcome, {1});
  auto records = journal_of(rig);
  EXPECT_FALSE(std::holds_alternative<Record::Done>(records.back().v));
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // let the given-up writer end
}

// A destination that stops taking anything mid-copy: the row names it within the quiet
// alert's while, the other drive's copies finish and are verified, and once it is given up
// (or the copy is stopped) nothing of the run touches it again: its part files stay for the
// resume, which copies what it still lacks.
TEST(EngineFaults, ADriveThatStopsAnsweringIsNamedThenLeftAlone) {
  struct Case {
    const char* name;
    bool stop;  // Stop pressed while it hangs, else the stall limit gives it up
  };
  for (const Case c : {Case{"given up", false}, Case{"stopped", true}}) {
    SCOPED_TRACE(c.name);
    Rig rig(mixed_card(), 2);
    FaultIo io(posix_io());
    io.stall(rig.dests[1], std::chrono::milliseconds(4000));
    EngineLimits limits;
    limits.quietAlert = std::chrono::seconds(1);
    limits.stallLimit = std::chrono::seconds(2);
    limits.cancelGrace = std::chrono::milliseconds(200);
    const std::string alert = rig.dests[1] + " hasn't answered for 1 s; the copy waits for it up to 2 s, then goes on without it";
    std::atomic<bool> cancel{false};
    const auto t0 = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> named;
    auto r = run(io, rig, cancel, [&](const EngineProgress& p) {
      if (!named && std::find(p.alerts.begin(), p.alerts.end(), alert) != p.alerts.end()) {
        named = std::chrono::steady_clock::now() - t0;
        if (c.stop) cancel = true;
      }
    }, limits);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(r.outcome) << r.outcome.error();
    ASSERT_TRUE(named) << "the row never named the drive";
    EXPECT_LT(*named, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(c.stop ? 3 : 8));
    EXPECT_EQ(io.calls(FaultOp::remove, rig.dests[1]), 0u) << "a part file on the hung drive was removed";
    for (const auto& f : r.outcome->files) {
      EXPECT_NE(f.dests[1].state, DestStateKind::failed) << f.rel << ": " << f.dests[1].reason;
      EXPECT_FALSE(f.dests[1].is_verified()) << f.rel;
    }
    if (c.stop) {
      EXPECT_TRUE(r.outcome->cancelled);
    } else {
      EXPECT_EQ(r.outcome->dests[0].verifiedFiles, rig.files.size());
      ASSERT_TRUE(r.outcome->dests[1].stopped);
      EXPECT_NE(r.outcome->dests[1].stopped->find("stopped answering"), std::string::npos) << *r.outcome->dests[1].stopped;
    }
    test::expect_verified_means_on_disk(rig, *r.outcome, {1});
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));  // let the given-up writer end

    // The drive answers again: the resume copies what it lacks.
    io.clear();
    auto resumed = run(io, rig);
    ASSERT_TRUE(resumed.outcome) << resumed.outcome.error();
    test::expect_all_copied(rig, *resumed.outcome);
  }
}

std::size_t failed_records_for(const Rig& rig, std::size_t dest) {
  std::size_t n = 0;
  for (const auto& rec : journal_of(rig)) {
    if (auto* f = std::get_if<Record::Failed>(&rec.v); f && f->dest == dest) ++n;
  }
  return n;
}

// A cancel while a drive is slow to take a file's last data: that copy is unfinished, not
// failed, and doesn't count toward the drive's failures in a row.
TEST(EngineFaults, ACancelDuringASlowLastFlushLeavesTheCopyPending) {
  Rig rig({{"big.mov", test::bytes_of(1024 * 1024, 5)}}, 2);
  FaultIo io(posix_io());
  io.slow_flush(rig.dests[1], std::chrono::milliseconds(1500));
  std::atomic<bool> cancel{false};
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  EngineLimits limits;
  limits.cancelGrace = std::chrono::milliseconds(200);
  auto r = run(io, rig, cancel, {}, limits);
  ASSERT_TRUE(r.outcome) << r.outcome.error();
  EXPECT_TRUE(r.outcome->cancelled);
  EXPECT_EQ(r.outcome->files[0].dests[1].state, DestStateKind::pending) << r.outcome->files[0].dests[1].reason;
  EXPECT_EQ(failed_records_for(rig, 1), 0u);
  EXPECT_FALSE(r.outcome->dests[1].stopped);
  // The drive still inside its flush keeps its part file for the resume: a removal there would
  // wait as long as the flush does, and the Stop with it.
  test::expect_verified_means_on_disk(rig, *r.outcome, {1});
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // let the given-up writer end
}

// A drive flushed as a whole once a batch: the time that flush takes counts toward the drive's
// write rate, as each copy's own flush would, so a drive slow to take its data isn't shown fast.
TEST(EngineSpeeds, ADriveFlushedWholeCountsItsFlushInItsWriteRate) {
  Rig rig({{"a.mov", test::bytes_of(40 << 20, 1)}, {"b.mov", test::bytes_of(40 << 20, 2)}}, 2);
  FaultIo io(posix_io());
  io.offer_drive_flush();
  io.slow_flush(rig.dests[1], std::chrono::milliseconds(1000));  // each file a second to reach the drive
  auto r = run(io, rig);
  ASSERT_TRUE(r.outcome) << r.outcome.error();
  ASSERT_TRUE(r.outcome->speeds);
  ASSERT_EQ(r.outcome->speeds->dests.size(), 2u);
  const auto slow = r.outcome->speeds->dests[1].writeMbS;
  ASSERT_TRUE(slow);
  EXPECT_LT(*slow, 45.0) << "84 MB that took at least two seconds to reach the drive";
}

// A name that a power cut could still take away is no commit: the copy isn't verified.
TEST(EngineFaults, ACopyWhoseFolderCouldntBeFlushedIsNotVerified) {
  Rig rig({{"DCIM/a.mov", test::bytes_of(70000, 1)}, {"b.mov", test::bytes_of(5000, 2)}}, 2);
  FaultIo io(posix_io());
  io.add_fault({FaultOp::flush_dir, rig.dests[0] + "/DCIM/a.mov", 1, false});
  auto r = run(io, rig);
  ASSERT_TRUE(r.outcome) << r.outcome.error();
  const FileResult& a = r.outcome->files[0];
  ASSERT_EQ(a.rel, "DCIM/a.mov");
  EXPECT_EQ(a.dests[0].state, DestStateKind::failed);
  EXPECT_TRUE(a.dests[0].reason.starts_with("couldn't give the file its name: ")) << a.dests[0].reason;
  EXPECT_TRUE(a.dests[1].is_verified());
  EXPECT_EQ(r.outcome->dests[0].verifiedFiles, 1u);
  // The bytes are under their name; the next run of the offload compares them and vouches then.
  auto again = run(posix_io(), rig);
  ASSERT_TRUE(again.outcome) << again.outcome.error();
  EXPECT_TRUE(again.outcome->files[0].dests[0].is_verified() && again.outcome->files[0].dests[0].existing);
  test::expect_all_copied(rig, *again.outcome);
}

// The drive is checked before files at its top as before files in folders: a drive that has
// gone stops at once, not after a streak of failures.
TEST(EngineFaults, ADriveGoneIsSeenBeforeAFileAtItsTop) {
  Rig rig({{"a.mov", test::bytes_of(3000, 1)}, {"b.mov", test::bytes_of(3000, 2)}, {"c.mov", test::bytes_of(3000, 3)}}, 2);
  rig.tuning.maxBatchFiles = 1;
  FaultIo io(posix_io());
  std::atomic<bool> cancel{false};
  auto r = run(io, rig, cancel, [&](const EngineProgress& p) {
    if (p.phase == "copying" && p.file == "b.mov") io.vanish(rig.dests[1]);
  });
  ASSERT_TRUE(r.outcome) << r.outcome.error();
  ASSERT_TRUE(r.outcome->dests[1].stopped);
  EXPECT_EQ(*r.outcome->dests[1].stopped,
            rig.dests[1] + " isn't there any more: the drive it was on has gone (unplugged or unmounted).");
  EXPECT_EQ(r.outcome->dests[0].verifiedFiles, 3u);
  EXPECT_EQ(r.outcome->files[2].dests[1].state, DestStateKind::pending);
}

// A drive unmounted under the run: its mount folder stays behind, empty, on the volume below
// it, where a copy would land on the computer's own disk. Counts what is made there since.
class UnmountedIo : public IoWrapper {
 public:
  UnmountedIo(const Io& base, std::string root) : IoWrapper(base), root_(std::move(root)) {}
  void unmount() { gone_ = true; }
  std::uint64_t made_since() const { return made_; }
  Result<std::optional<FileIdentity>> identity(const std::string& p) const override {
    auto id = IoWrapper::identity(p);
    if (gone_ && p == root_ && id && *id) (*id)->device += 1;
    return id;
  }
  Result<std::optional<std::uint64_t>> metadata(const std::string& p) const override {
    if (gone_ && below(p)) return std::optional<std::uint64_t>{};
    return IoWrapper::metadata(p);
  }
  Result<std::unique_ptr<FileWriter>> create_new(const std::string& p) const override {
    if (gone_ && below(p)) ++made_;
    return IoWrapper::create_new(p);
  }
  Status create_dir_all(const std::string& p) const override {
    if (gone_ && below(p)) ++made_;
    return IoWrapper::create_dir_all(p);
  }
  Status make_folders_below(const std::string& r, const std::string& rel) const override {
    if (gone_ && (below(r) || (r == root_ && !rel.empty()))) ++made_;
    return IoWrapper::make_folders_below(r, rel);
  }

 private:
  bool below(const std::string& p) const { return p.size() > root_.size() && p.starts_with(root_ + "/"); }
  std::string root_;
  std::atomic<bool> gone_{false};
  mutable std::atomic<std::uint64_t> made_{0};
};

// A drive that goes away in the middle of an offload is gone, whatever it answers: its FUSE
// program died (not connected), its device went (no such device, an I/O error at its root), or
// it was unmounted and left its folder behind. The destination stops at once, nothing more is
// written there, and the file it failed fails by that kind, so the row can say to resume once
// the drive is back rather than at once, where the copy would only fail again.
TEST(EngineFaults, ADriveThatGoesAwayMidCopyIsGoneByKind) {
  struct Case {
    const char* name;
    int error;  // what the drive answers for everything; 0: unmounted
  };
  const Case cases[] = {{"its FUSE program died", ENOTCONN}, {"its device went", ENODEV},
                        {"an I/O error at its root", EIO}, {"unmounted, its folder left behind", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({{"DCIM/a.mov", test::bytes_of(3000, 1)}, {"DCIM/b.mov", test::bytes_of(3000, 2)},
             {"DCIM/c.mov", test::bytes_of(3000, 3)}, {"d.mov", test::bytes_of(3000, 4)}},
            2);
    rig.tuning.maxBatchFiles = 1;
    FaultIo faults(posix_io());
    UnmountedIo io(faults, rig.dests[1]);
    std::atomic<bool> cancel{false};
    auto r = run(io, rig, cancel, [&](const EngineProgress& p) {
      if (p.phase != "copying" || p.file != "DCIM/b.mov") return;
      if (c.error) faults.unreachable(rig.dests[1], io_error_from_errno(c.error));
      else io.unmount();
    });
    ASSERT_TRUE(r.outcome) << r.outcome.error();
    const Outcome& o = *r.outcome;
    ASSERT_TRUE(o.dests[1].stopped);
    EXPECT_EQ(*o.dests[1].stopped, rig.dests[1] + " isn't there any more: the drive it was on has gone (unplugged or unmounted).");
    EXPECT_EQ(o.dests[0].verifiedFiles, 4u);
    std::size_t gone = 0;
    for (const FileResult& f : o.files) {
      const DestState& s = f.dests[1];
      if (s.state == DestStateKind::failed) {
        EXPECT_EQ(s.kind, Kind::driveGone) << f.rel << ": " << s.reason;
        ++gone;
      }
    }
    EXPECT_EQ(gone, 1u);
    EXPECT_EQ(io.made_since(), 0u);
  }
}

TEST(EngineFaults, AHungDriveIsGivenUpAfterTheStallLimit) {
  Rig rig({{"a.mov", test::bytes_of(1024 * 1024, 5)}, {"b.mov", test::bytes_of(1024 * 1024, 6)}}, 2);
  FaultIo io(posix_io());
  // A limit well above what a healthy drive takes on a loaded machine (a flush there took more
  // than a second on two cores): a drive given up stays given up for the run.
  io.stall(rig.dests[1], std::chrono::milliseconds(7000));
  EngineLimits limits;
  limits.stallLimit = std::chrono::milliseconds(3000);
  std::atomic<bool> cancel{false};
  auto r = run(io, rig, cancel, {}, limits);
  ASSERT_TRUE(r.outcome) << r.outcome.error();
  EXPECT_EQ(r.outcome->dests[0].verifiedFiles, 2u);
  // The drive stops for the run, its copies left to the resume (and its part files with them:
  // nothing more of the run touches a drive given up inside a call).
  ASSERT_TRUE(r.outcome->dests[1].stopped);
  EXPECT_NE(r.outcome->dests[1].stopped->find("stopped answering"), std::string::npos) << *r.outcome->dests[1].stopped;
  for (const auto& f : r.outcome->files) EXPECT_EQ(f.dests[1].state, DestStateKind::pending) << f.rel;
  test::expect_verified_means_on_disk(rig, *r.outcome, {1});
  std::this_thread::sleep_for(std::chrono::milliseconds(7100));  // let the given-up writer end
}

}  // namespace
}  // namespace mk

namespace mk {
namespace {

TEST(EngineOverlap, ReadBackOverlapsOnlyWhenEveryDriveOutrunsTheCard) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    bool fullVerify;
    std::uint64_t batches;
    std::uint64_t cardBytes, cardNanos;  // 1e9 bytes in 1e10 ns = 100.0 MB/s
    std::vector<std::pair<std::uint64_t, std::uint64_t>> writes;
    bool overlap;
  };
  std::vector<Case> cases = {
      {"first batch never", 0, false, 0, 1000000000, 10000000000, {{1500000000, 10000000000}}, false},
      {"150.0 against 100.0", 0, false, 1, 1000000000, 10000000000, {{1500000000, 10000000000}, {2000000000, 10000000000}}, true},
      {"149.9 against 100.0", 0, false, 1, 1000000000, 10000000000, {{1499000000, 10000000000}, {2000000000, 10000000000}}, false},
      {"a drive without a rate is ignored", 0, false, 1, 1000000000, 10000000000, {{1500000000, 10000000000}, {1000, 1}}, true},
      {"no drive has a rate", 0, false, 1, 1000000000, 10000000000, {{1000, 1}}, false},
      {"too little read from the card", 0, false, 1, 60000000, 100000000, {{1500000000, 1000000000}}, false},
      {"full verification", 0, true, 1, 1000000000, 10000000000, {{1500000000, 10000000000}}, false},
      {"mode 1 always", 1, true, 0, 0, 0, {}, true},
      {"mode 2 never", 2, false, 5, 1000000000, 10000000000, {{9000000000, 10000000000}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plan plan;
    plan.dests.resize(std::max<std::size_t>(1, c.writes.size()), "/nowhere");
    plan.fullVerify = c.fullVerify;
    Tuning tuning;
    tuning.overlapMode = c.mode;
    ProgressFn fn = [](const EngineProgress&) {};
    std::atomic<bool> cancel{false};
    RunState run(posix_io(), plan, tuning, fn, cancel, EngineLimits{}, 0);
    run.counters.cardBytes = c.cardBytes;
    run.counters.cardNanos = c.cardNanos;
    for (std::size_t i = 0; i < c.writes.size(); ++i) run.counters.write[i].add(c.writes[i].first, c.writes[i].second);
    EXPECT_EQ(should_overlap(run, c.batches), c.overlap);
  }
}

}  // namespace
}  // namespace mk
