#pragma once
// Checks of update packages signed with minisign (Ed25519, plain or BLAKE2b-prehashed).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "common/base64.h"

namespace mk {

struct MinisignKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

// A public key given as the key file's text, as base64 of that text (the configured form),
// or as its bare base64 line. Fails with "The update key is not a minisign public key.".
Result<MinisignKey> parse_minisign_public_key(std::string_view text);

// Verifies `message` against a signature file's text (or base64 of it): the key id must match,
// the signature must verify, and so must the global signature over the trusted comment.
// Answers the verified trusted comment; fails with one sentence naming what did not verify.
// Safe for concurrent use.
Result<std::string> minisign_verify(const MinisignKey& key, std::string_view message, std::string_view signature);


}  // namespace mk
