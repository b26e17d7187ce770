#pragma once
// Where the card of an interrupted offload is now. A card pulled out mid-copy often comes back
// under another mount point (a second card of the same name was in, the desktop numbered the
// folder), while its old mount folder stays behind empty: the resume must find the card itself,
// never take that empty folder for it.
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "cards/card_check.h"
#include "offload/io/io.h"

namespace mk {

// One mounted volume that may hold the card.
struct MountedVolume {
  std::string root;                   // its mount point
  std::string label;                  // as the card's volume name was read (volume_label_of_path)
  std::optional<std::string> serial;  // as card_volume_serial gives it
};

// The mounted volumes of this computer other than the system's own, each with its label and
// serial. Reads the mount table and the volumes' ids, never a path on a drive.
std::vector<MountedVolume> mounted_volumes();

// Where to read the card of a saved offload. `recorded` is its "<id>.card.json" (none when it
// is missing or unreadable); `source` the path the offload started from.
// A card that was a whole volume is looked for among `mounted` only, the volume at `source`
// first: a volume is the card when both serials are known and equal (a card changed since is
// still the card: the run then says what changed), or, where a serial is missing, when its
// label is the card's and every file recorded at the start is on it unchanged. An empty or
// other folder at `source` is never the card. Fails with "Plug in <volume name> to resume."
// when no mounted volume is the card.
// Any other source (a folder, or a snapshot without that mark) is read where it was: fails
// with "Put the card back in first: <source> isn't there." when that is no folder now.
// Lists only volumes that may be the card. Safe on any thread.
Result<std::string> find_card_now(const Io& io, const std::optional<CardFile>& recorded, const std::string& source,
                                  const std::vector<MountedVolume>& mounted);

}  // namespace mk
