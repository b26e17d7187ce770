#pragma once
// The latest published briefing pack of each shoot, kept for the phones and for the page to read
// back, and the attachments the page reads into a pack. Packs are opaque bytes here.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace mk {

// The largest attachment: crews download packs over phone networks.
inline constexpr std::uintmax_t kPackAttachmentLimit = 41'943'040;

// <support>/field-shoots/<shootId>/pack.mkpack, or none when the id breaks the shoot id rule
// or there is no support folder. Only builds the path.
std::optional<std::filesystem::path> load_shoot_pack(const std::optional<std::filesystem::path>& support,
                                                     const std::string& shoot_id);

// The stored pack as base64 (the empty text for an empty pack), or none when there is no
// readable pack. Never fails.
std::optional<std::string> shoot_pack_base64(const std::optional<std::filesystem::path>& support,
                                             const std::string& shoot_id);

// Stores the bytes of strict standard base64 `base64` as the shoot's pack, replacing the
// earlier one in one step. Fails with "Bad shoot id.", "Bad pack bytes." (nothing written) or
// the system's description of the failure; the earlier pack is then unchanged.
Status store_shoot_pack(const std::optional<std::filesystem::path>& support, const std::string& shoot_id,
                        const std::string& base64);

// The whole file `path` (links followed) as base64; fails with "Couldn't read <path>: <error>"
// or, above kPackAttachmentLimit bytes, with the 40 MB sentence before reading anything.
Result<std::string> read_attachment_base64(const std::string& path);

}  // namespace mk
