#pragma once
// Where a shoot's key and its crew relay secret are kept: the credential store, always, in the
// program. Only a test may choose key files instead, and then they are private to this user
// (the file 0600 in a 0700 folder), so no secret is ever a readable plain file.
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/credentials.h"

namespace mk {

enum class ShootSecret { shoot_key, crew_relay };

inline constexpr const char* kShootSecretService = "Mavikord";

struct ShootSecretPlaces {
  CredentialStore& store;
  // Set only by tests: the folder whose files stand in for the store.
  std::optional<std::filesystem::path> test_key_folder;
};

// The store's account of the secret ("shoot-key-<id>", "crew-relay-<id>"), or "Bad shoot id.".
Result<std::string> shoot_secret_account(ShootSecret kind, const std::string& shoot_id);

// The secret's text, or none when nothing is stored. Fails with "Bad shoot id." or the store's
// sentence; an unreadable key file counts as nothing stored.
Result<std::optional<std::string>> load_shoot_secret(const ShootSecretPlaces& places, ShootSecret kind,
                                                     const std::string& shoot_id);
// Keeps the secret, replacing an earlier one. A failed store write answers "Couldn't keep the
// shoot key in the keychain: …" or "Couldn't keep the crew key in the keychain: …".
Status save_shoot_secret(const ShootSecretPlaces& places, ShootSecret kind, const std::string& shoot_id,
                         const std::string& value);
// Forgets the secret; forgetting one never stored succeeds. Fails only with "Bad shoot id.".
Status forget_shoot_secret(const ShootSecretPlaces& places, ShootSecret kind, const std::string& shoot_id);

}  // namespace mk
