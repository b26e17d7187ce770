#pragma once
// Is this folder or drive a camera card? The layout tests and the search for cards below a
// folder. They only read folder listings and file metadata: nothing is opened or written.
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mk {

// One card found by the search; JSON keys path, name.
struct FoundCard {
  std::string path;  // the card folder as text
  std::string name;  // its last component, "" for a volume root such as "/"
};
void to_json(nlohmann::ordered_json& j, const FoundCard& c);

inline constexpr int kCardSearchDepth = 3;
inline constexpr std::size_t kCardSearchLimit = 200;

// True when a top-level name of the folder is a camera layout name (DCIM, PRIVATE, XDROOT,
// CONTENTS, ... in any ASCII case; files count as well as folders), ends in ".RDM"/".RDC",
// or when at least one top-level name ends in ".WAV"/".BWF" (a sound recorder's card).
// False when the folder can't be read.
bool detect_card_structures(const std::string& folder);

// detect_card_structures, or a regular file (links followed) with a media extension directly
// in the folder; names starting with "." don't count.
bool is_camera_card_folder(const std::string& folder);

// True when the volume holding `path` is not the system volume and has "DCIM",
// "PRIVATE/M4ROOT" or "XDROOT" as a folder at its root: any folder anywhere on a card.
bool is_camera_card(const std::string& path);

// Whether the card search walks into a folder of this name: not hidden ("."), not one the
// computer keeps on cards (is_system_entry), not "ascmhl" nor "Mavikord Offload" (exact).
bool is_searchable_folder(const std::string& name);

// The sub-folders (links to folders included) the search walks into, in listing order.
std::vector<std::string> card_search_subfolders(const std::string& folder);

// Appends the cards at or below `folder`, at most `levels` below it, depth first with the
// sub-folders of each folder in byte order of their paths; nothing below a card is searched;
// stops at kCardSearchLimit cards.
void find_camera_cards(const std::string& folder, int levels, std::vector<FoundCard>& out);

// The last path component, "" for a path that has none (a volume root).
std::string last_component(const std::string& path);

}  // namespace mk
