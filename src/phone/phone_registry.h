#pragma once
// The paired phones: phones.json in the app data folder (without tokens), each token in the
// credential store, and one folder per phone under the support folder's "field-phones".
//
// Every change to the list goes through update_phones, which holds one process-wide lock over
// the whole load, change and save, so a pairing, a forget, a find and a sync never undo each
// other's change (and never sweep away the token of a phone another command just added).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "phone/phone_records.h"
#include "platform/credentials.h"

namespace mk {

inline constexpr const char* kPhoneTokenService = "Mavikord";
inline constexpr const char* kPhoneTokenPrefix = "phone-token-";
inline constexpr const char* kPhonesFile = "phones.json";

// The paired phones in file order, tokens filled from the file's legacy "token" keys or the
// store. Never fails: a missing, unreadable or malformed file reads as an empty list, and an
// entry the store can't read as an empty token.
std::vector<Stored> load_phones(CredentialStore& store);

// The paired phone `id` as load_phones reads it, or none when the list doesn't hold it. Fails
// with the store's sentence when its token can't be read (a locked keyring), so a caller that
// needs the token doesn't take an intact pairing for a lost one.
Result<std::optional<Stored>> load_phone(CredentialStore& store, std::string_view id);

// Brings the store in line with the list (writes each non-empty token, removes the entry of
// each empty one and of every "phone-token-" account whose phone isn't in the list), then
// writes phones.json through the atomic writer. A store failure fails the save before the file
// is written. Prefer update_phones, which also guards against a damaged file.
Status save_phones(CredentialStore& store, const std::vector<Stored>& phones);

// One load, change, save cycle under the registry's lock. `change` edits the list and answers
// whether it changed anything (nothing is written when it didn't) or a sentence (nothing is
// written). A file that doesn't read is first set aside as "phones.json.damaged-<UTC time>",
// and then only the tokens of phones `change` removed are deleted; the same when the store
// couldn't say which tokens it holds. Fails with the store's or the writer's sentence. Safe for
// concurrent use by multiple threads.
using PhonesChange = std::function<Result<bool>(std::vector<Stored>& phones)>;
Status update_phones(CredentialStore& store, const PhonesChange& change);

// The phone's folder under `support`/field-phones, or none for an identifier that isn't a
// phone identifier or when no support folder is known. Neither creates nor checks it.
std::optional<std::filesystem::path> phone_phones_dir(const std::optional<std::filesystem::path>& support,
                                                      std::string_view id);

// What was already taken from a phone: path -> (size, mtime), from ".synced.json" in the
// phone folder. Never fails: a missing or malformed file gives an empty map.
using SyncedState = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;
SyncedState load_synced_state(const std::filesystem::path& phone_dir);
Status save_synced_state(const std::filesystem::path& phone_dir, const SyncedState& state);

// The paths `state` holds that the listing doesn't (Places/ excepted), ascending byte order.
std::vector<std::string> removed_phone_paths(const SyncedState& state, const std::vector<ListingEntry>& listing);

// The rows of phone_list. A phone whose token the store couldn't read (a locked or absent
// keyring) counts as paired and carries the store's sentence in `keyring`.
std::vector<PhoneRow> phone_rows(CredentialStore& store, const std::optional<std::filesystem::path>& support);

// Removes the phone from the list, then deletes its folder (never anything a link inside it
// points to). A failed save is the answer and the folder stays; a failed delete is ignored.
Status phone_forget(CredentialStore& store, const std::optional<std::filesystem::path>& support, const std::string& id);

// "phones.json" written pretty (two-space indent, no final line break), tokens left out.
std::string phones_file_text(const std::vector<Stored>& phones);

}  // namespace mk
