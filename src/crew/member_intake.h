#pragma once
// Taking in one crew member's folder (from a phone, a bundle or a shared shoot folder): who it
// is from, which listed files are new or changed, what the phone no longer lists, and the
// member's state afterwards. The one place that decides what of a member folder is kept.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "crew/shoot_crypto.h"
#include "offload/io/posix_io.h"

namespace mk {

// One file this computer holds from the phone a receipt answers: its path as the phone lists
// it, the SHA-256 of the bytes held (lower-case hex) and the time it first arrived.
struct HeldFile {
  std::string path;
  std::string sha256;
  std::string receivedAt;
};

struct MemberReceipt {
  std::string shootId;
  std::string memberId;
  std::string name;  // the member's, as this computer knows them; never the phone's word alone
  std::string device;
  std::string deviceId;
  std::string deviceKey;
  // The folder below the shared folder's "Crew" the member was read from (set by the scan):
  // the receipt goes back there and nowhere else.
  std::string folder;
  std::uint64_t copied = 0;
  std::uint64_t unchanged = 0;
  std::vector<std::string> refused;
  std::vector<std::string> days;  // newest first
  std::vector<std::string> held;
  std::vector<HeldFile> heldFiles;  // `held` with the bytes and times, each path once, sorted
  std::optional<std::string> note;
};

nlohmann::ordered_json to_ordered_json(const MemberReceipt& r);

// Every file below `folder` as ("<prefix>/<name>[/<name>…]", full path), in listing order.
// Names beginning with "." are skipped at every level; an unreadable folder gives nothing.
std::vector<std::pair<std::string, std::filesystem::path>> list_member_files(const std::filesystem::path& folder,
                                                                             const std::string& prefix);

// Whether the folder read is known to be the member's own (true), not known to be (false: a
// member's first phone then waits for the user as a further phone does), or the sentence that
// refuses it (a folder that belongs to another member). Given the shoot and member ids the
// verified hello.json names, before anything of the member changes.
using OwnFolderCheck = std::function<Result<bool>(const std::string& shoot_id, const std::string& member_id)>;

// Takes the member folder at `source` into <support>/field-shoots/<shoot>/<member>. `key` is
// the shoot key the caller holds (the intake never looks one up). `expected_shoot`, when the
// caller knows which shoot it means, refuses a hello.json of another shoot before anything is
// made. Runs under the member's lock; the source is only read. Every file `held` names is on the
// drive before the receipt is answered: the files copied and those found unchanged reach it
// through `io`'s durability (one flush of the drive where it offers one, else a flush of each
// file and folder). New and changed copies are written through `io` beside the member copy and
// take their names only once their bytes are on the drive: an intake that stops in the middle
// (a read, a write, a folder) or whose flush fails keeps none of its own copies, the earlier copy
// a changed one would have replaced stays, and no state is saved ("Couldn't write the files
// received to the disk: …" or "Couldn't write <path>: …" for a flush). Answers the receipt, or
// the sentence of the step that stopped it.
//
// What `held` names is exactly what this computer holds from this phone: a path another phone
// of the member delivered stays that phone's (refused for this one), and a path the member copy
// holds received bytes of, which the phone no longer lists, is kept (marked `gone` in the state,
// never deleted: the phone may have deleted it on its receipt) and later other bytes under it
// are refused. The source is read without following links (a link is refused as left out). A
// file whose folder can't be made, or whose name is a folder of earlier files, is refused with
// its reason and the other files are taken. `own_folder` (none: the caller vouches for the
// folder, as for a paired phone) says whether `source` is the member's own folder.
Result<MemberReceipt> ingest_member_folder(const std::optional<std::filesystem::path>& support,
                                           const std::filesystem::path& source,
                                           const std::optional<ShootKeyBytes>& key,
                                           const std::optional<std::string>& expected_shoot = std::nullopt,
                                           const Io& io = posix_io(), const OwnFolderCheck& own_folder = {});

// Writes `bytes` to `target` through a fresh dot-named file beside it, then renames it over
// the target: a listed "x.part" of a phone is never the temporary. The temporary is removed
// when anything fails; the answer is the system's text.
Status replace_file_through_temporary(const std::filesystem::path& target, std::string_view bytes);

// The prefix of those temporaries, so a complete intake can clear what a crash left.
inline constexpr const char* kPartPrefix = ".mavikord-part-";

}  // namespace mk
