// The page's commands of cards and drives: argument checks first, then the work.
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
#include "common/path_checks.h"
#include "history/history_index.h"
#include "offload/io/posix_io.h"

namespace mk {

void register_cards_commands(CommandTable& t) {
  t.bind("offload_check_card", [](std::string path) -> Result<nlohmann::json> {
    MK_TRY(require_full_path(path));
    MK_ASSIGN(folder, offloads_folder());
    MK_ASSIGN(checked, check_card(posix_io(), folder, path));
    return nlohmann::json(checked.first);
  });

  t.bind("offload_check_dests", [](std::string source, std::vector<std::string> dests, std::uint64_t bytes,
                                   std::uint64_t biggest) -> Result<nlohmann::json> {
    if (!source.empty()) MK_TRY(require_full_path(source));
    MK_TRY(require_full_paths(dests));
    nlohmann::json out = nlohmann::json::array();
    for (const auto& c : check_destinations(posix_io(), source, dests, bytes, biggest)) out.push_back(c);
    return out;
  });

  t.on("offload_volumes", [](const Args&, CallContext&) -> Result<nlohmann::json> {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& d : drive_list_entries(posix_io(), list_volumes())) out.push_back(d);
    return out;
  });

  t.bind("offload_setup_check", [](std::vector<std::string> sources, std::vector<std::string> dests) -> Result<nlohmann::json> {
    MK_TRY(require_full_paths(sources));
    MK_TRY(require_full_paths(dests));
    MK_ASSIGN(folder, offloads_folder());
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : drive_speed_test(posix_io(), folder, sources, dests)) out.push_back(r);
    return out;
  });

  t.on("offload_speeds", [](const Args&, CallContext&) -> Result<nlohmann::json> {
    MK_ASSIGN(folder, offloads_folder());
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, d] : load_device_speeds(folder)) {
      nlohmann::ordered_json r;
      to_json(r, d);
      out[key] = nlohmann::json::parse(r.dump());
    }
    return out;
  });

  t.bind("is_camera_card", [](std::string path) -> Result<nlohmann::json> {
    MK_TRY(require_full_path(path));
    return nlohmann::json(is_camera_card(path));
  });

  t.bind("offload_find_cards", [](std::string path) -> Result<nlohmann::json> {
    MK_TRY(require_full_path(path));
    std::vector<FoundCard> found;
    find_camera_cards(path, kCardSearchDepth, found);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& c : found) out.push_back(c);
    return out;
  });

  t.bind("offload_card_camera", [](std::string path) -> Result<nlohmann::json> {
    MK_TRY(require_full_path(path));
    nlohmann::json out = nlohmann::json::array();
    for (const auto& s : card_camera_identity(posix_io(), path)) out.push_back(s);
    return out;
  });

  t.bind("offload_protect", [](std::string path) -> Result<nlohmann::json> {
    MK_TRY(require_full_path(path));
    return nlohmann::json(read_only_note(path));
  });

  t.bind("offload_eject", [](std::string path) -> Result<nlohmann::json> {
    MK_TRY(require_full_path(path));
    auto folder = offloads_folder();
    MK_TRY(eject_drive(folder ? *folder : std::string(), path));
    return nlohmann::json(nullptr);
  });
}

}  // namespace mk
