// The fuzz entries run over their corpus and over deterministic mutations of it (bit flips,
// cut-offs, grown sizes), so the suite catches a crash or over-read without a fuzzer build.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>

#include "clips/frame_folders.h"
#include "support/temp_dir.h"

namespace mk {
int fuzz_wav_metadata(const std::uint8_t* data, std::size_t size);
int fuzz_frame_folder(const std::uint8_t* data, std::size_t size);
namespace {
namespace fs = std::filesystem;

std::vector<std::string> corpus(const std::string& kind) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(fs::path(MAVIKORD_SOURCE_DIR) / "tests/fuzz/corpus" / kind))
    out.push_back(test::read_file(e.path()));
  return out;
}

void run_mutations(const std::vector<std::string>& seeds, int (*entry)(const std::uint8_t*, std::size_t), int rounds) {
  ASSERT_FALSE(seeds.empty());
  std::mt19937 rng(12345);
  for (const auto& s : seeds) {
    entry(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    for (int i = 0; i < rounds; ++i) {
      std::string m = s;
      switch (rng() % 3) {
        case 0:
          for (int k = 0; k < 4 && !m.empty(); ++k) m[rng() % m.size()] ^= static_cast<char>(1u << (rng() % 8));
          break;
        case 1: m.resize(rng() % (m.size() + 1)); break;
        case 2:
          if (m.size() >= 8) {
            size_t at = 4 + rng() % (m.size() - 7);
            for (int k = 0; k < 4 && at + static_cast<size_t>(k) < m.size(); ++k) m[at + static_cast<size_t>(k)] = '\xff';
          }
          break;
      }
      entry(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
    }
  }
}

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
