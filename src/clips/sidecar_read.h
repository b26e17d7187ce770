#pragma once
// Reading a camera's small text sidecars (XML beside a clip, subtitle tracks). Only a regular
// file up to a size cap is read: a FIFO under a sidecar's name would stop the scan for ever,
// and a huge file would take all memory.
#include <cstddef>
#include <optional>
#include <string>

namespace mk {

inline constexpr std::size_t kXmlSidecarCap = 16u * 1024u * 1024u;
inline constexpr std::size_t kSrtSidecarCap = 64u * 1024u * 1024u;

// The whole content of `path` when it is a regular file (links followed) of at most `cap`
// bytes that reads completely; none otherwise. Never blocks on a FIFO or device.
std::optional<std::string> read_sidecar_file(const std::string& path, std::size_t cap);

}  // namespace mk
