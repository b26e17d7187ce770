#pragma once
// The picker's full-size view of a raw: the JPEG the camera embedded, cut out byte for byte
// into a cache folder that outlives the program and is pruned back under a byte budget.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace mk {

inline constexpr std::uint64_t kPickCacheBudget = 6'000'000'000;
inline constexpr std::uint64_t kEmbeddedMinBytes = 1'000;
inline constexpr std::uint64_t kEmbeddedMaxBytes = 400'000'000;

// "<16 hex digits of FNV-1a 64>.jpg" of "<path>|<start>|<length>|<mtime seconds>|<size>".
std::string pick_cache_name(const std::string& raw, std::uint64_t start, std::uint64_t length,
                            std::int64_t mtime_seconds, std::uint64_t size);

// Copies `length` bytes at `start` of the raw into the cache folder, or answers the file a
// call made before for the same raw (same path text, size and modification time) and range
// without opening the raw. Fails with "No usable embedded picture.", "Couldn't read <path>:
// <error>", "The embedded picture runs past the end of the file.", "The embedded picture
// isn't a JPEG." or a file error's text; a failed call leaves no file behind and every cache
// file as it was. Safe for concurrent use, also for one picture: each writes its own
// temporary file and renames it into place.
Result<std::filesystem::path> cut_embedded_jpeg(const std::string& raw, std::uint64_t start, std::uint64_t length,
                                                const std::filesystem::path& cache_folder);

struct PruneEntry {
  std::int64_t mtime_ns = 0;
  std::uint64_t size = 0;
  std::filesystem::path path;
};

// The time, size and path of one entry of the folder, or none when it can't be read.
std::optional<PruneEntry> cache_entry_info(const std::filesystem::directory_entry& entry);

// When the entries of `folder` add up to more than `limit` bytes, deletes files oldest first
// until they don't, never `spare` (the file the current call answers) and never a folder.
// Never fails; a folder that can't be listed is left alone.
void prune_cache_folder(const std::filesystem::path& folder, std::uint64_t limit,
                        const std::optional<std::filesystem::path>& spare = std::nullopt);

// The command `picker_jpeg`: cut_embedded_jpeg into "pick-full" of the local data folder,
// then the prune; answers the cache file's path as text.
Result<std::string> picker_jpeg(const std::string& raw, std::uint64_t start, std::uint64_t length);

}  // namespace mk
