#pragma once
// The broadcast-WAV and iXML facts of a sound recorder's file: who recorded it, when, the
// time reference that gives its start timecode, scene, take, tape, notes and track names.
// Only chunk headers and four small chunk kinds are read; the audio is skipped by seeking, so
// a recording of many gigabytes costs a few small reads.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mk {

struct WavMetadata {
  std::optional<std::uint64_t> timeReference;  // samples since midnight
  std::string originator;
  std::optional<std::string> captured;  // YYYY:MM:DD hh:mm:ss
  std::optional<std::string> scene, take, tape, note;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> timecodeRate;
  bool dropFrame = false;
  bool circled = false;
  std::vector<std::string> trackNames;
  std::uint32_t sampleRate = 0;
};

// A file as the chunk walk sees it: its length, and a read of `n` bytes at `offset` that
// answers how many it got (fewer only at the end or on an error).
struct WavSource {
  std::uint64_t size = 0;
  std::function<std::size_t(std::uint64_t offset, void* into, std::size_t n)> read_at;
};

// The facts of the RIFF, RF64 or BW64 WAVE file at `path`; none when it can't be opened or
// measured, or its first 12 bytes are not a WAVE header. Chunks past the 200th, and chunk data
// over 4 MiB, are never read. Blocks on the file; keeps no state.
std::optional<WavMetadata> read_wav_metadata(const std::string& path);
std::optional<WavMetadata> read_wav_metadata(const WavSource& source);

// The start timecode HH:MM:SS:FF (";" before the frames in drop-frame at 30 or 60 whole
// frames per second) of the time reference at the iXML rate, 25/1 when there is none; none
// without a time reference or sample rate.
std::optional<std::string> bwf_timecode(const WavMetadata& meta);

// Fills `meta` from an iXML document.
void parse_ixml(std::string_view text, WavMetadata& meta);

// The trimmed, entity-decoded text of the first <tag>…</tag>; none when missing or empty.
std::optional<std::string> ixml_tag_text(std::string_view text, std::string_view tag);

// A fixed-width bext field: up to its first zero byte, bad UTF-8 replaced, trimmed.
std::string bext_text(std::string_view field);

}  // namespace mk
