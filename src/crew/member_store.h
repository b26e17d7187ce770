#pragma once
// The computer's own store of crew members: <support>/field-shoots/<shootId>/<memberId>/ with
// the member's "state.json" beside the files taken in from them.
//
// Every load, change and save of one member's state goes through update_member_state (or holds
// member_lock over its own cycle): an intake from a phone and a device block from the page on
// the same member would otherwise each save their own copy, and the later save would undo the
// earlier one after the page had been told it worked.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "common/keyed_lock.h"
#include "crew/shoot_records.h"

namespace mk {

// One rule for shoot and member ids: 1 to 64 ASCII letters, digits, "-" or "_".
bool valid_id(std::string_view id);

// <support>/field-shoots/<shootId>, or none when the id breaks the rule or there is no support
// folder. Makes nothing on disk.
std::optional<std::filesystem::path> shoot_dir(const std::optional<std::filesystem::path>& support,
                                               const std::string& shoot_id);
// <support>/field-shoots/<shootId>/<memberId>, or none when either id breaks the rule (shoot
// id first) or there is no support folder. Makes nothing on disk.
std::optional<std::filesystem::path> member_dir(const std::optional<std::filesystem::path>& support,
                                                const std::string& shoot_id, const std::string& member_id);

// The member's state from <folder>/state.json; a missing, unreadable or refused file gives the
// fresh state (nothing reported). Never fails.
MemberState load_member_state(const std::filesystem::path& folder);

// Writes <folder>/state.json pretty through write_file_locked and answers its error text
// ("Couldn't create …", "Couldn't save …"); the old file then stays as it was. A "state.json"
// that is there but doesn't read as a state is first kept as "state.json.damaged-<UTC time>"
// (its bytes unchanged), so its devices, blocks and marks can still be recovered by hand; if
// that copy or the file's read fails, nothing is written and the sentence says why.
Status save_member_state(const std::filesystem::path& folder, const MemberState& state);

// The process-wide lock of one member folder. Not re-entrant: a holder must not call
// update_member_state for the same folder. Safe for concurrent use by multiple threads.
KeyedLock::Held member_lock(const std::filesystem::path& folder);

// Under the member's lock: loads the state, runs `change` on it and, when it succeeds, saves
// the changed state. Answers change's failure (nothing saved) or the save's. Safe for
// concurrent use by multiple threads; cycles on one folder run one after another.
Status update_member_state(const std::filesystem::path& folder, const std::function<Status(MemberState&)>& change);

}  // namespace mk
