// The still sidecar writer's rules without exiftool: keyword texts, their merge, the copy
// arguments, and a call with no raw to write for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "metadata/still_sidecars.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(MetadataSidecarRules, KeywordTextsAndTheirMerge) {
  EXPECT_EQ(json_text_list(nullptr), Strings{});
  EXPECT_EQ(json_text_list(nlohmann::json::parse(R"(["a", " ", "", 5, " b ", null])")), (Strings{"a", "5", " b "}));
  EXPECT_EQ(json_text_list("kw"), Strings{"kw"});
  EXPECT_EQ(json_text_list("  "), Strings{});
  EXPECT_EQ(json_text_list(12), Strings{"12"});
  EXPECT_EQ(json_text_list(nlohmann::json::parse(R"({"x":1})")), Strings{R"({"x":1})"});

  EXPECT_EQ(merged_keywords({"b", "c"}, {"a", "b"}), (Strings{"b", "c", "a"}));
  EXPECT_EQ(merged_keywords({"b", "b"}, {"a", "a", "B"}), (Strings{"b", "b", "a", "B"}));
  EXPECT_EQ(merged_keywords({}, {"x"}), Strings{"x"});
}

TEST(MetadataSidecarRules, CopyArgumentsNameTheRawAsExiftoolReadsIt) {
  EXPECT_EQ(still_sidecar_args("/s/100%/A.NEF", {"b", "line\nbreak", "  c "}),
            (Strings{"-overwrite_original", "-tagsfromfile", "/s/100%/A.NEF", "-xmp:all", "--xmp-dc:subject",
                     "-xmp-exif:gpslatitude<gpslatitude", "-xmp-exif:gpslongitude<gpslongitude",
                     "-xmp-dc:title<xmp-photoshop:headline", "-XMP-dc:Subject=b", "-XMP-dc:Subject=line break",
                     "-XMP-dc:Subject=c"}));
  EXPECT_EQ(still_sidecar_args("/s/5%d.NEF", {})[2], exiftool_path_arg("/s/5%d.NEF"));
}

TEST(MetadataSidecarRules, DateItemForEachSidecarState) {
  // Missing: made from the raw, which is the target; there without a date: filled in place.
  auto made = sidecar_date_args("/s/A 5%d.NEF", "/s/A 5%d.xmp", false, true);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->target, "/s/A 5%d.NEF");
  EXPECT_EQ(made->args, (Strings{"-o", exiftool_path_arg("/s/A 5%d.xmp"), "-tagsfromfile", exiftool_path_arg("/s/A 5%d.NEF"),
                                 "-xmp:all", "-xmp-exif:DateTimeOriginal<exif:DateTimeOriginal",
                                 "-XMP-crs:RawFileName<FileName"}));
  auto filled = sidecar_date_args("/s/B.NEF", "/s/B.xmp", true, false);
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->target, "/s/B.xmp");
  EXPECT_EQ(filled->args, (Strings{"-tagsfromfile", "/s/B.NEF", "-xmp-exif:DateTimeOriginal<exif:DateTimeOriginal",
                                   "-overwrite_original"}));
  EXPECT_FALSE(sidecar_date_args("/s/C.NEF", "/s/C.xmp", true, true));
}

TEST(MetadataSidecarRules, NoRawToPrepareStartsNothing) {
  test::TempDir dir;
  for (const char* n : {"a.jpg", "b.TIF", "d.mov"}) test::write_file(dir.path() / n, "x");
  fs::create_directories(dir.path() / "e.NEF");
  Strings paths;
  for (const char* n : {"a.jpg", "b.TIF", "d.mov", "e.NEF", "gone.NEF"}) paths.push_back((dir.path() / n).string());
  // Nothing is started; the folder under a raw's name is said to be one, never passed over.
  const std::string folder_row = nlohmann::ordered_json({{"path", paths[3]}, {"message", "This is a folder, not a file."}}).dump();
  for (const auto& [p, failed] : {std::pair{paths, "[" + folder_row + "]"}, std::pair{Strings{}, std::string("[]")}}) {
    auto r = ensure_still_sidecars(p);
    ASSERT_TRUE(r) << r.error();
    nlohmann::ordered_json j = *r;
    EXPECT_EQ(j.dump(), R"({"sidecars":{},"prepared":0,"failed":)" + failed + "}");
  }
}

TEST(MetadataSidecarRules, NoRawToWriteForStartsNothing) {
  test::TempDir dir;
  // JPEG, TIFF, DNG, a clip and a missing raw: none takes a sidecar here, so nothing runs (a
  // run would name the missing file as failed).
  for (const char* n : {"a.jpg", "b.TIF", "c.dng", "d.mov"}) test::write_file(dir.path() / n, "x");
  Strings paths;
  for (const char* n : {"a.jpg", "b.TIF", "c.dng", "d.mov", "gone.NEF"}) paths.push_back((dir.path() / n).string());
  for (const auto& p : {paths, Strings{}}) {
    auto r = write_still_sidecars(p);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->ok);
    EXPECT_EQ(r->updated, 0u);
    EXPECT_EQ(r->out, "No raw files that need a sidecar.");
    EXPECT_TRUE(r->failed.empty());
  }
}

}  // namespace
}  // namespace mk
