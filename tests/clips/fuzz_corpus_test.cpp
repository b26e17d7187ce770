// The clip readers' fuzz entries run over their corpus and over deterministic mutations of it
// (see fuzz/fuzz_replay.h), so the suite catches a crash or over-read without a fuzzer build.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "clips/frame_folders.h"
#include "fuzz/fuzz_replay.h"
#include "support/temp_dir.h"

namespace mk {
int fuzz_wav_metadata(const std::uint8_t* data, std::size_t size);
int fuzz_frame_folder(const std::uint8_t* data, std::size_t size);
namespace {
namespace fs = std::filesystem;

using test::run_mutations;

std::vector<std::string> corpus(const std::string& kind) { return test::fuzz_corpus(kind); }

TEST(ClipFuzzCorpus, WavChunkWalkSurvivesMutations) { run_mutations(corpus("wav"), fuzz_wav_metadata, 3000); }

TEST(ClipFuzzCorpus, FrameFolderTestSurvivesMutations) { run_mutations(corpus("dng"), fuzz_frame_folder, 300); }

TEST(ClipFuzzCorpus, CorpusFramesAreJudgedByTheirFirstDirectory) {
  struct Case {
    std::string file;
    bool clip;
  };
  for (const auto& c : std::vector<Case>{{"timecodes_le.dng", true}, {"framerate_be.dng", true}, {"untagged.dng", false},
                                         {"bigtiff.dng", false}}) {
    test::TempDir d;
    std::string bytes = test::read_file(fs::path(MAVIKORD_SOURCE_DIR) / "tests/fuzz/corpus/dng" / c.file);
    test::write_file(d / "B_0002.dng", bytes);
    test::write_file(d / "a_0001.dng", "not a tiff");  // byte order: "B_0002" is the first frame
    auto ff = frame_folder_format(d.str());
    EXPECT_EQ(ff.has_value(), c.clip) << c.file;
    if (ff) {
      EXPECT_EQ(ff->frames.size(), 2u);
    }
  }
}

}  // namespace
}  // namespace mk
