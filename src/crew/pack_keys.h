#pragma once
// The page's signing identity of each production, kept in the credential store and nowhere
// else: losing it to a plain file would let anyone with the laptop sign packs as the owner.
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/credentials.h"

namespace mk {

inline constexpr const char* kPackKeyService = "Mavikord shoot packs";

// Keeps `key` as the production's pack key, replacing any earlier one; the store's sentence
// on failure. Neither text is checked: the page owns their form.
Status save_pack_key(CredentialStore& store, const std::string& production, const std::string& key);
// The production's pack key, none when it has none, or the store's sentence.
Result<std::optional<std::string>> load_pack_key(CredentialStore& store, const std::string& production);

}  // namespace mk
