// `audio`: a clip's sound as a WAV file of 32-bit PCM samples.
#include <cstdio>
#include <cstring>

#include "rawclip/aligned_buffer.h"
#include "rawclip/answer.h"
#include "rawclip/commands.h"
#include "rawclip/platform.h"
#include "rawclip/r3d_loader.h"
#include "rawclip/session.h"

namespace rawclip {
namespace {

constexpr std::uint64_t kBlockFrames = 48000;
constexpr std::uint32_t kDefaultRate = 48000;
// The RIFF size field holds 36 + the data size in 32 bits: blocks stop before it would wrap.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

// State of one output file: write_wav_header opens it, cmd_audio adds the samples and keeps
// data_bytes current, and finish_wav needs that count to fill in the header.
struct WavWriter {
  std::FILE* file = nullptr;
  std::uint32_t data_bytes = 0;
  bool write_error = false;
};

// Stores the low 16 bits, lowest byte first, as WAV requires, whatever the byte order of the
// machine.
void put16(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Writes the 44-byte header with both sizes 0, since the data length is not known until decoding
// ends. False means the file could not be opened; a short write sets write_error instead, so the
// caller still reaches finish_wav and the file is closed.
bool write_wav_header(WavWriter& wav, const std::string& path, std::uint32_t rate,
                      std::uint32_t channels, std::uint32_t bits) {
  wav.file = open_file_utf8(path, "wb");
  if (!wav.file) return false;
  // Bytes in one sample of all channels: 2 channels of 32 bits give 8, and at a rate of 48000 that
  // makes 384000 bytes a second.
  const std::uint32_t align = (channels * (bits / 8)) & 0xFFFF;
  unsigned char h[44];
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 0);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, channels & 0xFFFF);
  put32(h + 24, rate);
  put32(h + 28, rate * align);
  put16(h + 32, align);
  put16(h + 34, bits);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, 0);
  if (std::fwrite(h, 1, sizeof h, wav.file) != sizeof h) wav.write_error = true;
  return true;
}

// Writes both sizes and closes; false when a seek, a write or the close failed, so a header
// that still says 0 bytes is never reported as a good file.
bool finish_wav(WavWriter& wav) {
  unsigned char v[4];
  bool ok = true;
  put32(v, 36 + wav.data_bytes);
  // The RIFF size at offset 4 leaves out the 8 bytes before its own end: 44 - 8 = 36, plus the
  // data. The data size itself sits at offset 40.
  ok = std::fseek(wav.file, 4, SEEK_SET) == 0 && std::fwrite(v, 1, 4, wav.file) == 4 && ok;
  put32(v, wav.data_bytes);
  ok = std::fseek(wav.file, 40, SEEK_SET) == 0 && std::fwrite(v, 1, 4, wav.file) == 4 && ok;
  // The close stands left of ok, so it runs even after a failed seek or write.
  ok = std::fclose(wav.file) == 0 && ok;
  wav.file = nullptr;
  return ok;
}

// Turns each 4-byte sample round in place, as the file needs the lowest byte first: 11 22 33 44
// becomes 44 33 22 11. The count covers all channels, not sample frames.
void reverse_bytes(unsigned char* p, std::uint64_t samples) {
  for (std::uint64_t i = 0; i < samples; ++i, p += 4) {
    unsigned char a = p[0], b = p[1];
    p[0] = p[3];
    p[1] = p[2];
    p[2] = b;
    p[3] = a;
  }
}

}  // namespace

int cmd_audio(const std::string& clip_path, const std::string& out_path, double max_seconds) {
  mk::Failure error;
  if (!start_raw_sdk(error)) return print_error_json(error);
  auto clip = OpenClip::open(clip_path, error);
  if (!clip) return print_error_json(error);
  R3dClip h = clip->handle();

  const std::uint32_t channels = sdk().sound_channel_count(h, nullptr);
  std::uint64_t samples = sdk().sound_sample_count(h);
  if (channels == 0 || samples == 0) return print_error_json(text::kNoSound);

  std::uint32_t rate = kDefaultRate;
  // A rate that is missing, not a number or 0 leaves the default, which also keeps the division
  // for "seconds" away from zero.
  if (std::string r = clip_metadata_text(h, "samplerate"); !r.empty() && integer_of(r) != 0) {
    rate = static_cast<std::uint32_t>(integer_of(r));
  }
  if (max_seconds > 0) {
    // 2.5 seconds at 48000 allow 120000 samples. A limit below one sample gives 0: the loop is
    // skipped and the answer is a success with 0 seconds.
    double limit = static_cast<double>(rate) * max_seconds;
    // At or past 2^64 (an infinite maxSeconds included) the limit cuts nothing.
    if (limit < 18446744073709551616.0) {
      auto whole = static_cast<std::uint64_t>(limit);
      if (whole < samples) samples = whole;
    }
  }

  const std::uint64_t frame_bytes = static_cast<std::uint64_t>(channels) * 4;
  std::uint64_t block_bytes = 0;
  // Two channels need 8 * 48000 = 384000 bytes a block. The comparison with SIZE_MAX matters where
  // size_t has 32 bits, because the cast below would cut the size.
  if (__builtin_mul_overflow(frame_bytes, kBlockFrames, &block_bytes) || block_bytes > SIZE_MAX) {
    return print_error_json(text::kOutOfMemory);
  }
  AlignedBuffer buffer(static_cast<std::size_t>(block_bytes), 512);
  if (!buffer.data()) return print_error_json(text::kOutOfMemory);

  WavWriter wav;
  if (!write_wav_header(wav, out_path, rate, channels, 32)) {
    return print_error_json(text::kCouldntWrite + out_path);
  }
  std::uint64_t pos = 0, data = 0;
  bool decoded = true;  // also when the limit left no sample to decode
  while (pos < samples && !wav.write_error) {
    const std::uint64_t want = samples - pos < kBlockFrames ? samples - pos : kBlockFrames;
    // Goes in as the count wanted and is read back as the count delivered. The position advances
    // by the latter, so a short block is continued where it ended.
    std::uint64_t delivered = want;
    std::int32_t status = sdk().decode_sound(h, pos, &delivered, buffer.data(), buffer.size());
    if (status != 0 || delivered == 0) {
      // A failure on the first block is an error; after that the sound decoded so far is kept and
      // answered as a success.
      decoded = pos > 0;
      break;
    }
    // The buffer holds at most what was asked for; a larger count is not believed.
    if (delivered > want) delivered = want;
    reverse_bytes(buffer.bytes(), delivered * channels);
    const std::uint64_t bytes = delivered * frame_bytes;
    // Tested before the write, so a block that would pass the limit is left out whole and the
    // total still fits the 32-bit data_bytes.
    if (data + bytes > kMaxDataBytes) break;
    if (std::fwrite(buffer.data(), 1, bytes, wav.file) != bytes) {
      wav.write_error = true;
      break;
    }
    data += bytes;
    wav.data_bytes = static_cast<std::uint32_t>(data);
    pos += delivered;
  }
  // Runs after every way out of the loop, so the file is closed before any answer. A write failure
  // is reported ahead of a decode failure.
  const bool finished = finish_wav(wav);
  if (wav.write_error || !finished) return print_error_json(text::kCouldntWrite + out_path);
  if (!decoded) return print_error_json(text::kNoSoundDecoded);

  AnswerPairs pairs;
  push_bool_pair(pairs, "ok", true);
  push_string_pair(pairs, "file", out_path);
  push_integer_pair(pairs, "channels", channels);
  push_integer_pair(pairs, "rate", rate);
  // Taken from the samples written, not from the clip's length or maxSeconds, so it matches the
  // file after an early stop.
  push_number_pair(pairs, "seconds", static_cast<double>(pos) / static_cast<double>(rate));
  std::printf("%s\n", json_object_from_pairs(pairs).c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace rawclip
