// The sound-file chunk walk on files built byte by byte here, and the start timecode over a
// whole day, checked against an independent drop-frame labelling.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <future>
#include <fstream>

#include "clips/wav_metadata.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

// Bytes are taken out by shifting, lowest first, so the result does not depend on the byte order
// of the machine. 1000000 is 0xF4240 and becomes 40 42 0F 00.
std::string u32le(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
// The low half goes first; the cast to 32 bits cuts the high half off it.
std::string u64le(std::uint64_t v) { return u32le(static_cast<std::uint32_t>(v)) + u32le(static_cast<std::uint32_t>(v >> 32)); }

// The size field holds the length without padding, while odd data is followed by one zero byte to
// bring the next chunk to an even offset. "odd" is written with size 3 but takes four bytes. The
// id must be exactly four characters.
std::string chunk(const std::string& id, const std::string& data) {
  std::string c = id + u32le(static_cast<std::uint32_t>(data.size())) + data;
  if (data.size() & 1) c.push_back('\0');
  return c;
}

// This is plain PCM with two channels of 16 bits, so a frame is 4 bytes and the byte rate is rate
// × 4. The explicit lengths of 4 are needed because a string built from the bare literal would end
// at its first zero byte.
std::string fmt_chunk(std::uint32_t rate) {
  std::string d = std::string("\x01\x00\x02\x00", 4) + u32le(rate) + u32le(rate * 4) + std::string("\x04\x00\x10\x00", 4);
  return chunk("fmt ", d);
}

// Text longer than the width is cut and shorter text is filled with zero bytes, so the fields
// after it keep their offsets.
std::string field(const std::string& text, size_t width) {
  std::string f = text;
  f.resize(width, '\0');
  return f;
}

// The fields before the time reference add up to 256 + 32 + 32 + 10 + 8 = 338 bytes, and its own 8
// bytes end at 346. That is the smallest chunk from which it can be read whole. The resize fills
// the rest of the fixed part, 602 bytes, with zeros.
std::string bext_chunk(const std::string& originator, const std::string& date, const std::string& time, std::uint64_t tref) {
  std::string d = field("", 256) + field(originator, 32) + field("", 32) + field(date, 10) + field(time, 8) + u64le(tref);
  d.resize(602, '\0');
  return chunk("bext", d);
}

// The size in the header counts the four letters of WAVE as well as the body, hence the + 4.
std::string wave(const std::string& body, const std::string& kind = "RIFF") {
  return kind + u32le(static_cast<std::uint32_t>(body.size() + 4)) + "WAVE" + body;
}

// A file held in memory that counts the reads made of it.
struct MemorySource {
  std::string bytes;
  // The claimed size is kept apart from bytes, so a test can present a file of many gigabytes
  // while holding only its header.
  std::uint64_t size;
  int reads = 0;
  std::uint64_t bytes_read = 0;
  WavSource source() {
    WavSource s;
    s.size = size;
    // The lambda captures this, so the MemorySource must outlive the WavSource and stay where it
    // is. bytes_read adds up what was asked for, not what was delivered, and a read across the end
    // returns the shorter count.
    s.read_at = [this](std::uint64_t at, void* into, std::size_t n) -> std::size_t {
      ++reads;
      bytes_read += n;
      if (at >= bytes.size()) return 0;
      size_t got = std::min<std::uint64_t>(n, bytes.size() - at);
      std::memcpy(into, bytes.data() + at, got);
      return got;
    };
    return s;
  }
};

std::optional<WavMetadata> read_bytes(const std::string& bytes) {
  MemorySource m{bytes, bytes.size()};
  return read_wav_metadata(m.source());
}

TEST(WavMetadataRead, ChunkWalkTakesTheFieldsAndSkipsTheRest) {
  // The first track has no NAME and must add no entry to the list, and the take has blanks around
  // it to be trimmed. The note holds an escape inside an escape, and both levels are expected to
  // be resolved.
  std::string ixml = "<BWFXML><SCENE>A&amp;B</SCENE><TAKE> 3 </TAKE><TAPE>T1</TAPE><NOTE>&amp;lt;ok</NOTE>"
                     "<CIRCLED>TRUE</CIRCLED><SPEED><TIMECODE_RATE>30000/1001</TIMECODE_RATE><TIMECODE_FLAG>DF</TIMECODE_FLAG>"
                     "</SPEED><TRACK_LIST><TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX></TRACK><TRACK><NAME>Boom</NAME></TRACK>"
                     "</TRACK_LIST></BWFXML>";
  // The odd-sized junk chunk comes first, so a walk that forgot the padding byte would miss
  // everything after it. The iXML comes after the data chunk, so the walk may not stop at the
  // sound either.
  auto meta = read_bytes(wave(chunk("junk", "odd") + fmt_chunk(48000) + bext_chunk("Sound Devices 833  ", "2024-03-15", "10:20:30",
                                                                                    172800000ull) +
                              chunk("data", std::string(10, '\0')) + chunk("iXML", ixml)));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->sampleRate, 48000u);
  EXPECT_EQ(meta->originator, "Sound Devices 833");
  EXPECT_EQ(meta->captured, "2024:03:15 10:20:30");
  EXPECT_EQ(meta->timeReference, 172800000ull);
  EXPECT_EQ(meta->scene, "A&B");
  EXPECT_EQ(meta->take, "3");
  EXPECT_EQ(meta->tape, "T1");
  EXPECT_EQ(meta->note, "<ok");
  EXPECT_TRUE(meta->circled);
  EXPECT_TRUE(meta->dropFrame);
  EXPECT_EQ(meta->timecodeRate, (std::pair<std::uint32_t, std::uint32_t>{30000, 1001}));
  EXPECT_EQ(meta->trackNames, std::vector<std::string>{"Boom"});
  // 172800000 samples at 48000 are 3600 seconds, or 107892 whole frames at 30000/1001. That is
  // exactly the number of labels in a drop-frame hour, 108000 less 108.
  EXPECT_EQ(bwf_timecode(*meta), "01:00:00;00");
}

TEST(WavMetadataRead, HeadersSizesAndLimits) {
  EXPECT_FALSE(read_bytes("RIFF\x04\0\0\0WAVX"));
  EXPECT_FALSE(read_bytes("RIFF"));
  // A header without any chunks is still a sound file; its metadata is simply empty.
  EXPECT_TRUE(read_bytes(wave("", "BW64")));

  // A zero date leaves no capture time; a bext shorter than 346 bytes is not read.
  auto zero = read_bytes(wave(bext_chunk("X", "0000-00-00", "10:20:30", 5)));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->captured, std::nullopt);
  // chunk() pads these 345 bytes to 346 in the file, so the size field, not the bytes present, has
  // to rule the chunk out.
  auto short_bext = read_bytes(wave(chunk("bext", std::string(345, 'a'))));
  ASSERT_TRUE(short_bext);
  EXPECT_EQ(short_bext->timeReference, std::nullopt);

  // 200 small chunks before the bext hide it.
  std::string many;
  for (int i = 0; i < 200; ++i) many += chunk("pad ", "");
  auto hidden = read_bytes(wave(many + bext_chunk("X", "2024-01-01", "00:00:00", 5)));
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->timeReference, std::nullopt);
  // An empty chunk is 8 bytes of header. Removing one leaves 199, which makes the bext the 200th
  // chunk and still within reach.
  many.resize(many.size() - 8);
  auto seen = read_bytes(wave(many + bext_chunk("X", "2024-01-01", "00:00:00", 5)));
  EXPECT_EQ(seen->timeReference, 5u);

  // A chunk claiming more than the file ends the walk with what was found.
  auto cut = read_bytes(wave(fmt_chunk(44100) + "data" + u32le(1000000) + "xx"));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->sampleRate, 44100u);
}

TEST(WavMetadataRead, Rf64DataIsJumpedBySeekingInAFewSmallReads) {
  // 8 GiB does not fit a 32-bit size field. The 0xFFFFFFFF in its place sends the reader to the
  // ds64 chunk, whose second 64-bit value is the real size of the data.
  const std::uint64_t data_size = 8ull << 30;
  std::string head = "RF64" + u32le(0xFFFFFFFF) + "WAVE" + chunk("ds64", u64le(data_size + 100) + u64le(data_size) + u64le(0) + u32le(0)) +
                     fmt_chunk(48000) + "data" + u32le(0xFFFFFFFF);
  std::string tail = chunk("iXML", "<BWFXML><SCENE>12</SCENE></BWFXML>");
  MemorySource m{head, head.size() + data_size + tail.size()};
  // Place the trailing chunk where the walk will look for it.
  struct Sparse {
    MemorySource* m;
    std::string tail;
    std::uint64_t tail_at;
  } sparse{&m, tail, head.size() + data_size};
  WavSource src = m.source();
  // This replaces the reader but still counts on m. It serves three regions: the header from
  // memory, the iXML at its far offset, and zeros between them.
  src.read_at = [&sparse](std::uint64_t at, void* into, std::size_t n) -> std::size_t {
    ++sparse.m->reads;
    sparse.m->bytes_read += n;
    if (at >= sparse.tail_at) {
      std::uint64_t off = at - sparse.tail_at;
      if (off >= sparse.tail.size()) return 0;
      size_t got = std::min<std::uint64_t>(n, sparse.tail.size() - off);
      std::memcpy(into, sparse.tail.data() + off, got);
      return got;
    }
    // The gap answers with zeros rather than an error, so a walk that read through the sound would
    // not fail here; the limits on reads and bytes at the end would show it.
    if (at >= sparse.m->bytes.size()) {
      std::memset(into, 0, n);
      return n;
    }
    size_t got = std::min<std::uint64_t>(n, sparse.m->bytes.size() - at);
    std::memcpy(into, sparse.m->bytes.data() + at, got);
    return got;
  };
  auto meta = read_wav_metadata(src);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->scene, "12");
  EXPECT_LE(m.reads, 10);
  EXPECT_LT(m.bytes_read, 4096u);
}

TEST(WavMetadataRead, SparseRf64FileOnDisk) {
  test::TempDir dir;
  std::string head = "RF64" + u32le(0xFFFFFFFF) + "WAVE" + chunk("ds64", u64le(0) + u64le(8ull << 30) + u64le(0) + u32le(0)) +
                     fmt_chunk(48000) + "data" + u32le(0xFFFFFFFF);
  std::string tail = chunk("iXML", "<BWFXML><TAKE>7</TAKE></BWFXML>");
  auto p = dir / "big.wav";
  {
    std::ofstream f(p, std::ios::binary);
    f << head;
    // Seeking past the end and then writing leaves a hole, so the file is over 8 GiB long but
    // needs little disk space where the file system supports sparse files. The enclosing block
    // closes the stream, which puts the tail on disk before it is read.
    f.seekp(static_cast<std::streamoff>(head.size() + (8ull << 30)));
    f << tail;
  }
  auto meta = read_wav_metadata(p.string());
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->take, "7");
  EXPECT_FALSE(read_wav_metadata((dir / "missing.wav").string()));
}

// A FIFO or a device in a sound's place reads as no sound at once: the chunk walk's open
// waited on it.
TEST(WavMetadataRead, AFifoOrDeviceIsNoSound) {
  test::TempDir d;
  const std::string fifo = (d / "A001.WAV").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    // The read runs on its own thread so that the wait can time out. launch::async is required: a
    // deferred task would not start, and wait_for would return at once without being ready.
    auto meta = std::async(std::launch::async, [&] { return read_wav_metadata(path); });
    if (meta.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // A blocked open of a FIFO ends when a writer appears, and closing that writer then gives
      // end of file. Without this the wait below could last forever. O_NONBLOCK makes the open
      // fail instead of blocking when no reader is there, as when the stuck path is the device.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // let the stuck read end
      if (fd >= 0) ::close(fd);
      meta.wait();
      ADD_FAILURE() << path << " was waited on";
      continue;
    }
    EXPECT_FALSE(meta.get()) << path;
  }
}

TEST(WavTimecode, ExamplesAndTheRulesAroundThem) {
  WavMetadata m;
  m.sampleRate = 48000;
  m.timeReference = 172800000ull;
  EXPECT_EQ(bwf_timecode(m), "01:00:00:00");
  m.timecodeRate = std::pair{30000u, 1001u};
  // 3600 seconds at 30000/1001 are 107892 whole frames. Counted in plain thirties that is 3596
  // seconds and 12 frames, so the label runs behind the clock until drop-frame corrects it.
  EXPECT_EQ(bwf_timecode(m), "00:59:56:12");
  m.dropFrame = true;
  EXPECT_EQ(bwf_timecode(m), "01:00:00;00");
  m.timeReference = 60ull * 48000;
  // 60 seconds make 1798 whole frames, which is 59 × 30 + 28. The first minute is not yet full, so
  // no label has been skipped.
  EXPECT_EQ(bwf_timecode(m), "00:00:59;28");
  m.timeReference = 61ull * 48000;
  // 61 seconds make 1828 frames. Minute 1 skips the labels ;00 and ;01, so 2 is added and 1830 /
  // 30 = 61 seconds exactly.
  EXPECT_EQ(bwf_timecode(m), "00:01:01;00");
  m.timecodeRate = std::pair{24000u, 1001u};  // drop-frame only at 30 and 60
  m.timeReference = 48000;
  // The flag is still set, yet at 24000/1001 it is ignored and the colon stays. One second holds
  // 23.976 frames, which is cut to 23.
  EXPECT_EQ(bwf_timecode(m), "00:00:00:23");
  m.sampleRate = 0;
  // A sample rate of zero gives no timecode, as there is nothing to divide the time reference by.
  EXPECT_EQ(bwf_timecode(m), std::nullopt);
  WavMetadata rate_without_slash;
  parse_ixml("<TIMECODE_RATE>25</TIMECODE_RATE>", rate_without_slash);
  EXPECT_EQ(rate_without_slash.timecodeRate, std::nullopt);
}

// Labels turned back into frame counts by the standard drop-frame formula: every count of a
// day reads back as itself, so each appears exactly once, and no dropped label is ever shown.
TEST(WavTimecode, DropFrameLabelsCoverAWholeDayOnce) {
  for (std::uint32_t num : {30000u, 60000u}) {
    const std::uint64_t fps = num / 1000, drop = fps == 30 ? 2 : 4;
    WavMetadata m;
    m.timecodeRate = std::pair{num, 1001u};
    m.dropFrame = true;
    m.sampleRate = num;  // then a time reference of count × 1001 is exactly `count` frames
    auto two = [](const std::string& t, size_t at) { return std::uint64_t(t[at] - '0') * 10 + std::uint64_t(t[at + 1] - '0'); };
    // A day of drop-frame labels is 144 ten-minute stretches, each 9 × d labels short.
    const std::uint64_t day = 144 * (fps * 600 - 9 * drop);
    for (std::uint64_t count = 0; count < day; ++count) {
      m.timeReference = count * 1001;
      auto label = bwf_timecode(m);
      // The length and the semicolon are checked first because two() reads fixed positions without
      // a check of its own.
      ASSERT_TRUE(label && label->size() == 11 && (*label)[8] == ';');
      const std::string& t = *label;
      std::uint64_t h = two(t, 0), mi = two(t, 3), s = two(t, 6), f = two(t, 9);
      std::uint64_t minutes = 60 * h + mi;
      // The first 2 labels of a minute, or 4 at 60, do not exist unless the minute is a multiple
      // of ten.
      if (s == 0 && f < drop && mi % 10 != 0) FAIL() << "dropped label " << t << " shown for count " << count;
      // The labels skipped so far are taken off again: drop for each minute passed, except for
      // each tenth. 00:01:01;00 gives 61 × 30 - 2 = 1828, the count it came from in the test
      // above.
      std::uint64_t back = (3600 * h + 60 * mi + s) * fps + f - drop * (minutes - minutes / 10);
      if (back != count) FAIL() << num << ": count " << count << " labelled " << t << " reads back as " << back;
    }
    m.timeReference = day * 1001;
    EXPECT_EQ(bwf_timecode(m), "00:00:00;00") << "the frame after a whole drop-frame day is midnight again";
  }
}

}  // namespace
}  // namespace mk
