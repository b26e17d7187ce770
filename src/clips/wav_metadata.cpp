/*
 * Reads a sound file's facts by stepping from chunk header to chunk header and loading only the
 * data it parses. The overload that takes a path opens the file and wraps it as a `WavSource`; the
 * other does the walk through that source alone, so it works on any supply of bytes. Chunks fill
 * one `WavMetadata`, and one that is too short, too large or cut off is stepped over without
 * filling anything. The start timecode is worked out afterwards from those fields, without the
 * file.
 */
#include "clips/wav_metadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/text.h"
#include "tools/clip_text.h"

namespace mk {
namespace {

// Chunk sizes come from the file itself, so this bounds the memory one header can ask for.
constexpr std::uint64_t kMaxChunkData = 4u * 1024u * 1024u;
constexpr int kMaxChunks = 200;

// Built byte by byte, so the result depends on neither the host's byte order nor the pointer's
// alignment. Each byte is widened before its shift to keep the top one out of the sign bit.
std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint64_t le64(const unsigned char* p) { return std::uint64_t{le32(p)} | (std::uint64_t{le32(p + 4)} << 32); }

// Stops at the largest value instead of wrapping: a huge chunk size would otherwise send the walk
// back to an earlier offset.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string only_digits(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

// `d` must hold at least 346 bytes, since the time reference takes bytes 338 to 345; the walk
// checks this before the call.
void take_bext(const unsigned char* d, WavMetadata& meta) {
  auto field = [d](size_t at, size_t n) { return std::string_view(reinterpret_cast<const char*>(d) + at, n); };
  meta.originator = bext_text(field(256, 32));
  meta.timeReference = le64(d + 338);
  // Keeping only the digits makes the separators irrelevant: "2024-05-01" and "2024:05:01" both
  // become "20240501".
  std::string date = only_digits(bext_text(field(320, 10))), time = only_digits(bext_text(field(330, 8)));
  // A wrong digit count or the year 0000 leaves the date unset. Month, day and clock values aren't
  // checked for range.
  if (date.size() == 8 && time.size() == 6 && date.substr(0, 4) != "0000")
    meta.captured = date.substr(0, 4) + ":" + date.substr(4, 2) + ":" + date.substr(6, 2) + " " + time.substr(0, 2) + ":" +
                    time.substr(2, 2) + ":" + time.substr(4, 2);
}

bool ascii_iequals(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

}  // namespace

std::string bext_text(std::string_view field) {
  size_t zero = field.find('\0');
  if (zero != std::string_view::npos) field = field.substr(0, zero);
  std::string text = lossy_utf8(field);
  // The trimmed view points into the local `text`, so it is copied before returning.
  return std::string(trim_unicode_white_space(text));
}

// The opening tag must match exactly, in case too, so a tag that carries attributes isn't found.
std::optional<std::string> ixml_tag_text(std::string_view text, std::string_view tag) {
  std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  size_t end = text.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string v(trim_unicode_white_space(text.substr(start, end - start)));
  auto replace_all = [&v](std::string_view from, std::string_view to) {
    std::string out;
    size_t at = 0;
    for (size_t hit; (hit = v.find(from, at)) != std::string::npos; at = hit + from.size()) out.append(v, at, hit - at).append(to);
    out.append(v, at);
    v = std::move(out);
  };
  replace_all("&amp;", "&");
  replace_all("&lt;", "<");
  replace_all("&gt;", ">");
  replace_all("&quot;", "\"");
  replace_all("&apos;", "'");
  if (v.empty()) return std::nullopt;
  return v;
}

// A later document replaces scene, take, tape, note and both flags, even with nothing, but adds
// its track names to those already there. The rate changes only when a valid one is found.
void parse_ixml(std::string_view text, WavMetadata& meta) {
  meta.scene = ixml_tag_text(text, "SCENE");
  meta.take = ixml_tag_text(text, "TAKE");
  meta.tape = ixml_tag_text(text, "TAPE");
  (void)ixml_tag_text(text, "PROJECT");
  meta.note = ixml_tag_text(text, "NOTE");
  auto circled = ixml_tag_text(text, "CIRCLED");
  meta.circled = circled && ascii_iequals(*circled, "true");
  if (auto rate = ixml_tag_text(text, "TIMECODE_RATE")) {
    size_t slash = rate->find('/');
    if (slash != std::string::npos) {
      auto n = parse_decimal_u32(trim_unicode_white_space(std::string_view(*rate).substr(0, slash)));
      auto d = parse_decimal_u32(trim_unicode_white_space(std::string_view(*rate).substr(slash + 1)));
      // Zeros are refused because `bwf_timecode` divides by the second number.
      if (n && d && *n != 0 && *d != 0) meta.timecodeRate = std::pair{*n, *d};
    }
  }
  auto flag = ixml_tag_text(text, "TIMECODE_FLAG");
  meta.dropFrame = flag && ascii_iequals(*flag, "df");
  size_t at = 0;
  while (true) {
    size_t open = text.find("<TRACK>", at);
    if (open == std::string_view::npos) break;
    size_t close = text.find("</TRACK>", open);
    // A track that is never closed runs to the end of the text; its name is still taken, and the
    // loop then ends.
    std::string_view track = text.substr(open, close == std::string_view::npos ? std::string_view::npos : close - open);
    if (auto name = ixml_tag_text(track, "NAME")) meta.trackNames.push_back(*name);
    if (close == std::string_view::npos) break;
    // 8 is the length of "</TRACK>".
    at = close + 8;
  }
}

std::optional<WavMetadata> read_wav_metadata(const WavSource& src) {
  unsigned char head[12];
  if (src.size < 12 || src.read_at(0, head, 12) != 12) return std::nullopt;
  std::string_view id(reinterpret_cast<const char*>(head), 4);
  if ((id != "RIFF" && id != "RF64" && id != "BW64") || std::memcmp(head + 8, "WAVE", 4) != 0) return std::nullopt;

  WavMetadata meta;
  std::optional<std::uint64_t> ds64_data;
  std::uint64_t pos = 12;
  // The first test on `pos` keeps `pos + 8` from wrapping and also ends the walk once the position
  // has saturated.
  for (int count = 0; count < kMaxChunks && pos <= std::numeric_limits<std::uint64_t>::max() - 8 && pos + 8 <= src.size;
       ++count) {
    unsigned char ch[8];
    if (src.read_at(pos, ch, 8) != 8) break;
    std::string_view cid(reinterpret_cast<const char*>(ch), 4);
    std::uint64_t size = le32(ch + 4);
    // All ones in the 32-bit size means the real size is held in the ds64 chunk, which must have
    // come earlier to be used here. Without one, the data is taken to fill the rest of the file.
    if (cid == "data" && size == 0xFFFFFFFFu) size = ds64_data ? *ds64_data : src.size - (pos + 8);
    // Each least size covers the last byte read from that kind: 346 for bext, while for fmt the
    // sample rate ends at byte 8, well within 16.
    auto wanted = [&](std::uint64_t least) { return size >= least && size <= kMaxChunkData; };
    bool fmt = cid == "fmt " && wanted(16), bext = cid == "bext" && wanted(346), ds64 = cid == "ds64" && wanted(0),
         ixml = (cid == "iXML" || cid == "ixml") && wanted(0);
    if (fmt || bext || ds64 || ixml) {
      std::string data(static_cast<size_t>(size), '\0');
      if (src.read_at(pos + 8, data.data(), data.size()) == data.size()) {
        const auto* d = reinterpret_cast<const unsigned char*>(data.data());
        if (fmt) meta.sampleRate = le32(d + 4);
        // Bytes 8 to 15 hold the 64-bit size of the data chunk.
        if (ds64 && size >= 16) ds64_data = le64(d + 8);
        if (bext) take_bext(d, meta);
        if (ixml) parse_ixml(lossy_utf8(data), meta);
      }
    }
    // Chunks start at even offsets, so an odd size is followed by one padding byte: a chunk at 12
    // with 5 bytes of data puts the next at 12 + 8 + 5 + 1 = 26.
    pos = add_sat(add_sat(add_sat(pos, 8), size), size & 1);
  }
  return meta;
}

std::optional<WavMetadata> read_wav_metadata(const std::string& path) {
  // A plain open: the chunk walk reads a few bytes at many offsets of a file of gigabytes,
  // which neither a whole-file read nor the engine's sequential reader serves. Without
  // waiting, and only a regular file is read: a FIFO in a sound's place would block for ever.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on every return below. `src` borrows it and is used only while this
  // object lives.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  WavSource src;
  src.size = static_cast<std::uint64_t>(st.st_size);
  src.read_at = [fd](std::uint64_t offset, void* into, std::size_t n) -> std::size_t {
    size_t got = 0;
    // One pread may return less than asked, so it is repeated until `n` bytes are in; the end of
    // the file or an error stops it, and the short count tells the caller.
    while (got < n) {
      ssize_t r = ::pread(fd, static_cast<char*>(into) + got, n - got, static_cast<off_t>(offset + got));
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  };
  return read_wav_metadata(src);
}

std::optional<std::string> bwf_timecode(const WavMetadata& meta) {
  if (!meta.timeReference || meta.sampleRate == 0) return std::nullopt;
  auto [n, d] = meta.timecodeRate.value_or(std::pair<std::uint32_t, std::uint32_t>{25, 1});
  // Frames are numbered on the rounded rate but counted at the exact one: 30000/1001 gives 30
  // here, while `count` below uses the fraction.
  double fps = std::round(static_cast<double>(n) / static_cast<double>(d));
  if (fps < 1) return std::nullopt;
  auto f = static_cast<std::uint64_t>(fps);
  __extension__ typedef unsigned __int128 Wide;  // the product of a day's samples and a rate overflows 64 bits
  Wide num = static_cast<Wide>(*meta.timeReference) * n;
  Wide den = static_cast<Wide>(meta.sampleRate) * d;
  // At 48000 Hz and 25/1, 96000 samples give 96000 * 25 / 48000 = 50 frames, two seconds. A
  // partial frame is cut off.
  auto count = static_cast<std::uint64_t>(num / den);
  count %= f * 86400;
  char sep = ':';
  if (meta.dropFrame && (f == 30 || f == 60)) {
    // Drop-frame skips 2 numbers (4 at 60) at the start of each minute except every tenth, so ten
    // minutes at 30 hold 18000 - 18 = 17982 frames.
    std::uint64_t drop = f == 30 ? 2 : 4, ten = f * 600 - 9 * drop;
    std::uint64_t q = count / ten, r = count % ten;
    count += 9 * drop * q;
    // Adds back the numbers skipped within the current ten minutes. Frame 1799 stays and shows
    // 00:00:59;29; for 1800, (1800 - 2) / 1798 = 1 adds 2, and 1802 shows 00:01:00;02. The test
    // keeps the unsigned subtraction from wrapping.
    if (r > drop) count += drop * ((r - drop) / (f * 60 - drop));
    sep = ';';
  }
  std::uint64_t frames = count % f, s = count / f;
  char out[32];
  std::snprintf(out, sizeof out, "%02llu:%02llu:%02llu%c%02llu", static_cast<unsigned long long>((s / 3600) % 24),
                static_cast<unsigned long long>((s / 60) % 60), static_cast<unsigned long long>(s % 60), sep,
                static_cast<unsigned long long>(frames));
  return std::string(out);
}

}  // namespace mk
