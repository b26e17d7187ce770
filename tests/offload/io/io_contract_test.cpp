// The Io contract on real files, for every implementation alike: new files that never take a
// used name, times that come back as set, renames that never replace, listings sorted by
// bytes, and the error kinds callers test. What only one system has (its links, caches, path
// forms, error texts) is tested beside that implementation.
#include "io_contract.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace mk::contract {
namespace {

// 2020-01-02T03:04:05.1234567Z
constexpr UnixTime kSomeTime{1577934245, 123456700};

// Reads until a read returns 0 and joins the pieces, which may be shorter than `piece`. A failed
// read is recorded as a test failure and ends the loop with what came so far, so the caller's
// comparison fails too instead of the loop spinning.
std::string read_through(FileReader& r, std::size_t piece) {
  std::string out, buf(piece, '\0');
  for (;;) {
    auto n = r.read(std::span<char>(buf.data(), buf.size()));
    EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().words());
    if (!n || *n == 0) return out;
    EXPECT_LE(*n, piece);
    out.append(buf.data(), *n);
  }
}

TEST_F(IoContract, CreateNewWritesDatesAndFlushesButNeverTakesAUsedName) {
  const std::string path = at("CLIP0001.MP4.mavikord-part");
  {
    // The inner scope closes the writer before the file is read back and listed, so the checks
    // below see the finished file and not one still open.
    auto w = io().create_new(path);
    // gtest evaluates the streamed text only when the check fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(w.has_value()) << w.error().words();
    ASSERT_TRUE((*w)->write_all("first ").has_value());
    ASSERT_TRUE((*w)->write_all(std::string(100000, 'x')).has_value());
    // The time is set after the last write, because a later write would move it on to the present.
    // The flush that follows must leave it alone.
    ASSERT_TRUE((*w)->set_modified(kSomeTime).has_value());
    ASSERT_TRUE((*w)->flush().has_value());
  }
  EXPECT_EQ(io().read_all(path).value(), "first " + std::string(100000, 'x'));
  EXPECT_EQ(io().metadata(path).value(), 100006u);
  auto listing = io().list_folder(root()).value();
  ASSERT_EQ(listing.size(), 1u);
  // The size is 6 bytes of "first " plus 100000. The nanoseconds, 123456700, are a whole number of
  // 100 ns steps, so a file system that keeps time in such steps can give them back exactly.
  EXPECT_EQ(listing[0], (Entry{"CLIP0001.MP4.mavikord-part", 100006, kSomeTime.secs, kSomeTime.nanos, EntryKind::file}));

  auto again = io().create_new(path);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, Kind::alreadyExists);
  EXPECT_EQ(io().metadata(path).value(), 100006u) << "a refused create must not truncate the file";

  // A folder of that name counts as taken too.
  ASSERT_TRUE(io().create_dir_all(at("taken")).has_value());
  EXPECT_FALSE(io().create_new(at("taken")).has_value());
  // create_new makes no parent folders. Callers have to run create_dir_all first, as put() does.
  EXPECT_EQ(io().create_new(at("missing/x")).error().kind, Kind::notFound);
}

TEST_F(IoContract, TimesAtOrBefore1601AreNotAppliedAndTimesBefore1970List) {
  {
    auto w = io().create_new(at("early")).value();
    // Nanoseconds count forward from the second, also before 1970: -1 s plus 500000000 ns is half
    // a second before the epoch. The listing must return the same pair, not 0 and a negative
    // fraction.
    ASSERT_TRUE(w->set_modified(UnixTime{-1, 500000000}).has_value());  // 1969-12-31T23:59:59.5Z
    auto k = io().create_new(at("kept")).value();
    ASSERT_TRUE(k->set_modified(kSomeTime).has_value());
    // This call and the next report success yet change nothing, so the file keeps kSomeTime from
    // the call before. A caller can't tell from the result that the time was skipped.
    ASSERT_TRUE(k->set_modified(UnixTime{-11644473600, 0}).has_value());  // 1601-01-01T00:00:00Z
    ASSERT_TRUE(k->set_modified(UnixTime{-20000000000, 0}).has_value());
  }
  auto listing = io().list_folder(root()).value();
  ASSERT_EQ(listing.size(), 2u);
  // "early" sorts before "kept", which fixes the indexes used here.
  EXPECT_EQ(listing[0].rel, "early");
  EXPECT_EQ(listing[0].mtime_s, -1);
  EXPECT_EQ(listing[0].mtime_ns, 500000000u);
  EXPECT_EQ(listing[1].rel, "kept");
  EXPECT_EQ(listing[1].mtime_s, kSomeTime.secs);
  EXPECT_EQ(listing[1].mtime_ns, kSomeTime.nanos);
}

TEST_F(IoContract, ReadsEveryByteInOrderWhateverTheCallersBuffer) {
  std::string bytes(10'000'000, '\0');
  // Each byte is taken from bits 13 to 20 of the product, so neighbouring 4096-byte blocks hold
  // different bytes. A block skipped, repeated or swapped with its neighbour then breaks the
  // comparison, which a file of equal bytes would hide.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  put("A.MOV", bytes);

  put("small.WAV", bytes.substr(0, 100'000));

  struct Case {
    const char* file;
    std::size_t piece;
    std::size_t size;
  };
  // With 8 MiB pieces the file takes one full buffer of 8388608 bytes and a rest of 1611392. With
  // 1000003 the reads after a full first one start off a 4096-byte boundary, 579 bytes past one
  // for the second. Pieces of 7 are far smaller than a block, so the reader has to hand out what
  // it fetched bit by bit; the smaller file keeps the number of calls down.
  for (const Case& c : {Case{"A.MOV", std::size_t{8} << 20, bytes.size()}, Case{"A.MOV", 1'000'003, bytes.size()},
                        Case{"small.WAV", 7, 100'000}}) {
    SCOPED_TRACE(c.piece);
    auto reader = io().open_unbuffered(at(c.file));
    ASSERT_TRUE(reader.has_value()) << reader.error().words();
    // Comparing inside EXPECT_TRUE keeps ten million bytes out of the log when the contents
    // differ.
    EXPECT_TRUE(read_through(**reader, c.piece) == bytes.substr(0, c.size));
    std::vector<char> buf(c.piece);
    // read_through has already met the end once. Asking again must give 0 bytes, neither an error
    // nor old data.
    EXPECT_EQ((*reader)->read(buf).value(), 0u) << "the end stays the end";
  }
}

// A copy is written in the card's pieces: whole 8 MiB chunks from buffers on a 4096-byte
// boundary, a short last piece, and now and then a piece that starts off a boundary or off a
// block. Every byte lands once and in order, whichever way each piece goes to the drive.
TEST_F(IoContract, WritesEveryByteInOrderWhateverThePieces) {
  constexpr std::size_t kChunk = std::size_t{8} << 20;
  // Aligned by hand: the Windows runtime has no aligned_alloc.
  std::vector<char> room(2 * kChunk + 4096);
  // Moves up to the next 4096-byte boundary. An address 16 past a boundary gets 4080 added; one
  // already on a boundary gets 4096 % 4096 = 0. At most 4095 bytes are skipped, which the extra
  // 4096 in `room` covers.
  char* const aligned = room.data() + (4096 - reinterpret_cast<std::uintptr_t>(room.data()) % 4096) % 4096;
  for (std::size_t i = 0; i < 2 * kChunk; ++i) aligned[i] = static_cast<char>((i * 2654435761u) >> 11);
  struct Piece {
    std::size_t from;  // offset into the aligned buffer the piece starts at
    std::size_t size;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
  };
  // Two things vary apart from each other: where the piece lies in memory and where it lands in
  // the file. After a piece of 4096 + 5 bytes the next chunk is aligned in memory but starts at
  // file offset 4101. A piece from offset 1 is the reverse: at the start of the file, but off the
  // boundary in memory. The empty piece must neither fail nor move the position.
  const std::vector<Case> cases = {
      {"whole chunks and a short tail", {{0, kChunk}, {0, kChunk}, {0, 1000}}},
      {"one block exactly", {{0, 4096}}},
      {"less than a block", {{0, 17}}},
      {"a block and one byte", {{0, 4097}}},
      {"a tail, then whole chunks again", {{0, 4096 + 5}, {0, kChunk}}},
      {"a buffer off the boundary first", {{1, 65536}, {0, kChunk}}},
      {"an empty piece between", {{0, 8192}, {0, 0}, {0, 8192 + 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The position in `cases` makes the name, "copy-0" to "copy-6". Each case needs its own, since
    // create_new refuses a used name.
    const std::string path = at(std::string("copy-") + std::to_string(&c - cases.data()));
    std::string expected;
    {
      auto w = io().create_new(path);
      ASSERT_TRUE(w.has_value()) << w.error().words();
      for (const Piece& p : c.pieces) {
        // A view and not a string: a copy would lie at another address, and the alignment the case
        // is about would be lost before write_all sees it.
        const std::string_view piece(aligned + p.from, p.size);
        ASSERT_TRUE((*w)->write_all(piece).has_value());
        expected.append(piece);
      }
      ASSERT_TRUE((*w)->flush().has_value());
    }
    // Size and content are checked after the writer is closed. A tail padded to a full block would
    // show here: "a block and one byte" must give 4097, not 8192.
    EXPECT_EQ(io().metadata(path).value(), expected.size());
    EXPECT_TRUE(io().read_all(path).value() == expected);
  }
}

TEST_F(IoContract, EmptyAndMissingFiles) {
  // put() still calls write_all with no bytes, so this also covers a file whose only write is
  // empty.
  put("empty", "");
  auto reader = io().open_unbuffered(at("empty")).value();
  std::vector<char> buf(4096);
  EXPECT_EQ(reader->read(buf).value(), 0u);

  // A missing file fails at open, so a caller learns of it before the first read.
  auto missing = io().open_unbuffered(at("gone.MP4"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, Kind::notFound);
  EXPECT_EQ(io().read_all(at("gone.MP4")).error().kind, Kind::notFound);
}

TEST_F(IoContract, RenamesButNeverReplaces) {
  put("A.MP4.mavikord-part", "new copy");
  ASSERT_TRUE(io().rename_no_replace(at("A.MP4.mavikord-part"), at("A.MP4")).has_value());
  EXPECT_EQ(io().read_all(at("A.MP4")).value(), "new copy");
  EXPECT_FALSE(exists("A.MP4.mavikord-part"));

  // A file that appeared under the target name during the copy stays as it was.
  put("B.MP4", "somebody else's file");
  put("B.MP4.mavikord-part", "our copy");
  auto clash = io().rename_no_replace(at("B.MP4.mavikord-part"), at("B.MP4"));
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().kind, Kind::alreadyExists);
  EXPECT_EQ(io().read_all(at("B.MP4")).value(), "somebody else's file");
  EXPECT_EQ(io().read_all(at("B.MP4.mavikord-part")).value(), "our copy");

  // Not even an empty folder is replaced.
  ASSERT_TRUE(io().create_dir_all(at("C.MP4")).has_value());
  // The part file is still there because the refused rename above left it, so the only thing in
  // the way is the folder.
  EXPECT_FALSE(io().rename_no_replace(at("B.MP4.mavikord-part"), at("C.MP4")).has_value());
  // D.MP4 is a free name, so notFound can only be about the source.
  EXPECT_EQ(io().rename_no_replace(at("nothing"), at("D.MP4")).error().kind, Kind::notFound);
}

// A batch of renames: each name is given without replacing anything, and a move that can't be
// made fails alone while the rest of the batch goes on.
TEST_F(IoContract, ABatchRenamesEachWithoutReplacingAndFailsOnlyItsOwn) {
  put("DCIM/A002.MOV", "already here");
  // Each file holds its own name, so the reads after the batch show which file ended up where.
  for (const char* name : {"DCIM/A001.part", "DCIM/A002.part", "top.part"}) put(name, name);
  // Failing moves stand between two good ones: the last has to succeed after two failures. Results
  // come back in the order of the moves, one for each, so r[i] belongs to moves[i].
  std::vector<Io::Move> moves = {
      {at("DCIM/A001.part"), at("DCIM/A001.MOV")},
      {at("DCIM/A002.part"), at("DCIM/A002.MOV")},
      {at("missing.part"), at("missing.MOV")},
      {at("top.part"), at("top.wav")},
  };
  auto r = io().rename_all_no_replace(moves);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_TRUE(r[0].has_value());
  ASSERT_FALSE(r[1].has_value());
  EXPECT_EQ(r[1].error().kind, Kind::alreadyExists);
  ASSERT_FALSE(r[2].has_value());
  EXPECT_EQ(r[2].error().kind, Kind::notFound);
  EXPECT_TRUE(r[3].has_value());
  EXPECT_EQ(io().read_all(at("DCIM/A001.MOV")).value(), "DCIM/A001.part");
  EXPECT_EQ(io().read_all(at("DCIM/A002.MOV")).value(), "already here");
  // A refused move leaves its source under the old name, with its bytes, so nothing is lost and it
  // can be tried again.
  EXPECT_EQ(io().read_all(at("DCIM/A002.part")).value(), "DCIM/A002.part");
  EXPECT_EQ(io().read_all(at("top.wav")).value(), "top.part");
  EXPECT_FALSE(exists("DCIM/A001.part"));
  EXPECT_FALSE(exists("missing.MOV"));
  // An empty batch is no error and gives an empty result.
  EXPECT_TRUE(io().rename_all_no_replace({}).empty());
}

TEST_F(IoContract, FlushAndRemoveCopeWithReadOnlyFiles) {
  put("plain", "data");
  EXPECT_TRUE(io().flush_file(at("plain")).has_value());
  put("locked", "data");
  // The mark stays on for the removal below, so remove_file must cope with it too and not just
  // flush_file.
  io_under_test().make_read_only(at("locked"));
  EXPECT_TRUE(io().flush_file(at("locked")).has_value()) << "a read-only file has nothing to flush";
  // The leniency ends at read-only files: a path with no file is still an error, for flush and for
  // remove.
  EXPECT_EQ(io().flush_file(at("absent")).error().kind, Kind::notFound);

  ASSERT_TRUE(io().remove_file(at("plain")).has_value());
  auto removed = io().remove_file(at("locked"));
  EXPECT_TRUE(removed.has_value()) << removed.error().words();
  EXPECT_FALSE(exists("locked"));
  EXPECT_EQ(io().remove_file(at("absent")).error().kind, Kind::notFound);
}

TEST_F(IoContract, FlushFolderTakesEveryFolderAndFailsWhereThereIsNone) {
  put("DCIM/100MEDIA/A001.MOV", "clip");
  // Covers a folder that holds only a folder and one that holds a file. The test's own root
  // follows.
  for (const char* folder : {"DCIM", "DCIM/100MEDIA"}) {
    auto flushed = io().flush_folder(at(folder));
    EXPECT_TRUE(flushed.has_value()) << folder << ": " << flushed.error().words();
  }
  EXPECT_TRUE(io().flush_folder(root()).has_value());
  EXPECT_EQ(io().flush_folder(at("absent")).error().kind, Kind::notFound);
  EXPECT_EQ(io().read_all(at("DCIM/100MEDIA/A001.MOV")).value(), "clip");
}

TEST_F(IoContract, CreateDirAllMakesEveryMissingParent) {
  ASSERT_TRUE(io().create_dir_all(at("Mavikord Offload/ascmhl/deeper")).has_value());
  EXPECT_TRUE(io().create_dir_all(at("Mavikord Offload/ascmhl/deeper")).has_value()) << "existing is fine";
  // A separator at the end must neither fail nor make a folder with an empty name; the listing
  // below holds just "ascmhl".
  EXPECT_TRUE(io().create_dir_all(at("Mavikord Offload/")).has_value());
  auto names = io().read_dir(at("Mavikord Offload"));
  EXPECT_EQ(names.value(), (std::vector<std::string>{"ascmhl"}));
  put("Mavikord Offload/ascmhl/deeper/x", "1");
  EXPECT_FALSE(io().create_dir_all(at("Mavikord Offload/ascmhl/deeper/x")).has_value()) << "a file is no folder";
  // A file in the middle of the path fails as well as one at its end. "Exists already" counts as
  // success only for folders.
  EXPECT_FALSE(io().create_dir_all(at("Mavikord Offload/ascmhl/deeper/x/y")).has_value());
}

// A copy's folders are made below its destination and never through a link: a link someone put
// at a folder of the copy, or in the destination's place, is refused by its name and nothing
// is made where it leads.
TEST_F(IoContract, FoldersBelowADestinationAreNeverReachedThroughALink) {
  // Neither "Shoot" nor "Day 1" exists yet, so the call makes the destination itself as well as
  // the folders below it.
  ASSERT_TRUE(io().make_folders_below(at("Shoot/Day 1"), "DCIM/100MEDIA").has_value());
  EXPECT_TRUE(io().make_folders_below(at("Shoot/Day 1"), "DCIM/100MEDIA").has_value()) << "existing is fine";
  // An empty second argument asks for the destination alone. With a file in that place, as in the
  // last check before the links, it fails.
  EXPECT_TRUE(io().make_folders_below(at("Shoot/Day 1"), "").has_value());
  EXPECT_EQ(io().read_dir(at("Shoot/Day 1/DCIM")).value(), (std::vector<std::string>{"100MEDIA"}));
  put("Shoot/Day 1/x", "1");
  EXPECT_FALSE(io().make_folders_below(at("Shoot/Day 1"), "x").has_value()) << "a file is no folder";
  EXPECT_FALSE(io().make_folders_below(at("Shoot/Day 1/x"), "").has_value());

  ASSERT_TRUE(io().create_dir_all(at("elsewhere")).has_value());
  // Either link failing skips the rest, but the checks above have run by then. Both links lead to
  // the same empty folder, so one look at it at the end covers all the cases.
  if (!io_under_test().make_folder_link(at("Shoot/Day 1/CLIPS"), at("elsewhere")) ||
      !io_under_test().make_folder_link(at("Shoot/Linked"), at("elsewhere"))) {
    GTEST_SKIP() << "this system makes no folder links";
  }
  struct Case {
    const char* root;
    const char* rel;
    const char* link;
  };
  // The link stands in turn at the last folder, at a folder on the way, at the destination itself
  // (with and without folders below it), and above the destination. In the last case "Day 2" would
  // have been made inside "elsewhere" had the link been followed. `link` is the path the error has
  // to name, which is not always the path asked for.
  for (const Case& c : {Case{"Shoot/Day 1", "CLIPS", "Shoot/Day 1/CLIPS"}, Case{"Shoot/Day 1", "CLIPS/A", "Shoot/Day 1/CLIPS"},
                        Case{"Shoot/Linked", "", "Shoot/Linked"}, Case{"Shoot/Linked", "DCIM", "Shoot/Linked"},
                        Case{"Shoot/Linked/Day 2", "DCIM", "Shoot/Linked"}}) {
    SCOPED_TRACE(std::string(c.root) + " + " + c.rel);
    auto made = io().make_folders_below(at(c.root), c.rel);
    ASSERT_FALSE(made.has_value());
    EXPECT_NE(made.error().words().find(at(c.link)), std::string::npos) << made.error().words();
  }
  EXPECT_EQ(io().read_dir(at("elsewhere")).value(), std::vector<std::string>{}) << "nothing made through a link";
}

TEST_F(IoContract, MetadataAnswersSizesAndNothingForMissingPaths) {
  put("seven", "1234567");
  EXPECT_EQ(io().metadata(at("seven")).value(), 7u);
  // A folder has metadata too, so an answer alone does not prove that the path is a file. Its size
  // is left unchecked.
  EXPECT_TRUE(io().metadata(root()).value().has_value());
  EXPECT_FALSE(io().metadata(at("nope")).value().has_value());
  // Missing is an empty answer, not an error, even when the parent is missing as well. value()
  // would throw on an error, so these lines check both.
  EXPECT_FALSE(io().metadata(at("nope/deeper")).value().has_value());
}

// The identity belongs to the file: a rename keeps it, another file of the same bytes and time
// under another name has its own, and a change of the file changes it.
TEST_F(IoContract, IdentityFollowsTheFileNotItsName) {
  {
    auto w = io().create_new(at("a.part"));
    ASSERT_TRUE(w.has_value()) << w.error().words();
    ASSERT_TRUE((*w)->write_all("12345").has_value());
    ASSERT_TRUE((*w)->set_modified(kSomeTime).has_value());
    ASSERT_TRUE((*w)->flush().has_value());
  }
  // Taken after the writer is closed, so that nothing later in the test but the rename and the
  // append touches the file.
  const auto first = io().identity(at("a.part")).value();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size, 5u);
  EXPECT_EQ(first->mtime_s, kSomeTime.secs);
  EXPECT_EQ(first->mtime_ns, kSomeTime.nanos);
  ASSERT_TRUE(io().rename_no_replace(at("a.part"), at("a")).has_value());
  EXPECT_EQ(io().identity(at("a")).value(), first) << "a rename must keep the identity";
  {
    auto w = io().create_new(at("twin"));
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE((*w)->write_all("12345").has_value());
    ASSERT_TRUE((*w)->set_modified(kSomeTime).has_value());
  }
  // Size and time are equal, 5 bytes at kSomeTime, so the identity must hold something more than
  // those two to tell the files apart.
  EXPECT_NE(io().identity(at("twin")).value(), first) << "two files share an identity";
  // One more byte makes the size 6, so the identity differs under the same name.
  io_under_test().write_at_end_elsewhere(at("a"), "6");
  EXPECT_NE(io().identity(at("a")).value(), first);
  EXPECT_FALSE(io().identity(at("nope")).value().has_value());
  EXPECT_FALSE(io().identity(at("nope/deeper")).value().has_value());
}

TEST_F(IoContract, WriteAtomicReplacesAndLeavesNoPartFile) {
  const std::string path = at("offload-1.json");
  ASSERT_TRUE(io().write_atomic(path, "old").has_value());
  // Unlike rename_no_replace, this one takes the place of an existing file. The longer text must
  // come back whole.
  ASSERT_TRUE(io().write_atomic(path, "new and longer").has_value());
  EXPECT_EQ(io().read_all(path).value(), "new and longer");
  EXPECT_FALSE(io().metadata(path + ".mavikord-part").value().has_value());

  // A part file left by an interrupted write is cleared by the next one.
  put("offload-1.json.mavikord-part", "stale");
  ASSERT_TRUE(io().write_atomic(path, "third").has_value());
  EXPECT_EQ(io().read_all(path).value(), "third");
  EXPECT_FALSE(io().metadata(path + ".mavikord-part").value().has_value());

  // The target's folder is not made on the way; the caller has to have it ready.
  EXPECT_EQ(io().write_atomic(at("no folder/x.json"), "x").error().kind, Kind::notFound);
}

TEST_F(IoContract, AppendSyncCreatesAndAlwaysAppendsAtTheEnd) {
  const std::string journal = at("1.journal.jsonl");
  ASSERT_TRUE(io().append_sync(journal, "{\"t\":\"start\"}\n").has_value());
  ASSERT_TRUE(io().append_sync(journal, "{\"t\":\"verified\"}\n").has_value());
  // Another handle that wrote meanwhile does not make the next append land in the middle.
  io_under_test().write_at_end_elsewhere(journal, "{}\n");
  ASSERT_TRUE(io().append_sync(journal, "{\"t\":\"done\"}\n").has_value());
  // The foreign line stands between "verified" and "done". An append that kept its own idea of the
  // end would have written over it.
  EXPECT_EQ(io().read_all(journal).value(), "{\"t\":\"start\"}\n{\"t\":\"verified\"}\n{}\n{\"t\":\"done\"}\n");
  // The journal file is created when absent, its folder is not.
  EXPECT_FALSE(io().append_sync(at("no folder/j.jsonl"), "x").has_value());
}

TEST_F(IoContract, ReadDirNamesFilesAndFoldersAndMissingIsEmpty) {
  put("ascmhl/0001_CARD_2024-01-01_000000Z.mhl", "x");
  ASSERT_TRUE(io().create_dir_all(at("ascmhl/sub")).has_value());
  auto names = io().read_dir(at("ascmhl")).value();
  // The test relies on no order from read_dir, so it sorts first. list_folder is the one that
  // promises an order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0001_CARD_2024-01-01_000000Z.mhl", "sub"}));
  EXPECT_TRUE(io().read_dir(at("ascmhl/sub")).value().empty());
  // A missing folder reads as empty here, while list_folder fails on one. Callers that must tell
  // missing from empty need list_folder.
  EXPECT_TRUE(io().read_dir(at("no such folder")).value().empty());
  EXPECT_TRUE(io().read_dir(at("missing/deeper")).value().empty());
}

TEST_F(IoContract, ListsFilesSortedByBytesWithUtf8Names) {
  put("DCIM/100MEDIA/A.MP4", "aaaa");
  put("._A.MP4", "r");
  put("B", "");
  put("a", "");
  put("Grüße/日本.MOV", "12");
  put("System Volume Information/IndexerVolumeGuid", "g");
  // Folders are not entries of their own, so this empty pair must leave no trace in the listing.
  ASSERT_TRUE(io().create_dir_all(at("empty/also empty")).has_value());

  auto listing = io().list_folder(root());
  ASSERT_TRUE(listing.has_value()) << listing.error().words();
  std::vector<std::string> rels;
  for (const auto& e : *listing) rels.push_back(e.rel);
  // Order goes by the bytes of the whole relative path: '.' is 0x2E, 'B' 0x42, 'D' 0x44, 'G' 0x47,
  // 'S' 0x53 and 'a' 0x61. Capitals therefore come before "a", whatever the locale. Paths use "/"
  // on every system.
  EXPECT_EQ(rels, (std::vector<std::string>{"._A.MP4", "B", "DCIM/100MEDIA/A.MP4", "Grüße/日本.MOV",
                                            "System Volume Information/IndexerVolumeGuid", "a"}))
      << "sorted by UTF-8 bytes; system entries listed like any other";
  EXPECT_EQ((*listing)[2].size, 4u);
  EXPECT_EQ((*listing)[2].kind, EntryKind::file);

  ASSERT_TRUE(io().create_dir_all(at("only empty/inside")).has_value());
  EXPECT_TRUE(io().list_folder(at("only empty")).value().empty());
}

TEST_F(IoContract, LinksAreEntriesAndNeverFollowed) {
  put("target/inside.MP4", "12345");
  ASSERT_TRUE(io().create_dir_all(at("card")).has_value());
  if (!io_under_test().make_folder_link(at("card/to-folder"), at("target"))) {
    GTEST_SKIP() << "this system makes no symbolic links";
  }
  auto listing = io().list_folder(at("card"));
  ASSERT_TRUE(listing.has_value()) << listing.error().words();
  // One entry means the file behind the link, inside.MP4, was not listed through it. The link's
  // size is given as 0 and not as that of its target.
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ((*listing)[0].rel, "to-folder");
  EXPECT_EQ((*listing)[0].kind, EntryKind::link);
  EXPECT_EQ((*listing)[0].size, 0u);
  // A link uses up its name like a file or folder does, so nothing is created through it.
  EXPECT_TRUE(io().create_new(at("card/to-folder")).error().kind == Kind::alreadyExists);
}

TEST_F(IoContract, AMissingRootOrAFileFailsWithTheSystemTextAlone) {
  auto missing = io().list_folder(at("no card here"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, Kind::notFound);
  // The pattern must match the whole text and allows no colon, so a path or a prefix such as
  // "open: " would fail it. "No such file or directory (os error 2)" passes.
  EXPECT_TRUE(std::regex_match(missing.error().words(), std::regex("[^:]+ \\(os error [0-9]+\\)"))) << missing.error().words();

  EXPECT_EQ(io().list_folder("").error().kind, Kind::notFound) << "no path is no folder";

  put("file", "x");
  auto file = io().list_folder(at("file"));
  ASSERT_FALSE(file.has_value());
  // For a file only the form of the text is held, not the kind, since no kind is promised here.
  EXPECT_TRUE(std::regex_match(file.error().words(), std::regex("[^:]+ \\(os error [0-9]+\\)"))) << file.error().words();
}

TEST_F(IoContract, VolumeAndFreeSpaceOfAFolderNotYetMadeAreItsNearestAncestors) {
  const VolumeInfo here = io().volume_info(root());
  EXPECT_TRUE(here.mount.has_value());
  EXPECT_FALSE(here.network);
  EXPECT_TRUE(here.fsType.has_value());
  // None of the three folders exists, so the answer has to come from the nearest one that does,
  // the root.
  EXPECT_EQ(io().volume_info(at("not/made/yet")), here);

  const auto space = io().free_space(root());
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(*space, 0u);
  // The check below subtracts the smaller number from the larger, so the difference can't fall
  // below zero whichever way the free space moved.
  const auto later = io().free_space(at("Mavikord Offload/not yet"));
  ASSERT_TRUE(later.has_value());
  // Other tests write meanwhile; the answer is the same volume's, give or take.
  EXPECT_LT(*later > *space ? *later - *space : *space - *later, 1'000'000'000u);

  // The blocks files are given room in: a power of two, the same below the folder.
  const auto unit = io().allocation_unit(root());
  ASSERT_TRUE(unit.has_value());
  // Zero is ruled out first because it would pass the next check.
  EXPECT_GT(*unit, 0u);
  // A power of two has a single bit set, so taking 1 off shares no bit with it: 4096 & 4095 is 0,
  // while 6144 & 6143 is 4096.
  EXPECT_EQ(*unit & (*unit - 1), 0u) << *unit;
  EXPECT_EQ(io().allocation_unit(at("Mavikord Offload/not yet")), unit);
}

}  // namespace
}  // namespace mk::contract
