// Where a resume reads its card: the card itself wherever it is mounted now, never an empty or
// other folder at the place the offload began.
#include "offload_runs/card_place.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "offload/io/posix_io.h"
#include "support/temp_dir.h"

namespace mk {
namespace {
namespace fs = std::filesystem;

// Lays out the same two paths whatever the tag, overwriting files already there. Tags of different
// length give different sizes: "raw a" is 5 bytes, "raw other card" 14, so a listing can tell such
// cards apart without reading them.
void fill(const fs::path& root, const std::string& tag) {
  test::write_file(root / "DCIM/100CANON/IMG_0001.CR3", "raw " + tag);
  test::write_file(root / "PRIVATE/M4ROOT/CLIP/C0001.MP4", "clip " + tag);
}

// The card's start snapshot, as a whole volume labelled A001 with `serial`.
CardFile snapshot_of(const fs::path& root, std::optional<std::string> serial, std::optional<bool> whole = true) {
  // Lists the folder as it is at this moment, so a case must take its snapshot before it renames,
  // refills or removes the card.
  auto listed = posix_io().list_folder(root.string());
  EXPECT_TRUE(listed);
  CardFile c{scan_card("A001", std::move(serial), *listed), *listed, whole};
  return c;
}

// Each case records a card, changes what lies on disk, and then asks where to read it given a list
// of mounted volumes. The answer is either a path or the refusal shown to the user.
TEST(CardPlace, AResumeFindsTheCardItselfWhereverItIsMounted) {
  test::TempDir t;
  // The second folder has a different name from the card's label, as when a mount point's name is
  // already taken. A search by folder name would miss it; the volume list still says A001.
  const fs::path old = t / "media/A001", later = t / "media/A0011", other = t / "media/OTHER";
  const std::string was = old.string();
  struct Case {
    const char* name;
    // Kept as a function because the folders may only be laid out after the previous case's have
    // been wiped.
    std::function<std::optional<CardFile>()> setup;  // lays out the folders, answers the snapshot
    std::function<std::vector<MountedVolume>()> mounted;
    std::string expect;  // the path read, or the refusal
  };
  // The serials differ so that one can stand for the recorded card and the other for a foreign
  // one.
  const std::optional<std::string> s1 = "serial:0000AAAA", s2 = "serial:0000BBBB";
  // A recorded serial decides by itself: the same one is accepted though files changed, another is
  // refused though the files match. Without serials both the label and the files must agree, and
  // an empty card has no files to agree on. A snapshot with whole set to false is a plain folder,
  // looked for only at its old path, so a mounted volume with the same label and serial doesn't
  // replace it.
  const std::vector<Case> cases = {
      {"back under another mount point, the old folder left empty",
       [&] { fill(old, "a"); auto c = snapshot_of(old, s1); fs::rename(old, later); fs::create_directories(old); return c; },
       [&] { return std::vector<MountedVolume>{{later.string(), "A001", s1}}; }, later.string()},
      {"back where it was",
       [&] { fill(old, "a"); return snapshot_of(old, s1); },
       [&] { return std::vector<MountedVolume>{{other.string(), "OTHER", s2}, {was, "A001", s1}}; }, was},
      {"another card of the same name at the old place, the card elsewhere, no serials",
       [&] { fill(old, "a"); auto c = snapshot_of(old, std::nullopt); fs::rename(old, later); fill(old, "other card"); return c; },
       [&] { return std::vector<MountedVolume>{{was, "A001", std::nullopt}, {later.string(), "A001", std::nullopt}}; },
       later.string()},
      {"the same serial with files changed since: still the card, the run says what changed",
       [&] { fill(old, "a"); auto c = snapshot_of(old, s1); fill(old, "changed"); return c; },
       [&] { return std::vector<MountedVolume>{{was, "A001", s1}}; }, was},
      {"the same files under another serial are another card",
       [&] { fill(old, "a"); return snapshot_of(old, s1); },
       [&] { return std::vector<MountedVolume>{{was, "A001", s2}}; }, "Plug in A001 to resume."},
      {"a volume of another name with the card's files and no serial is not taken",
       [&] { fill(old, "a"); auto c = snapshot_of(old, std::nullopt); fs::rename(old, other); return c; },
       [&] { return std::vector<MountedVolume>{{other.string(), "OTHER", std::nullopt}}; }, "Plug in A001 to resume."},
      {"nowhere: the empty mount folder is no card",
       [&] { fill(old, "a"); auto c = snapshot_of(old, s1); fs::remove_all(old); fs::create_directories(old); return c; },
       [&] { return std::vector<MountedVolume>{}; }, "Plug in A001 to resume."},
      {"an empty card without a serial can't be told from any empty volume",
       [&] { fs::create_directories(old); auto c = snapshot_of(old, std::nullopt); return c; },
       [&] { return std::vector<MountedVolume>{{was, "A001", std::nullopt}}; }, "Plug in A001 to resume."},
      {"a folder is read where it was",
       [&] { fill(old, "a"); return snapshot_of(old, s1, false); },
       [&] { return std::vector<MountedVolume>{}; }, was},
      {"a folder that isn't there",
       [&] { fill(old, "a"); auto c = snapshot_of(old, s1, false); fs::remove_all(old); return c; },
       [&] { return std::vector<MountedVolume>{{later.string(), "A001", s1}}; },
       "Put the card back in first: " + was + " isn't there."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leftovers would spoil later cases: a rename onto a filled folder fails, and an old card at
    // the first path could be found by mistake.
    fs::remove_all(t / "media");
    // Runs before the mounted list is built and the search starts, so the search sees the disk as
    // the case left it.
    const auto recorded = c.setup();
    auto found = find_card_now(posix_io(), recorded, was, c.mounted());
    // Path and refusal are compared as one string, so a refusal where a path was expected shows
    // its wording in the log.
    EXPECT_EQ(found ? *found : found.error(), c.expect);
  }
}

}  // namespace
}  // namespace mk
