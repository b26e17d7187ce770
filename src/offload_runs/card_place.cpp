#include "offload_runs/card_place.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "cards/drives.h"
#include "common/text.h"
#include "offload/system_entry.h"
#include "offload_runs/texts.h"
#include "platform/volumes.h"

namespace mk {
namespace {

namespace fs = std::filesystem;

std::string without_final_slash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Every file of the card's start listing is on the volume with its size and time.
bool holds_recorded_files(const Io& io, const CardFile& recorded, const std::string& root) {
  auto listed = io.list_folder(root);
  if (!listed) return false;
  std::vector<Entry> now;
  for (auto& e : *listed)
    if (!is_system_entry(e.rel)) now.push_back(std::move(e));
  const CardDiff diff = compare_listings(recorded.listing, now);
  return diff.kind == CardDiffKind::same || diff.kind == CardDiffKind::grown;
}

bool is_the_card(const Io& io, const CardFile& recorded, const MountedVolume& v) {
  const auto& serial = recorded.identity.volumeSerial;
  if (serial && v.serial) return *serial == *v.serial;
  // An empty card's listing matches any empty volume: without a serial it can't be told apart.
  if (is_empty_card_fingerprint(recorded.identity.fingerprint)) return false;
  return v.label == recorded.identity.volumeName && holds_recorded_files(io, recorded, v.root);
}

}  // namespace

std::vector<MountedVolume> mounted_volumes() {
  std::vector<MountedVolume> out;
  for (const VolumeFacts& v : list_drive_volumes()) {
    if (v.system) continue;
    // From the mount table and the volumes' ids alone: a drive that hangs beside the card
    // must not hold up the search for it.
    out.push_back(MountedVolume{v.mount, volume_label_of(v), card_volume_serial(v)});
  }
  return out;
}

Result<std::string> find_card_now(const Io& io, const std::optional<CardFile>& recorded, const std::string& source,
                                  const std::vector<MountedVolume>& mounted) {
  if (!recorded || recorded->wholeVolume != true) {
    std::error_code ec;
    if (!fs::is_directory(source, ec)) return fail(fmt::format(fmt::runtime(runs_text::kCardNotBack), lossy_utf8(source)));
    return source;
  }
  const std::string was = without_final_slash(source);
  std::vector<const MountedVolume*> order;
  for (const auto& v : mounted)
    if (without_final_slash(v.root) == was) order.push_back(&v);
  for (const auto& v : mounted)
    if (without_final_slash(v.root) != was) order.push_back(&v);
  for (const MountedVolume* v : order)
    if (is_the_card(io, *recorded, *v)) return without_final_slash(v->root) == was ? source : v->root;
  return fail(fmt::format(fmt::runtime(runs_text::kPlugInCard), recorded->identity.volumeName));
}

}  // namespace mk
