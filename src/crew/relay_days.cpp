/*
 * Takes one day's GPX track from the relay into a member's folder and records it in the member's
 * state. Ids, day and content are checked before anything touches the disk. Then, under the
 * member's lock, the state is loaded, the relay's device entry is found or added, the file is
 * compared and written if needed, and the state is saved last. A refusal on the way returns before
 * that save, so the stored state stays as it was.
 */
#include "crew/relay_days.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "crew/field_services.h"
#include "crew/member_intake.h"
#include "crew/member_store.h"
#include "phone/phone_rules.h"
#include "platform/file_reads.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxGpx = 209'715'200;

}  // namespace

Result<bool> crew_relay_day(const std::optional<fs::path>& support, const std::string& shoot_id,
                            const std::string& member_id, const std::string& name, const std::string& day,
                            const std::string& gpx) {
  auto folder = member_dir(support, shoot_id, member_id);
  if (!folder) return fail("Bad ids.");
  if (!is_day_name(day)) return fail(fmt::format("{} isn't a day.", day));
  if (gpx.size() > kMaxGpx || gpx.find("<gpx") == std::string::npos)
    return fail(fmt::format("The day {} isn't a GPX file.", day));
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return fail(ec.message());

  // Held until the return, so no other holder can save between this load and the save below;
  // calling update_member_state here would wait on this same lock.
  auto held_lock = member_lock(*folder);
  MemberState state = load_member_state(*folder);
  const std::string now = utc_now_text();
  auto relay = std::ranges::find(state.devices, std::string(kRelayDeviceId), &Device::deviceId);
  if (relay != state.devices.end()) {
    if (relay->blocked) return fail("Crew online was removed for this member, so their days from it are ignored.");
    relay->lastSeen = now;
  } else {
    state.devices.push_back(Device{kRelayDeviceId, "", "Crew online", "relay", "", now, now, false});
  }
  state.memberId = member_id;
  if (!name.empty()) state.name = name;

  const std::string rel = "Days/" + day + ".gpx";
  const fs::path file = *folder / "Days" / (day + ".gpx");
  auto existing = read_regular_file(file.string(), kMaxGpx);
  // Anyone holding the relay secret can post as any member; a day the member's own phone
  // signed and delivered stays as it came.
  if (auto o = state.owner.find(rel); o != state.owner.end() && o->second != kRelayDeviceId) {
    std::error_code exists_ec;
    if (fs::exists(file, exists_ec))
      return fail(fmt::format("{} came from this member's phone, so the copy from Crew online wasn't kept.", day));
  }
  // An existing file that can't be read counts as different and is replaced; identical bytes skip
  // the write and leave the owner entry alone.
  const bool write = !existing || *existing != gpx;
  if (write) {
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(ec.message());
    if (auto w = replace_file_through_temporary(file, gpx); !w)
      return fail(fmt::format("Couldn't write {}: {}", rel, w.error()));
    state.owner[rel] = kRelayDeviceId;
  }
  // try_emplace keeps the first arrival time when the same day comes again, while lastSync moves
  // on.
  state.received.try_emplace(rel, now);
  state.lastSync = now;
  auto days = days_subdir(*folder);
  if (days.empty()) state.lastDay.reset();
  else state.lastDay = days.back();
  MK_TRY(save_member_state(*folder, state));
  return write;
}

}  // namespace mk
