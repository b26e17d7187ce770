#include "crew/shoot_packs.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <system_error>

#include "common/atomic_write.h"
#include "common/base64.h"
#include "common/text_files.h"
#include "crew/member_store.h"
#include "crew/shoot_id.h"
#include "platform/sys_error.h"

namespace mk {

namespace {

constexpr const char* kBadPackBytes = "Bad pack bytes.";
constexpr const char* kAttachmentTooLarge =
    "That file is over 40 MB: attach a smaller copy (crews download packs on phone signal).";

// The writer's sentences name the path; the page shows the system's words alone.
std::string system_part(const std::string& sentence) {
  auto colon = sentence.rfind(": ");
  return colon == std::string::npos ? sentence : sentence.substr(colon + 2);
}

}  // namespace

std::optional<std::filesystem::path> load_shoot_pack(const std::optional<std::filesystem::path>& support,
                                                     const std::string& shoot_id) {
  auto dir = shoot_dir(support, shoot_id);
  if (!dir) return std::nullopt;
  return *dir / "pack.mkpack";
}

std::optional<std::string> shoot_pack_base64(const std::optional<std::filesystem::path>& support,
                                             const std::string& shoot_id) {
  auto path = load_shoot_pack(support, shoot_id);
  if (!path) return std::nullopt;
  auto bytes = read_regular_file(path->string(), std::numeric_limits<std::uint64_t>::max());
  if (!bytes) return std::nullopt;
  return base64_encode(*bytes);
}

Status store_shoot_pack(const std::optional<std::filesystem::path>& support, const std::string& shoot_id,
                        const std::string& base64) {
  auto path = load_shoot_pack(support, shoot_id);
  if (!path) return fail(kBadShootId);
  // Only the one spelling of each byte string passes: a text with stray bits or missing padding
  // was not made by the page, and storing it would hand the phones something else.
  auto bytes = base64_decode_strict(base64);
  if (!bytes) return fail(kBadPackBytes);
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return fail(os_error_text(ec.value()));
  // Through a temporary file and a rename, so a phone sync never sends half a pack.
  if (auto written = write_file_locked(path->string(), *bytes); !written) return fail(system_part(written.error()));
  return ok();
}

Result<std::string> read_attachment_base64(const std::string& path) {
  auto bytes = read_regular_file(path, kPackAttachmentLimit);
  if (!bytes) {
    if (bytes.error().is(Kind::tooLarge)) return fail(kAttachmentTooLarge);
    return fail(fmt::format("Couldn't read {}: {}", path, bytes.error().words()));
  }
  return base64_encode(*bytes);
}

}  // namespace mk
