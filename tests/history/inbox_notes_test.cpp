/*
 * Calls the offload inbox commands through a test host, over real files in a temporary home
 * folder. Listing answers with each accepted note's name and text; filing moves one named note
 * into the inbox's done subfolder and answers null.
 */
#include "history/inbox_notes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;
using mk::test::read_file;
using mk::test::write_file;

TEST(InboxNotes, ListsOnlyReadableTextNotesInByteOrder) {
  mk::test::TempHome home;
  mk::test::TestHost host;
  auto empty = host.call("offload_inbox_list");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, nlohmann::json::array());
  // Listing a missing inbox is an empty answer, not an error, and must not create the folder.
  EXPECT_FALSE(fs::exists(home.support() / "offload-inbox"));

  const fs::path inbox = home.support() / "offload-inbox";
  write_file(inbox / "b.txt", "format\t1\n");
  write_file(inbox / "a.txt", "\xEF\xBB\xBF" "destination\t/mnt/x\n");
  write_file(inbox / "B.TXT", "x");
  write_file(inbox / ".hidden.txt", "x");
  write_file(inbox / "notes.md", "x");
  write_file(inbox / "notes.txt.bak", "x");
  // These bytes aren't UTF-8, so the note is left out and the rest are still listed.
  write_file(inbox / "bad.txt", "\xFF\xFE");
  fs::create_directories(inbox / "c.txt");
  write_file(inbox / "done" / "old.txt", "x");
  // The link is left out although its target is itself a listed note.
  fs::create_symlink(inbox / "b.txt", inbox / "link.txt");
  auto notes = host.call("offload_inbox_list");
  ASSERT_TRUE(notes) << notes.error();
  // Byte order puts B (0x42) before a (0x61). The byte order mark stays in the text, as U+FEFF.
  EXPECT_EQ(notes->dump(), nlohmann::json::parse(R"([{"name":"B.TXT","text":"x"},)"
                                                 R"({"name":"a.txt","text":"\uFEFFdestination\t/mnt/x\n"},)"
                                                 R"({"name":"b.txt","text":"format\t1\n"}])")
                               .dump());
}

TEST(InboxNotes, FilingMovesOnlyBareNoteNames) {
  mk::test::TempHome home;
  mk::test::TestHost host;
  const fs::path inbox = home.support() / "offload-inbox";
  write_file(inbox / "x.txt", "new");
  // An earlier note of the same name is already filed; the new one replaces it.
  write_file(inbox / "done" / "x.txt", "old");
  write_file(inbox / "sub" / "x.txt", "sub");
  write_file(home.support() / "x.txt", "outside");
  for (const char* bad : {"..\\x.txt", "../x.txt", "sub/x.txt", ".x.txt", "x.log", ""}) {
    auto r = host.call("offload_inbox_done", {{"name", bad}});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Not an offload note.") << bad;
  }
  EXPECT_TRUE(fs::exists(home.support() / "x.txt"));
  EXPECT_TRUE(fs::exists(inbox / "sub" / "x.txt"));

  auto ok = host.call("offload_inbox_done", {{"name", "x.txt"}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, nullptr);
  EXPECT_EQ(read_file(inbox / "done" / "x.txt"), "new");
  EXPECT_FALSE(fs::exists(inbox / "x.txt"));

  // The copy in done doesn't count: with the source gone, filing again fails.
  auto gone = host.call("offload_inbox_done", {{"name", "x.txt"}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Couldn't file the offload note x.txt: No such file or directory (os error 2)");
  EXPECT_EQ(mk::offload_inbox_note(std::nullopt, "x.txt").error(), "No home folder.");
}

}  // namespace
