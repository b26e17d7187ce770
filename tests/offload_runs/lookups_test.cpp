// The lookups and filters of the clip, photo and phone features.
#include <gtest/gtest.h>

#include <filesystem>

#include "offload_runs/lookups.h"
#include "support/temp_dir.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Fractions are cut toward zero (2.9 gives 2), negatives give 0 and anything too large stops at
// UINT64_MAX: 18446744073709551616 is one past it. A value that isn't a number gives 0, even
// digits in quotes.
TEST(Lookups, LenientUnsigned) {
  struct Case { const char* text; std::uint64_t want; } cases[] = {
      {"1.5e3", 1500}, {"2.9", 2}, {"0.5", 0}, {"-3", 0}, {"1e30", UINT64_MAX}, {"18446744073709551616", UINT64_MAX},
      {"18446744073709551615", UINT64_MAX}, {"\"42\"", 0}, {"null", 0}, {"true", 0}, {"[]", 0}, {"{}", 0}, {"7", 7}};
  for (const auto& c : cases) {
    auto tree = strict::parse(c.text);
    // Stops here on a failed parse, because the next line dereferences the tree.
    ASSERT_TRUE(tree) << c.text;
    EXPECT_EQ(lenient_u64(*tree), c.want) << c.text;
  }
}

TEST(Lookups, PhonePullsAndStaleNames) {
  test::TempDir phone;
  test::write_file(phone / "a.jpg", "x");
  test::write_file(phone / "b.jpg.enc", "x");
  fs::create_directories(phone / "dir.jpg");
  // All four names carry the same recorded pair, so for an unchanged file only what lies on disk
  // decides.
  SyncedMap synced{{"a.jpg", {1, 2}}, {"b.jpg", {1, 2}}, {"c.jpg", {1, 2}}, {"dir.jpg", {1, 2}}};
  EXPECT_TRUE(needs_pull({"new.jpg", 1, 2}, synced, phone.str()));
  EXPECT_TRUE(needs_pull({"a.jpg", 1, 3}, synced, phone.str()));
  EXPECT_FALSE(needs_pull({"a.jpg", 1, 2}, synced, phone.str()));
  // Only b.jpg.enc is on disk, and that counts as having b.jpg.
  EXPECT_FALSE(needs_pull({"b.jpg", 1, 2}, synced, phone.str()));
  EXPECT_TRUE(needs_pull({"c.jpg", 1, 2}, synced, phone.str()));
  // A folder of that name doesn't count as the pulled file.
  EXPECT_TRUE(needs_pull({"dir.jpg", 1, 2}, synced, phone.str()));

  // This name is kept though the list is empty; the bare "Places" and the lower-case "places/x"
  // are stale unless listed.
  EXPECT_FALSE(is_stale_synced_name("Places/client.geojson", {}));
  EXPECT_TRUE(is_stale_synced_name("Places", {}));
  EXPECT_TRUE(is_stale_synced_name("places/x", {"a"}));
  EXPECT_FALSE(is_stale_synced_name("places/x", {"places/x"}));
}

TEST(Lookups, ClipProxies) {
  EXPECT_EQ(proxy_stem("A001_proxy"), "a001");
  EXPECT_EQ(proxy_stem("A001"), "a001");
  // More than one ending can come off: both _prx and _P go, and the rest is lower-cased.
  EXPECT_EQ(proxy_stem("clip_P_prx"), "clip");
  EXPECT_EQ(proxy_stem("A001S03"), "a001");
  test::TempDir d;
  test::write_file(d / "A001.mxf", "c");
  test::write_file(d / "A001_proxy.MP4", "p");
  test::write_file(d / "A001_proxy.m4v", "p");
  test::write_file(d / ".A001_proxy.mp4", "p");
  fs::create_directories(d / "A001.mov");
  const std::string clip = (d / "A001.mxf").string(), key = proxy_stem("A001");
  EXPECT_TRUE(is_clip_proxy((d / "A001_proxy.MP4").string(), clip, key));
  EXPECT_FALSE(is_clip_proxy(clip, clip, key));
  // The doubled slash still names the clip itself, which is never its own proxy; comparing the
  // path text alone would miss that.
  EXPECT_FALSE(is_clip_proxy(d.str() + "//A001.mxf", clip, key));
  EXPECT_FALSE(is_clip_proxy((d / "A001_proxy.m4v").string(), clip, key));
  EXPECT_FALSE(is_clip_proxy((d / ".A001_proxy.mp4").string(), clip, key));
  // The stem matches, but A001.mov is a folder here.
  EXPECT_FALSE(is_clip_proxy((d / "A001.mov").string(), clip, key));
}

}  // namespace
}  // namespace mk
