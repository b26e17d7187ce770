#include "cards/eject_note.h"

#include <set>

#include <fmt/format.h>

#include "cards/texts.h"
#include "common/text.h"
#include "history/history_index.h"
#include "history/live_offloads.h"
#include "platform/volumes.h"

namespace mk {
using namespace cards_text;

void to_json(nlohmann::ordered_json& j, const ReadOnlyNote& n) {
  j = nlohmann::ordered_json{{"path", n.path}, {"readOnly", n.readOnly}, {"note", n.note}};
}

ReadOnlyNote read_only_note(const std::string& path, bool administrator) {
  const char* whole = administrator ? kProtectWholeCardAdmin : kProtectWholeCard;
  return ReadOnlyNote{lossy_utf8(path), false, is_volume_root(path) ? whole : kProtectFolder};
}

Status eject_drive(const std::string& offloads_folder, const std::string& path, const EjectOptions& options) {
  // Busy: a live offload whose source lies on this volume, the card's root or any folder on
  // it. Sources are compared by the volume that holds them, not by their text.
  auto target = volume_facts(path);
  auto live = live_offload_ids();
  if (!live.empty() && target) {
    std::set<std::string> ids(live.begin(), live.end());
    for (const auto& row : load_history(offloads_folder)) {
      if (!ids.contains(row.id)) continue;
      auto src = volume_facts(row.source);
      if (src && src->mount == target->mount && src->source == target->source) return fail(kEjectBusy);
    }
  }
  // The computer's own disk is never ejected, whichever of its partitions was chosen.
  if (!is_volume_root(path) || !target || target->on_system_disk || target->network) return fail(kEjectNotWholeDrive);

  auto r = eject_volume(target->mount, options);
  if (r) return ok();
  if (r.error().is(Kind::stillMounted)) return fail(fmt::format(fmt::runtime(kEjectStillThere), lossy_utf8(target->mount)));
  return fail(fmt::format(fmt::runtime(kEjectFailed), r.error().words()));
}

}  // namespace mk
