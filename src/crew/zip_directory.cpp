/*
 * Finds a zip archive's central directory and lists its entries' names and local header offsets,
 * working on the raw bytes. Control runs in one direction: read_zip_directory loads the end of the
 * file, find_zip_directory turns it into a place, and parse_zip_directory walks the bytes read
 * from there. The two middle steps do no I/O and keep no state. Numbers go through le, which has
 * no bounds check of its own, so the callers test lengths before they read.
 */
#include "crew/zip_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace mk {

namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kHeaderSig = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kMaxComment = 65535;
constexpr std::uint64_t kMaxDirectory = 64ull * 1024 * 1024;

// Reads n bytes, lowest first, for n up to 8: 50 4b 05 06 gives 0x06054b50. The cast to unsigned
// char keeps a byte of 0x80 or more from being sign-extended over the higher bits.
std::uint64_t le(std::string_view s, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}
std::uint64_t le(std::string_view s, std::size_t base, std::size_t off, std::size_t n) { return le(s, base + off, n); }

}  // namespace

Result<ZipDirectoryPlace> find_zip_directory(std::string_view tail, std::uint64_t file_size) {
  if (tail.size() < kEndSize || tail.size() > file_size) return fail("no end record");
  // The end record is the last one whose comment reaches exactly to the end of the file.
  for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (le(tail, at, 4) != kEndSig) continue;
    // The same four bytes can occur inside a comment, so the stated comment length has to fit too:
    // with a length of 5, only a record starting 27 bytes before the end is taken.
    if (at + kEndSize + le(tail, at, 20, 2) != tail.size()) continue;
    if (le(tail, at, 4, 2) != 0 || le(tail, at, 6, 2) != 0) return fail("split over several disks");
    ZipDirectoryPlace p{le(tail, at, 16, 4), le(tail, at, 12, 4), le(tail, at, 10, 2)};
    // One full short field is enough to take all three values from the zip64 record.
    const bool wide = p.offset == 0xffffffff || p.size == 0xffffffff || p.entries == 0xffff;
    if (wide) {
      if (at < 20 || le(tail, at - 20, 4) != kZip64LocatorSig) return fail("no zip64 locator");
      const std::uint64_t end64 = le(tail, at - 20, 8, 8);
      const std::uint64_t tail_start = file_size - tail.size();
      if (end64 < tail_start || end64 - tail_start + 56 > tail.size()) return fail("zip64 end record out of reach");
      const std::size_t e = static_cast<std::size_t>(end64 - tail_start);
      if (le(tail, e, 4) != kZip64EndSig) return fail("bad zip64 end record");
      p = ZipDirectoryPlace{le(tail, e, 48, 8), le(tail, e, 40, 8), le(tail, e, 32, 8)};
    }
    // The order matters: once offset is known to be within the file, the subtraction can't wrap.
    // With a file of 1000 and an offset of 900, a size of 200 fails against the 100 left.
    if (p.offset > file_size || p.size > file_size - p.offset) return fail("directory outside the file");
    if (p.size > kMaxDirectory) return fail("directory too large");
    return p;
  }
  return fail("no end record");
}

Result<std::vector<ZipDirectoryEntry>> parse_zip_directory(std::string_view bytes, std::uint64_t entries) {
  std::vector<ZipDirectoryEntry> out;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    // `at` never passes bytes.size(), because the check of `total` below comes before each
    // advance; the subtraction therefore can't wrap.
    if (bytes.size() - at < 46 || le(bytes, at, 4) != kHeaderSig) return fail("bad directory header");
    const std::size_t name_len = le(bytes, at, 28, 2);
    const std::size_t extra_len = le(bytes, at, 30, 2);
    const std::size_t comment_len = le(bytes, at, 32, 2);
    const std::size_t total = 46 + name_len + extra_len + comment_len;
    if (bytes.size() - at < total) return fail("directory header cut short");
    ZipDirectoryEntry e;
    e.name.assign(bytes.substr(at + 46, name_len));
    e.local_offset = le(bytes, at, 42, 4);
    if (e.local_offset == 0xffffffff) {
      // The zip64 extra field holds, in this order, only the values whose short form is full.
      std::string_view extra = bytes.substr(at + 46 + name_len, extra_len);
      // The offset comes after the sizes that are present. With both sizes full, skip is 16 and
      // the field must hold at least 24 bytes; with neither, the offset is its first 8.
      std::size_t skip = (le(bytes, at, 24, 4) == 0xffffffff ? 8 : 0) + (le(bytes, at, 20, 4) == 0xffffffff ? 8 : 0);
      for (std::size_t x = 0; x + 4 <= extra.size();) {
        const std::size_t len = le(extra, x, 2, 2);
        if (le(extra, x, 2) == 1 && len >= skip + 8 && x + 4 + len <= extra.size()) {
          e.local_offset = le(extra, x + 4 + skip, 8);
          break;
        }
        x += 4 + len;
      }
    }
    out.push_back(std::move(e));
    at += total;
    if (out.size() > 1'000'000) return fail("too many entries");
  }
  return out;
}

namespace {

// Fills the whole of buf, whose size the caller sets, or fails. A short read continues where it
// stopped; an end of file before buf is full counts as a failure.
bool read_at(int fd, std::string& buf, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buf.size()) {
    const ssize_t n = ::pread(fd, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Result<std::vector<ZipDirectoryEntry>> read_zip_directory(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // At most 65,633 bytes: the end record, the longest comment, and room for a zip64 locator and a
  // 56-byte zip64 end record ahead of them. A smaller file is read whole.
  std::string tail(std::min<std::uint64_t>(size, kEndSize + kMaxComment + 20 + 56), '\0');
  if (!read_at(fd, tail, size - tail.size())) return fail("couldn't read the end record");
  auto place = find_zip_directory(tail, size);
  if (!place) return std::unexpected(place.error());
  std::string dir(static_cast<std::size_t>(place->size), '\0');
  if (!read_at(fd, dir, place->offset)) return fail("couldn't read the directory");
  return parse_zip_directory(dir, place->entries);
}

}  // namespace mk
