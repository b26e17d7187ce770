#include "cards/drives.h"

#include <algorithm>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "base/folder_path.h"
#include "cards/card_detect.h"
#include "cards/texts.h"
#include "common/guarded.h"
#include "common/path_checks.h"
#include "common/text.h"
#include "platform/drive_look.h"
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

namespace {

std::vector<std::pair<std::string, std::string>> named_volumes(const std::vector<VolumeFacts>& volumes) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& v : volumes) {
    std::string label = drive_label(v);
    if (label.empty()) label = v.system ? cards_text::kLocalDisk : cards_text::kUntitled;
    out.emplace_back(fmt::format("{} ({})", label, lossy_utf8(v.mount)), with_slash(v.mount));
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> list_volumes() { return named_volumes(list_drive_volumes()); }

std::vector<std::pair<std::string, std::string>> list_volumes_holding(const std::vector<std::string>& paths) {
  return named_volumes(list_drive_volumes_holding(paths));
}

namespace {

// What each drive said last, by its root: a drive that stops answering is still shown with its
// size and kind. Shared with the looks, which keep it up to date even when they end after the
// list went out without them.
using KnownDrives = Guarded<std::map<std::string, DriveListEntry>>;

std::shared_ptr<KnownDrives> known_drives() {
  static const auto known = std::make_shared<KnownDrives>();
  return known;
}

DriveListEntry unanswered(const std::string& name, const std::string& root, KnownDrives& known) {
  DriveListEntry e = known.with([&](auto& said) {
    auto it = said.find(root);
    return it == said.end() ? DriveListEntry{} : it->second;
  });
  e.name = fmt::format(fmt::runtime(cards_text::kDoesntAnswer), name);
  e.path = lossy_utf8(root);
  e.looksLikeCard = false;
  e.system = is_system_drive(root);
  return e;
}

}  // namespace

std::vector<DriveListEntry> drive_list_entries(const Io& io, const std::vector<std::pair<std::string, std::string>>& drives) {
  const auto deadline = std::chrono::steady_clock::now() + kDriveAnswerLimit;
  auto known = known_drives();
  struct Asked {
    DriveListEntry entry;
    bool answered = false;
  };
  std::vector<std::pair<std::shared_ptr<Asked>, std::shared_ptr<DriveLook>>> asked;
  for (const auto& [name, root] : drives) {
    auto a = std::make_shared<Asked>();
    a->entry.name = name;
    a->entry.path = lossy_utf8(root);
    auto look = DriveLook::start(root, [a, &io, root, known, deadline] {
      // Asked first by a process of its own: a drive that hangs then keeps no thread of ours.
      if (!drive_answers(root, deadline)) return;
      DriveListEntry* e = &a->entry;
      e->free = io.free_space(root);
      e->volume = io.volume_info(root);
      e->looksLikeCard = detect_card_structures(root);
      e->system = is_system_drive(root);
      known->with([&](auto& said) { said[root] = *e; });
      a->answered = true;
    });
    asked.emplace_back(std::move(a), std::move(look));
  }
  std::vector<DriveListEntry> out;
  for (size_t i = 0; i < drives.size(); ++i) {
    const auto& [a, look] = asked[i];
    if (look && look->wait_until(deadline + std::chrono::milliseconds(200)) && a->answered) out.push_back(a->entry);
    else out.push_back(unanswered(drives[i].first, drives[i].second, *known));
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

std::optional<std::string> volume_label(const std::string& path) { return volume_label_in(list_volumes_holding({path}), path); }

std::string volume_label_of_path(const std::string& path) {
  auto comps = folder_parts(path);
  if (!is_volume_root(path) && !comps.empty() && comps.back() != "..") return lossy_utf8(comps.back());
  auto facts = volume_facts(path.empty() ? "/" : path);
  if (!facts) return cards_text::kUntitled;
  return volume_label_of(*facts);
}

std::string volume_label_of(const VolumeFacts& volume) {
  std::string label = drive_label(volume);
  if (blank(label)) return cards_text::kUntitled;
  return label;
}

}  // namespace mk
