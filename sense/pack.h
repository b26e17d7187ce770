#pragma once
// The model pack's files: where each is installed under the models folder and the digest its
// installed content must have.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace mk::sense {

struct PackItem {
  std::string file;    // relative to the models folder, "/" before a subfolder
  std::string url;     // its last "/"-separated segment names the download
  std::string member;  // the wanted file inside an archive download; empty for a plain file
  std::string sha256;  // of the installed file, 64 lower-case hex characters
  std::uint64_t size = 0;
};

// The pack's ONNX Runtime library, taken out of the runtime's package archive.
const PackItem& pack_runtime_item();

// The SHA-256 of what `fd` reads from its current position to its end, as 64 lower-case hex
// characters, read through one 1 MiB buffer; none on a read error.
std::optional<std::string> fd_sha256(int fd);
std::optional<std::string> file_sha256(const std::filesystem::path& path);

}  // namespace mk::sense
