#include "crew/member_store.h"

#include <fmt/format.h>

#include <cstdint>
#include <system_error>

#include "common/atomic_write.h"
#include "common/keep_aside.h"
#include "common/text.h"
#include "crew/shoot_id.h"
#include "platform/file_reads.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStateFile = "state.json";
// A state with every file of a long shoot stays far below this; a bigger file is not ours.
constexpr std::uint64_t kStateLimit = 256ull * 1024 * 1024;

KeyedLock& member_locks() {
  static KeyedLock locks;
  return locks;
}

// "a/b/" and "a//b" are one member folder.
std::string lock_key(const fs::path& folder) {
  std::string key = folder.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::optional<MemberState> read_state_bytes(const std::string& bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  auto state = read_member_state(bytes);
  if (!state) return std::nullopt;
  return std::move(*state);
}

}  // namespace

bool valid_id(std::string_view id) { return valid_shoot_id(id); }

std::optional<fs::path> shoot_dir(const std::optional<fs::path>& support, const std::string& shoot_id) {
  if (!valid_id(shoot_id) || !support) return std::nullopt;
  return *support / "field-shoots" / shoot_id;
}

std::optional<fs::path> member_dir(const std::optional<fs::path>& support, const std::string& shoot_id,
                                   const std::string& member_id) {
  if (!valid_id(shoot_id) || !valid_id(member_id) || !support) return std::nullopt;
  return *support / "field-shoots" / shoot_id / member_id;
}

MemberState load_member_state(const fs::path& folder) {
  auto bytes = read_regular_file((folder / kStateFile).string(), kStateLimit);
  if (!bytes) return MemberState{};
  auto state = read_state_bytes(*bytes);
  return state ? std::move(*state) : MemberState{};
}

Status save_member_state(const fs::path& folder, const MemberState& state) {
  const std::string path = (folder / kStateFile).string();
  auto old = read_regular_file(path, kStateLimit);
  if (old && !read_state_bytes(*old)) {
    MK_TRY(keep_aside_copy(path, *old, "member state"));
  } else if (!old) {
    // Replacing a file that is there but couldn't be read would lose it for good; the member
    // stays as it is until the file reads again.
    std::error_code ec;
    if (fs::status(path, ec).type() != fs::file_type::not_found)
      return fail(fmt::format("Couldn't read {}: {}", path, old.error().words()));
  }
  return write_file_locked(path, pretty_record_text(to_ordered_json(state)));
}

KeyedLock::Held member_lock(const fs::path& folder) { return member_locks().hold(lock_key(folder)); }

Status update_member_state(const fs::path& folder, const std::function<Status(MemberState&)>& change) {
  auto held = member_lock(folder);
  MemberState state = load_member_state(folder);
  MK_TRY(change(state));
  return save_member_state(folder, state);
}

}  // namespace mk
