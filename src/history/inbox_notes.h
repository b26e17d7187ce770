#pragma once
// The offload inbox: "offload-inbox" in the support folder, where an outside copy tool's
// completion script leaves one text note per finished copy, and its "done" folder where the
// page files a note once it has dealt with it. The notes' text is the page's business.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace mk {

inline constexpr const char* kNotAnOffloadNote = "Not an offload note.";
inline constexpr const char* kNoHomeFolder = "No home folder.";
inline constexpr const char* kInboxMoveFailed = "Couldn't file the offload note {}: {}";

struct InboxNote {
  std::string name;
  std::string text;
};
void to_json(nlohmann::ordered_json& j, const InboxNote& n);

// The notes of the inbox inside `support` (none: no support folder): regular files, not
// links, whose name does not begin with "." and ends ".txt" in any letter case, with valid
// UTF-8 text; sorted by name by bytes. Missing or unreadable folders give an empty list;
// nothing is created. Never fails.
std::vector<InboxNote> list_inbox_notes(const std::optional<std::filesystem::path>& support);

// Moves note `name` into the inbox's "done" folder (made when missing), replacing a note of
// that name there. Fails with "Not an offload note." for a name that is not a bare note name,
// "No home folder." without a support folder, the system's text when "done" can't be made,
// or "Couldn't file the offload note <name>: <error>".
Status offload_inbox_note(const std::optional<std::filesystem::path>& support, const std::string& name);

}  // namespace mk
