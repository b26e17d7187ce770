#pragma once
// The names a zip archive stores, read from its central directory as written. The archive
// library turns "\" into "/" in entry names, which would let a name the phone rule refuses
// pass as another; this small reader gives the bytes the archive holds. Bounded: it reads the
// end record from the last 64 KiB and a directory of at most 64 MiB.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mk {

struct ZipDirectoryEntry {
  std::string name;                // as stored, no conversion
  std::uint64_t local_offset = 0;  // where the entry's local header begins
};

// Where the directory lies, from the tail of the file (its last bytes, up to 65,557 + 20 of
// them) and the file's size; zip64 records are followed when the tail holds them.
struct ZipDirectoryPlace {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
};
Result<ZipDirectoryPlace> find_zip_directory(std::string_view tail, std::uint64_t file_size);
// The entries of a directory's bytes, in directory order; fails on a header cut short or a
// count that doesn't match. Pure; safe on any input.
Result<std::vector<ZipDirectoryEntry>> parse_zip_directory(std::string_view bytes, std::uint64_t entries);

// Both steps over an open file descriptor (positioned reads; the offset is left alone).
Result<std::vector<ZipDirectoryEntry>> read_zip_directory(int fd);

}  // namespace mk
