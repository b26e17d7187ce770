#pragma once
// Taking in one crew member's folder (from a phone, a bundle or a shared shoot folder): who it
// is from, which listed files are new or changed, what the phone no longer lists, and the
// member's state afterwards. The one place that decides what of a member folder is kept.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "crew/shoot_crypto.h"
#include "offload/io/posix_io.h"

namespace mk {

struct MemberReceipt {
  std::string shootId;
  std::string memberId;
  std::string name;
  std::string device;
  std::uint64_t copied = 0;
  std::uint64_t unchanged = 0;
  std::vector<std::string> refused;
  std::vector<std::string> days;  // newest first
  std::vector<std::string> held;
  std::optional<std::string> note;
};

nlohmann::ordered_json to_ordered_json(const MemberReceipt& r);

// Every file below `folder` as ("<prefix>/<name>[/<name>…]", full path), in listing order.
// Names beginning with "." are skipped at every level; an unreadable folder gives nothing.
std::vector<std::pair<std::string, std::filesystem::path>> list_member_files(const std::filesystem::path& folder,
                                                                             const std::string& prefix);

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
Result<MemberReceipt> ingest_member_folder(const std::optional<std::filesystem::path>& support,
                                           const std::filesystem::path& source,
                                           const std::optional<ShootKeyBytes>& key,
                                           const std::optional<std::string>& expected_shoot = std::nullopt,
                                           const Io& io = posix_io());

// Writes `bytes` to `target` through a fresh dot-named file beside it, then renames it over
// the target: a listed "x.part" of a phone is never the temporary. The temporary is removed
// when anything fails; the answer is the system's text.
Status replace_file_through_temporary(const std::filesystem::path& target, std::string_view bytes);

// The prefix of those temporaries, so a complete intake can clear what a crash left.
inline constexpr const char* kPartPrefix = ".mavikord-part-";

}  // namespace mk
