// Card identity: fingerprint, layouts, clips and listing comparison.
#include <gtest/gtest.h>

#include "offload/card.h"

#include "common/path_checks.h"

namespace mk {
namespace {

// The defaults make one byte with a fixed time, so two entries built from the same rel count as
// unchanged and a test sets just the field it is about.
Entry file(std::string rel, std::uint64_t size = 1, std::int64_t t = 1718000000, std::uint32_t ns = 0) {
  return Entry{std::move(rel), size, t, ns, EntryKind::file};
}
Entry link(std::string rel, std::int64_t t = 1718000000) { return Entry{std::move(rel), 0, t, 0, EntryKind::link}; }

TEST(CardFingerprint, WorkedExampleAndItsInvariants) {
  std::vector<Entry> listing = {file("DCIM/100MEDIA/CLIP0001.MP4", 734003200, 1718012345),
                                file("DCIM/100MEDIA/CLIP0001.SRT", 20480, 1718012346), link("MISC/latest", 1718000000),
                                file("System Volume Information/IndexerVolumeGuid", 76, 1)};
  const std::string expected = "fp1:4f718bf303179c159c0d2ecbae86b6545686a8591857137fb88168715defa98d";
  EXPECT_EQ(card_fingerprint(listing), expected);
  std::vector<Entry> other(listing.rbegin(), listing.rend());
  // Reversed, the listing starts with the System Volume Information file. Putting a "._" file in
  // its place leaves the fingerprint as it was, so neither counts, and nor does the order of the
  // entries.
  other[0] = file("._junk", 5);
  other[1].mtime_ns = 123;
  EXPECT_EQ(card_fingerprint(other), expected);
  // other[1] is the link MISC/latest: a link's whole seconds are part of the fingerprint, while
  // the nanoseconds set above are not.
  other[1].mtime_s += 1;
  EXPECT_NE(card_fingerprint(other), expected);

  const std::string empty = card_fingerprint({file(".DS_Store")});
  EXPECT_EQ(empty, "fp1:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Two empty cards are not one card: the empty fingerprint never matches.
  EXPECT_TRUE(is_empty_card_fingerprint(empty));
  EXPECT_FALSE(same_card_fingerprint(empty, card_fingerprint({})));
  EXPECT_TRUE(same_card_fingerprint(expected, card_fingerprint(listing)));
}

TEST(CardLayout, ExtensionsAndClipFiles) {
  EXPECT_EQ(mk::file_extension("A001.MOV"), "mov");
  // The text after the last dot counts, in lower case. A dot that starts the name, or stands in a
  // folder's name, makes no extension.
  EXPECT_EQ(mk::file_extension("x/clip.tar.MP4"), "mp4");
  EXPECT_EQ(mk::file_extension(".mov"), std::nullopt);
  EXPECT_EQ(mk::file_extension("README"), std::nullopt);
  // A trailing dot gives an empty extension, which is not the same answer as none; is_clip_file
  // has to turn it down too, as checked below.
  EXPECT_EQ(mk::file_extension("clip."), "");
  EXPECT_EQ(mk::file_extension("a.b/README"), std::nullopt);
  EXPECT_FALSE(is_clip_file(file("clip.")));
  EXPECT_FALSE(is_clip_file(link("clip.mov")));
  EXPECT_FALSE(is_clip_file(file("._clip.mov")));
  EXPECT_TRUE(is_clip_file(file("CLIP.BRAW")));
}

TEST(CardLayout, RulesInWalkOrder) {
  std::vector<Entry> listing = {file("DCIM/100GOPRO/GX010001.MP4"), file("A001_C001.RDC/A001_C001_001.R3D"),
                                file("A001_C002.RDC/A001_C002_001.R3D"), file("contents/clip/0001.mxf"),
                                file("CONTENTS/AUDIO/0001.MXF"), file("x/SHOT.ARI"), link("PRIVATE/M4ROOT/link.mov")};
  // Seven entries give five names, since a layout met twice is named once. M4ROOT is seen through
  // a link alone, so links count here although is_clip_file refuses them.
  EXPECT_EQ(detect_card_formats(listing),
            (std::vector<std::string>{"DCIM (stills, drone or action camera)", "RED (.RDM/.RDC)", "Panasonic P2 (CONTENTS)",
                                      "ARRIRAW", "Sony XAVC S (M4ROOT)"}));
  EXPECT_TRUE(detect_card_formats({}).empty());
}

TEST(CardClips, ImageSequencesNeedTwentyFourFramesInAFolder) {
  std::vector<Entry> frames;
  // One frame short of the limit: A_1001 to A_1023 stay 23 clips, each named after its file
  // without the extension.
  for (int i = 1; i <= 23; ++i) frames.push_back(file("F/A_" + std::to_string(1000 + i) + ".DNG", 10, 1718000000 + i));
  auto clips = find_clips(frames);
  EXPECT_EQ(clips.size(), 23u);
  EXPECT_FALSE(clips[0].sequence);
  EXPECT_EQ(clips[0].name, "A_1001");

  // The 24th frame turns the folder into one clip. Its name sorts last but its time is the oldest,
  // so the clip's first time has to be the smallest of all, not that of the first frame.
  frames.push_back(file("F/A_1024.DNG", 10, 1700000000));
  clips = find_clips(frames);
  ASSERT_EQ(clips.size(), 1u);
  // 24 frames of 10 bytes make 240. The last time, 1718000023, comes from frame 23, and the clip
  // goes by its folder, F.
  EXPECT_EQ(clips[0], (ClipRef{"F", "F", 24, 240, 1700000000, 1718000023, true}));
  EXPECT_EQ(detect_card_formats(frames).back(), "Image sequence (one file per frame)");

  std::vector<Entry> root_frames;
  // As many frames in the card's root stay separate clips, because a sequence needs a folder.
  for (int i = 0; i < 24; ++i) root_frames.push_back(file("A_" + std::to_string(1000 + i) + ".dng"));
  EXPECT_EQ(find_clips(root_frames).size(), 24u);

  // Equal times are ordered by rel; clip times ignore the 1980 floor.
  auto ordered = find_clips({file("b.mov", 1, 5), file("a.mov", 1, 5), file("c.wav", 1, 4)});
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0].rel, "c.wav");
  EXPECT_EQ(ordered[1].rel, "a.mov");
}

TEST(CardIdentityRecord, CountsTimesAndJson) {
  // A.MP4 is one second older than the earliest time accepted, so it adds to files and bytes (100
  // + 50) but both times come from B.MP4. The "._" file and the link would move lastS to
  // 2000000000 if they were counted.
  auto id = scan_card("CARD", "serial:00000ABC",
                      {file("DCIM/A.MP4", 100, 315619199), file("DCIM/B.MP4", 50, 315619200), file("._B.MP4", 9, 2000000000),
                       link("L", 2000000000)});
  EXPECT_EQ(id.files, 2u);
  EXPECT_EQ(id.bytes, 150u);
  EXPECT_EQ(id.firstS, 315619200);
  EXPECT_EQ(id.lastS, 315619200);
  EXPECT_EQ(id.clips.size(), 2u);
  auto text = nlohmann::ordered_json(id).dump();
  EXPECT_TRUE(text.starts_with(R"({"volumeName":"CARD","volumeSerial":"serial:00000ABC","files":2,"bytes":150,"fingerprint":"fp1:)"))
      << text;
  auto back = strict::from_text<CardIdentity>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, id);

  auto unset = scan_card("X", std::nullopt, {file("a", 1, 315532800)});
  EXPECT_EQ(unset.firstS, std::nullopt);
  EXPECT_EQ(nlohmann::ordered_json(unset)["firstS"], nullptr);
}

TEST(CardCompare, SameGrownChangedDifferent) {
  std::vector<Entry> four = {file("a"), file("b"), file("c"), file("d")};
  // Two empty listings compare as the same, unlike two empty fingerprints. An empty listing
  // against a filled one is different, not grown.
  EXPECT_EQ(compare_listings({}, {}).kind, CardDiffKind::same);
  EXPECT_EQ(compare_listings({}, four).kind, CardDiffKind::different);
  EXPECT_EQ(compare_listings(four, four).kind, CardDiffKind::same);

  auto grown = four;
  grown.push_back(file("e"));
  grown.push_back(file("._e"));
  auto g = compare_listings(four, grown);
  // Grown means that entries were added and none is gone or changed; "._e" is not reported as
  // added. The JSON leaves out the empty lists.
  EXPECT_EQ(g, (CardDiff{CardDiffKind::grown, {}, {}, {"e"}}));
  EXPECT_EQ(nlohmann::ordered_json(g).dump(), R"({"kind":"grown","added":["e"]})");

  // Two of four unchanged: still this card.
  std::vector<Entry> two_kept = {file("a"), link("c"), file("d"), file("z")};
  // A link in the place of file c is one changed entry, not one gone and one added.
  auto c = compare_listings(four, two_kept);
  EXPECT_EQ(c, (CardDiff{CardDiffKind::changed, {"b"}, {"c"}, {"z"}}));
  EXPECT_EQ(nlohmann::ordered_json(c).dump(), R"({"kind":"changed","gone":["b"],"changed":["c"],"added":["z"]})");

  // Only a is unchanged: b and c have another size and d is gone. One of four kept is too few to
  // be this card, where two of four were enough.
  std::vector<Entry> one_kept = {file("a"), file("b", 2), file("c", 2)};
  EXPECT_EQ(compare_listings(four, one_kept).kind, CardDiffKind::different);

  auto ns_only = four;
  // Nanoseconds are ignored here as in the fingerprint, so both agree on what an unchanged file
  // is.
  ns_only[0].mtime_ns = 99;
  EXPECT_EQ(compare_listings(four, ns_only).kind, CardDiffKind::same);
}

TEST(CardVolume, WholeVolumes) {
  EXPECT_TRUE(is_whole_volume(""));
  EXPECT_TRUE(is_whole_volume("/"));
  EXPECT_FALSE(is_whole_volume("/usr/share"));
  EXPECT_FALSE(is_whole_volume("/no/such/folder"));
}

}  // namespace
}  // namespace mk
