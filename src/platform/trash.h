#pragma once
// The desktop's Trash (the one the Files app shows): a file on the home folder's file system
// goes to the home Trash ($XDG_DATA_HOME/Trash), a file on another fixed local disk to that
// disk's own Trash at its mount point ($topdir/.Trash/$uid when the administrator made a
// shared .Trash, else $topdir/.Trash-$uid). Each item is a data file in files/ and a record
// in info/<name>.trashinfo with its original place and the time it was deleted.
//
// A move writes the record first (created exclusively, so its name is this move's own), then
// renames the file into files/ without replacing anything; a crash between the two leaves
// the file in place and a harmless record without data. Nothing is ever copied: a file that
// can't be renamed stays where it is. A move back renames the data file onto its old place
// without replacing, then deletes only that item's record.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace mk {

// Whether a volume is a fixed local disk that may hold a Trash: network file systems,
// removable disks, tmpfs and ramfs and volumes without a block device have none. Pure.
bool volume_has_trash(std::string_view fs_type, bool network, bool removable, bool block_device);

// Why a move or a move back didn't happen.
enum class TrashRefusal {
  none,
  gone,          // nothing at the path
  no_volume,     // the volume holding the path couldn't be told
  no_trash,      // the volume has no Trash (see volume_has_trash)
  system,        // the system refused; `system_text` says why; the file is still in place
  read_only,     // the volume is read-only (EROFS); `system_text` says so in the system's words
  taken,         // (move back) something is at the old place
  unknown_item,  // (move back) `to` is no item of a Trash of this user recording that path
  emptied,       // (move back) `to` names an item of this user's Trash that is gone from it
  folder_gone,   // (move back) the folder the item came from isn't there any more
};

struct TrashOutcome {
  TrashRefusal refusal = TrashRefusal::none;
  std::string to;           // the data file in files/ (a move that happened)
  std::string system_text;  // for TrashRefusal::system
};

// One call's worth of moves: remembers the volumes and Trash folders it has met, so a list of
// files on one drive asks the mount table once. Not for concurrent use; make one per call.
class TrashMover {
 public:
  TrashMover();
  // Moves the file, folder or link at `path` (absolute) into its volume's Trash.
  TrashOutcome move(const std::string& path);

  // Called between writing the record and the rename, for tests that stop a move there.
  void (*after_info_written)(const std::string& info_path) = nullptr;

 private:
  struct Place {
    TrashRefusal refusal = TrashRefusal::none;
    std::string system_text;
    std::string dir;     // the Trash folder (holding files/ and info/)
    std::string topdir;  // its volume's mount point; empty for the home Trash
  };
  const Place& place_for(const std::string& path, dev_t dev);

  std::optional<std::string> home_trash_;
  std::optional<dev_t> home_dev_;
  std::map<dev_t, Place> places_;
};

// Moves the Trash item `to` back to `path` (both absolute). `to` must be an entry of the
// files/ folder of this user's home Trash or of a volume's Trash, and its record must name
// `path` as its original place; anything else is TrashRefusal::unknown_item and nothing is
// touched, except an item gone from a Trash of this user (emptied by hand), which is
// TrashRefusal::emptied. Never replaces what is at `path`.
TrashOutcome restore_from_trash(const std::string& path, const std::string& to);

// The home Trash folder: $XDG_DATA_HOME/Trash (~/.local/share/Trash); none without a home.
std::optional<std::string> home_trash_dir();

// ---- the record, pure ----

// "[Trash Info]\nPath=<path percent-encoded>\nDeletionDate=<YYYY-MM-DDThh:mm:ss>\n".
std::string trash_info_text(std::string_view path, std::string_view deletion_date);
// The Path of a record's text, percent-decoded; none when the text has no [Trash Info] group
// with a Path key, or the Path holds a bad escape or a NUL.
std::optional<std::string> trash_info_path(std::string_view text);
// The freedesktop escape of a path: every byte but A-Z a-z 0-9 - _ . ~ / as %XX.
std::string trash_escape_path(std::string_view path);
// The reverse; none on a bad escape.
std::optional<std::string> trash_unescape_path(std::string_view text);
// The name of the n-th candidate for an item called `name` (n from 1): the name itself, then
// "IMG_1.2.CR3", "IMG_1.3.CR3" and so on, shortened (at a UTF-8 boundary) so that the name
// and ".trashinfo" fit in one file name.
std::string trash_item_name(std::string_view name, unsigned n);

}  // namespace mk
