#pragma once
// The card as a device: why it isn't mounted read-only, and ejecting its drive.
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/eject.h"

namespace mk {

// JSON keys path, readOnly, note.
struct ReadOnlyNote {
  std::string path;
  bool readOnly = false;  // always false: cards are never mounted read-only
  std::string note;
};
void to_json(nlohmann::ordered_json& j, const ReadOnlyNote& n);

// The note for a whole card (a volume root) or a folder on one; `administrator`: the program
// has the rights to mount it (has_administrator_rights), so the note doesn't blame their lack.
// Changes nothing.
ReadOnlyNote read_only_note(const std::string& path, bool administrator = has_administrator_rights());

// Ejects the drive mounted at `path`. Refuses while a live offload reads anything on that
// volume ("This card is being copied. ..."), refuses a path that is not a whole volume, then
// unmounts the disk and waits until it is gone.
// Fails with the sentences of cards/texts.h. Blocks; safe for concurrent use.
Status eject_drive(const std::string& offloads_folder, const std::string& path, const EjectOptions& options = {});

}  // namespace mk
