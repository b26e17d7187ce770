#pragma once
// The model pack: its six files, where each is installed under the models folder, the digest its
// installed content must have, and the checks and archive reading its install needs. Every
// function here is blocking, keeps no state and is safe on any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace mk::sense {

struct PackItem {
  std::string file;    // relative to the models folder, "/" before a subfolder
  std::string url;     // its last "/"-separated segment names the download
  std::string member;  // the wanted file inside an archive download; empty for a plain file
  std::string sha256;  // of the installed file (for an archive item, of its member), 64 lower-case hex
  std::uint64_t size = 0;  // exact for a plain file, the archive's for an archive item
};

// The six items in their fixed order: picture model, text model, tokenizer, face detector, face
// print model, the runtime library out of its published package. A constant of the build.
const std::vector<PackItem>& pack_items();
// The pack's ONNX Runtime library, the last of pack_items().
const PackItem& pack_runtime_item();

// The sum of the listed sizes, installed or not.
std::uint64_t pack_total_bytes(std::span<const PackItem> items);
std::uint64_t pack_total_bytes();

// True when every item's file exists (links followed) with exactly its listed size, or, for an
// archive item, more than 1,000,000 bytes. Reads metadata only.
bool pack_installed(const std::filesystem::path& models, std::span<const PackItem> items);
bool pack_installed(const std::filesystem::path& models);

// The items, in table order, whose installed file is missing, unreadable or has another digest.
// Reads every present file whole.
std::vector<PackItem> pack_items_to_fetch(const std::filesystem::path& models, std::span<const PackItem> items);
std::vector<PackItem> pack_items_to_fetch(const std::filesystem::path& models);

// The SHA-256 of what `fd` reads from its current position to its end, as 64 lower-case hex
// characters, read through one 1 MiB buffer; none on a read error.
std::optional<std::string> fd_sha256(int fd);
std::optional<std::string> file_sha256(const std::filesystem::path& path);

// Writes `member` of the archive `download` to `destination` (its folder made first). A name
// ending ".zip" in any letter case is read as zip (the exact stored name, stored or deflate,
// never an encrypted member), any other as gzip tar (leading "./" ignored). Writing stops once
// more than `most_bytes` came out (a member that inflates without end must not fill the disk);
// what was written stays for the caller's digest check to refuse. Failures: "the download
// isn't a readable zip: {}", "{} isn't in the download" (code 0), or the system's failure with
// its number. Never removes anything.
Status install_download(const std::filesystem::path& download, const std::string& member,
                              const std::filesystem::path& destination, std::uint64_t most_bytes = UINT64_MAX);

}  // namespace mk::sense
