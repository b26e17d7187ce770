#pragma once
// A locked shoot's key: 32 random bytes with a version from 1 to 255, kept where shoot secrets
// are kept. The recovery code (base32 in groups of four) is shown once, when the key is made.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "common/keyed_lock.h"
#include "crew/shoot_secrets.h"

namespace mk {

struct ShootKey {
  std::uint8_t version = 0;
  std::array<unsigned char, 32> bytes{};
};

// The held key, or none: a bad shoot id, nothing stored, a store that fails and a stored value
// that isn't well formed all read as no key.
std::optional<ShootKey> load_shoot_key(const ShootSecretPlaces& places, const std::string& shoot_id);
// The same read keeping the store's failure: none only for nothing stored or a stored value that
// isn't well formed; "Bad shoot id." or the store's sentence otherwise. A caller about to replace
// the held key uses this one, so a keyring that can't be read right now (locked, too slow to
// answer) never has its key overwritten as if there were none.
Result<std::optional<ShootKey>> read_shoot_key(const ShootSecretPlaces& places, const std::string& shoot_id);
Status store_shoot_key(const ShootSecretPlaces& places, const std::string& shoot_id, const ShootKey& key);

// Held across the read, the new version and the store of a key being made or restored, so two
// at once for one shoot (two windows, the page and a phone) come one after the other: each gets
// its own version and the code shown last is the key kept. One lock per shoot id for the whole
// process; other shoots never wait.
KeyedLock::Held shoot_key_lock(const std::string& shoot_id);
// The callers holding or waiting for that lock.
std::size_t shoot_key_lock_users(const std::string& shoot_id);

// "ABCD EFGH …": the 32 bytes in unpadded base32, 13 groups of four.
std::string recovery_code(const std::array<unsigned char, 32>& bytes);
// The key bytes of a typed recovery code (any case, any separators), or none.
std::optional<std::array<unsigned char, 32>> read_recovery_code(const std::string& code);

}  // namespace mk
