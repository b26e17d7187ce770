// The page's commands of cards and drives. Their path arguments are checked by type before
// any of them runs.
#include <filesystem>

#include "app/commands.h"
#include "cards/card_camera.h"
#include "cards/card_check.h"
#include "cards/card_detect.h"
#include "cards/dest_check.h"
#include "cards/drives.h"
#include "cards/eject_note.h"
#include "cards/speed_test.h"
#include "cards/speeds.h"
#include "history/history_index.h"
#include "offload/engine/run_offload.h"
#include "offload/io/posix_io.h"

namespace mk {

namespace {

// The destinations of the unfinished offloads of `cards` (and of every running one) whose drive
// is gone since that offload began: its journal's start record names the device and volume each
// lay on. A drive unplugged leaves its empty mount folder behind, which would pass for a drive.
std::vector<std::string> drives_gone(const Folders& folders, const std::vector<std::string>& cards,
                                     const std::vector<std::string>& dests) {
  std::vector<std::string> gone;
  auto folder = offloads_folder(folders);
  if (!folder) return gone;
  // Only a journal that may name one of these drives is read.
  auto checked = [&](const std::string& d) {
    return std::any_of(dests.begin(), dests.end(), [&](const std::string& given) {
      return same_folder(given, d) || folder_inside(given, d) || folder_inside(d, given);
    });
  };
  for (const HistoryRow& row : load_history(*folder)) {
    if (row.status == HistoryStatus::done) continue;
    const bool ours = std::any_of(cards.begin(), cards.end(), [&](const std::string& c) { return same_folder(c, row.source); });
    if (!ours && row.status != HistoryStatus::running) continue;
    if (!std::any_of(row.dests.begin(), row.dests.end(), checked)) continue;
    Plan plan;
    plan.dests = row.dests;
    plan.journal = (std::filesystem::path(*folder) / (row.id + ".journal.jsonl")).string();
    const std::vector<bool> left = drives_gone_since_start(posix_io(), plan);
    for (std::size_t d = 0; d < left.size() && d < row.dests.size(); ++d)
      if (left[d]) gone.push_back(row.dests[d]);
  }
  return gone;
}

}  // namespace

void register_cards_commands(CommandTable& t, Services& services) {
  const Folders& folders = services.folders;
  // A card and the drives a user names are viewable: theirs to look into from the page, as
  // the window's file dialog would have let them.
  t.bind("offload_check_card", [&folders](Viewable<FullPath> path) -> Result<Answer> {
    MK_ASSIGN(folder, offloads_folder(folders));
    MK_ASSIGN(checked, check_card(posix_io(), folder, path, path.real));
    return Answer(checked.first);
  });

  // `sources`, when given, are the cards and folders whose copies the drives are to take: each
  // is listed and asked for as the start asks it, whole blocks a file, so the page never says
  // Ready for a drive the start refuses; `bytes` is then what else is to come (resumes queued).
  // Without it `bytes` is the whole copy, counted by its bytes.
  t.bind("offload_check_dests", [&folders](Viewable<FullPathOrEmpty> source, Viewable<FullPaths> dests, std::uint64_t bytes,
                                   std::uint64_t biggest, std::optional<FullPaths> sources) -> Result<Answer> {
    // Compared where the folders really lie, as the door found them; each answer names its
    // destination as the page gave it.
    std::vector<std::vector<Entry>> cards;
    // A source that can't be listed any more asks nothing: the start refuses it on its own.
    if (sources)
      for (const std::string& s : sources->paths)
        if (auto listed = posix_io().list_folder(s)) cards.push_back(std::move(*listed));
    std::vector<std::string> copied = sources ? sources->paths : std::vector<std::string>{};
    if (!source.path.empty()) copied.push_back(source.path);
    const std::vector<std::string> gone = drives_gone(folders, copied, dests.paths);
    const std::vector<bool> left = left_by_their_drive(dests.paths, gone);
    auto checks = sources ? check_destinations(posix_io(), source.real, dests.reals, cards, bytes, biggest, left)
                          : check_destinations(posix_io(), source.real, dests.reals, bytes, biggest, left);
    name_as_given(checks, dests.paths);
    name_drives_gone(checks, dests.paths, gone);
    return answer_list(checks);
  });

  t.bind("offload_volumes", []() -> Result<Answer> { return answer_list(drive_list_entries(posix_io(), list_volumes())); });

  t.bind("offload_setup_check", [&folders](Viewable<FullPaths> sources, Viewable<FullPaths> dests) -> Result<Answer> {
    MK_ASSIGN(folder, offloads_folder(folders));
    return answer_list(drive_speed_test(posix_io(), folder, sources, dests));
  });

  t.bind("offload_speeds", [&folders]() -> Result<Answer> {
    MK_ASSIGN(folder, offloads_folder(folders));
    Answer out = Answer::object();
    for (const auto& [key, d] : load_device_speeds(folder)) out[key] = d;
    return out;
  });

  t.bind("is_camera_card", [](FullPath path) { return Result<bool>(is_camera_card(path)); });

  t.bind("offload_find_cards", [](FullPath path) -> Result<Answer> {
    std::vector<FoundCard> found;
    find_camera_cards(path, kCardSearchDepth, found);
    return answer_list(found);
  });

  t.bind("offload_card_camera",
         [](FullPath path) -> Result<Answer> { return answer_list(card_camera_identity(posix_io(), path)); });

  t.bind("offload_protect", [](FullPath path) -> Result<Answer> { return Answer(read_only_note(path)); });

  t.bind("offload_eject", [&folders](FullPath path) -> Status {
    auto folder = offloads_folder(folders);
    return eject_drive(folder ? *folder : std::string(), path);
  });
}

}  // namespace mk
