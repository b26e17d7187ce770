#pragma once
// The sealed shoot file the phones and this program share ("MKE1"): the magic, the key
// version byte, a 12-byte nonce, then the AES-256-GCM ciphertext and its 16-byte tag. No
// associated data and no key derivation: the phone app reads and writes exactly this, so the
// magic and the version byte are not covered by the tag. Pure transformations of whole
// buffers; re-entrant and safe on any thread. The key bytes never reach a message.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mk {

using ShootKeyBytes = std::array<unsigned char, 32>;

inline constexpr std::size_t kSealedOverhead = 33;  // magic 4, version 1, nonce 12, tag 16

struct OpenedShootFile {
  std::uint8_t keyVersion = 0;  // as stored, not checked
  std::string plain;
};

// "MKE1", the version, a fresh nonce from the system's random source, ciphertext and tag:
// plain.size() + 33 bytes. Fails with "Couldn't encrypt." only when the cipher refuses (more
// than GCM's 2^36 - 32 bytes, or no random bytes).
Result<std::string> encrypt_shoot_file(std::string_view plain, const ShootKeyBytes& key, std::uint8_t key_version);

// The version byte and the plaintext, handed out only after the tag verified. Fails with
// "Not an encrypted Mavikord file." (32 bytes or fewer, or no "MKE1" at the start) or
// "Couldn't decrypt: wrong shoot key, or the file was changed.".
Result<OpenedShootFile> decrypt_shoot_file(std::string_view sealed, const ShootKeyBytes& key);

namespace detail {
// encrypt_shoot_file with the nonce given: for checks against published vectors only.
Result<std::string> seal_with_nonce(std::string_view plain, const ShootKeyBytes& key, std::uint8_t key_version,
                                    std::span<const unsigned char, 12> nonce);
}  // namespace detail

}  // namespace mk
