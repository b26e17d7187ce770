// The fuzz entries of the readers of outside input, over their corpus and over deterministic
// mutations of it (fuzz_replay.h): a crash, an over-read or a broken promise shows here
// without a fuzzer build. Inputs a fuzzer once found faulty stay in the corpora.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_replay.h"

namespace mk {
int fuzz_srt_track(const std::uint8_t* data, std::size_t size);
int fuzz_recycle_info(const std::uint8_t* data, std::size_t size);
int fuzz_trash_info(const std::uint8_t* data, std::size_t size);
int fuzz_clip_xml(const std::uint8_t* data, std::size_t size);
int fuzz_ffprobe_answer(const std::uint8_t* data, std::size_t size);
int fuzz_exiftool_answer(const std::uint8_t* data, std::size_t size);
int fuzz_journal_line(const std::uint8_t* data, std::size_t size);
int fuzz_gpx_text(const std::uint8_t* data, std::size_t size);
int fuzz_history_index(const std::uint8_t* data, std::size_t size);
int fuzz_update_manifest(const std::uint8_t* data, std::size_t size);
int fuzz_service_answers(const std::uint8_t* data, std::size_t size);
int fuzz_http_answer(const std::uint8_t* data, std::size_t size);
int fuzz_pack_member(const std::uint8_t* data, std::size_t size);
int fuzz_mountinfo(const std::uint8_t* data, std::size_t size);
namespace {

using test::fuzz_corpus;
using test::run_mutations;

TEST(FuzzReplay, CardFiles) {
  run_mutations(fuzz_corpus("srt"), fuzz_srt_track, 500);
  run_mutations(fuzz_corpus("clip_xml"), fuzz_clip_xml, 1000);
}

TEST(FuzzReplay, DriveRecords) {
  run_mutations(fuzz_corpus("recycle_info"), fuzz_recycle_info, 2000);
  run_mutations(fuzz_corpus("trash_info"), fuzz_trash_info, 2000);
  run_mutations(fuzz_corpus("journal"), fuzz_journal_line, 300);
  run_mutations(fuzz_corpus("history_index"), fuzz_history_index, 200);
  run_mutations(fuzz_corpus("mountinfo"), fuzz_mountinfo, 2000);
}

TEST(FuzzReplay, HelperAnswers) {
  run_mutations(fuzz_corpus("ffprobe"), fuzz_ffprobe_answer, 300);
  run_mutations(fuzz_corpus("exiftool"), fuzz_exiftool_answer, 300);
  run_mutations(fuzz_corpus("gpx"), fuzz_gpx_text, 300);
}

TEST(FuzzReplay, ServiceAndPhoneAnswers) {
  run_mutations(fuzz_corpus("service_answers"), fuzz_service_answers, 300);
  run_mutations(fuzz_corpus("http_answer"), fuzz_http_answer, 60);
  run_mutations(fuzz_corpus("update"), fuzz_update_manifest, 300);
  run_mutations(fuzz_corpus("pack_member"), fuzz_pack_member, 200);
}

}  // namespace
}  // namespace mk
