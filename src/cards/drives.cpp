#include "cards/drives.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/folder_path.h"
#include "cards/card_detect.h"
#include "cards/texts.h"
#include "common/path_checks.h"
#include "common/text.h"
#include "platform/volumes.h"

namespace mk {

namespace {

// The name a volume goes by: its label, else the folder it is mounted on ("CARD" of
// /media/you/CARD); "" for "/" without a label.
std::string drive_label(const VolumeFacts& v) {
  if (v.label && !v.label->empty()) return lossy_utf8(*v.label);
  return last_component(v.mount);
}

bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

std::string with_slash(std::string p) {
  if (p.empty() || p.back() != '/') p.push_back('/');
  return p;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const DriveListEntry& d) {
  nlohmann::ordered_json o;
  o["name"] = d.name;
  o["path"] = d.path;
  o["free"] = d.free ? nlohmann::ordered_json(*d.free) : nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json v;
  to_json(v, d.volume);
  o["volume"] = std::move(v);
  o["looksLikeCard"] = d.looksLikeCard;
  o["system"] = d.system;
  j = std::move(o);
}

std::vector<std::pair<std::string, std::string>> list_volumes() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& v : list_drive_volumes()) {
    std::string label = drive_label(v);
    if (label.empty()) label = v.system ? cards_text::kLocalDisk : cards_text::kUntitled;
    out.emplace_back(fmt::format("{} ({})", label, lossy_utf8(v.mount)), with_slash(v.mount));
  }
  return out;
}

std::vector<DriveListEntry> drive_list_entries(const Io& io, const std::vector<std::pair<std::string, std::string>>& drives) {
  std::vector<DriveListEntry> out;
  for (const auto& [name, root] : drives) {
    DriveListEntry e;
    e.name = name;
    e.path = lossy_utf8(root);
    e.free = io.free_space(root);
    e.volume = io.volume_info(root);
    e.looksLikeCard = detect_card_structures(root);
    e.system = is_system_drive(root);
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<std::string> volume_label_in(const std::vector<std::pair<std::string, std::string>>& drives,
                                           const std::string& path) {
  const FolderPath inner(path);
  std::optional<std::string> best;
  size_t best_len = 0;
  for (const auto& [name, root] : drives) {
    const FolderPath outer(root);
    if (!folder_inside(inner, outer)) continue;
    // The normal form's length orders the roots that hold one path as their depth does.
    if (!best || outer.str().size() >= best_len) {
      best = name;
      best_len = outer.str().size();
    }
  }
  return best;
}

std::optional<std::string> volume_label(const std::string& path) { return volume_label_in(list_volumes(), path); }

std::string volume_label_of_path(const std::string& path) {
  auto comps = folder_parts(path);
  if (!is_volume_root(path) && !comps.empty() && comps.back() != "..") return lossy_utf8(comps.back());
  auto facts = volume_facts(path.empty() ? "/" : path);
  if (!facts) return cards_text::kUntitled;
  std::string label = drive_label(*facts);
  if (blank(label)) return cards_text::kUntitled;
  return label;
}

}  // namespace mk
