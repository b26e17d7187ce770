#pragma once
// Copies that are proved: each file is hashed (SHA-256), copied into a hidden temporary beside
// its target, flushed, read back past the system's cache and hashed again, and given its final
// name only when both digests agree, never over an existing file.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "offload/io/io.h"

namespace mk {

struct CopyItem {
  std::string from;
  std::string to;
};
// Both members required strings, or a json exception (the dispatcher's argument error).
void from_json(const nlohmann::json& j, CopyItem& item);

struct CopyCheckResult {
  std::string from;
  std::string to;
  bool ok = false;
  std::string sha256;  // 64 lower-case hex digits of the original; empty unless ok
  std::uint64_t bytes = 0;
  std::string error;  // empty when ok
};
void to_json(nlohmann::ordered_json& j, const CopyCheckResult& r);

struct FileDigest {
  std::string sha256;  // lower-case hex
  std::uint64_t bytes = 0;
};
// The file read front to back in 1 MiB blocks into one SHA-256; the system's text on failure.
// A FIFO, socket or device is refused rather than waited on.
Result<FileDigest> hash_file_sha256(const std::string& path);

// One item, each step only after the one before succeeded. A relative `from` or `to` answers
// "Not a full file path: <path>". Nothing is ever left under `to` unless the row is ok; the
// hidden temporary is removed after every failure. `io` reads the copy back and names it
// (tests wrap it to break a step).
CopyCheckResult verified_copy(const CopyItem& item, const Io& io);
CopyCheckResult verified_copy(const CopyItem& item);

// The items one after another, in order; a failed item never stops the next.
std::vector<CopyCheckResult> copy_verified(const std::vector<CopyItem>& items);

}  // namespace mk
