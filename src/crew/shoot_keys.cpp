/*
 * Turns a shoot key into its two text forms and back: the stored value, "version:base64", and the
 * recovery code a person types. Storing and loading go through the shoot secrets under the shoot
 * id, and every reader answers none for text that doesn't spell exactly 32 bytes. Nothing here
 * takes the per-shoot lock by itself: a caller that reads, raises the version and stores holds
 * shoot_key_lock across all three.
 */
#include "crew/shoot_keys.h"

#include <sys/random.h>

#include <cstring>

#include "common/base64.h"

namespace mk {

namespace {

constexpr const char* kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

std::optional<std::uint8_t> read_version(const std::string& text) {
  // One leading "+" is skipped; empty text or a lone "+" leaves no digit to read and gives none.
  size_t at = !text.empty() && text[0] == '+' ? 1 : 0;
  if (at == text.size()) return std::nullopt;
  unsigned value = 0;
  for (size_t i = at; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    // Tested after each digit, so a long run of digits can't overflow: "256" stops at 25 * 10 + 6.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

// The key a stored value spells, or none when it isn't exactly what store_shoot_key writes.
std::optional<ShootKey> parse_stored_key(const std::string& value) {
  auto colon = value.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto bytes = base64_decode_strict(std::string_view(value).substr(colon + 1));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  auto version = read_version(value.substr(0, colon));
  if (!version) return std::nullopt;
  ShootKey key;
  key.version = *version;
  std::memcpy(key.bytes.data(), bytes->data(), 32);
  return key;
}

}  // namespace

namespace {
KeyedLock& shoot_key_locks() {
  static KeyedLock locks;
  return locks;
}
}  // namespace

KeyedLock::Held shoot_key_lock(const std::string& shoot_id) { return shoot_key_locks().hold(shoot_id); }
std::size_t shoot_key_lock_users(const std::string& shoot_id) { return shoot_key_locks().users(shoot_id); }

Result<std::optional<ShootKey>> read_shoot_key(const ShootSecretPlaces& places, const std::string& shoot_id) {
  MK_ASSIGN(stored, load_shoot_secret(places, ShootSecret::shoot_key, shoot_id));
  if (!stored) return std::optional<ShootKey>();
  return parse_stored_key(*stored);
}

std::optional<ShootKey> load_shoot_key(const ShootSecretPlaces& places, const std::string& shoot_id) {
  auto key = read_shoot_key(places, shoot_id);
  // A failed read and an absent key become the same none here.
  return key ? *key : std::nullopt;
}

Status store_shoot_key(const ShootSecretPlaces& places, const std::string& shoot_id, const ShootKey& key) {
  std::string value = std::to_string(key.version) + ":" +
                      base64_encode(std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()));
  return save_shoot_secret(places, ShootSecret::shoot_key, shoot_id, value);
}

std::string recovery_code(const std::array<unsigned char, 32>& bytes) {
  std::string plain;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    // Old bits run off the top of the buffer harmlessly, since only the lowest `bits` of them are
    // still unread.
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      plain += kBase32[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  // 256 bits fill 51 characters and leave one bit, which is moved up four places, so the last
  // character is "A" or "Q".
  if (bits > 0) plain += kBase32[(buffer << (5 - bits)) & 31];
  std::string grouped;
  for (size_t i = 0; i < plain.size(); i += 4) {
    if (!grouped.empty()) grouped += ' ';
    grouped += plain.substr(i, 4);
  }
  return grouped;
}

std::optional<std::array<unsigned char, 32>> read_recovery_code(const std::string& code) {
  std::string text;
  for (char c : code) {
    if (c >= 'a' && c <= 'z') text += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) text += c;
  }
  // Separators are gone by now, but 0, 1, 8 and 9 were kept: they count towards the 52 and then
  // fail the alphabet lookup.
  if (text.size() != 52) return std::nullopt;
  std::array<unsigned char, 32> out{};
  unsigned buffer = 0;
  int bits = 0;
  size_t n = 0;
  for (char c : text) {
    const char* at = std::strchr(kBase32, c);
    if (!at) return std::nullopt;
    buffer = (buffer << 5) | static_cast<unsigned>(at - kBase32);
    bits += 5;
    if (bits >= 8) {
      // 52 characters give 260 bits, so at most 32 bytes are written and `n` stays inside the
      // array.
      out[n++] = static_cast<unsigned char>((buffer >> (bits - 8)) & 0xff);
      bits -= 8;
    }
  }
  // 52 characters carry 260 bits: the last four must be zero.
  if (n != 32 || (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace mk
