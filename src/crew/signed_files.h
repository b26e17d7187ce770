#pragma once
// The signed "hello.json" and "index.json" of a crew phone: the object text T the phone signed,
// with its closing "}" replaced by `,"sig":"<base64 of r‖s>"}`; ECDSA P-256 over SHA-256 of T.
// This program only verifies. Pure computation, safe on any thread.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace mk {

// The signed object as JSON, after the form, the device key, the signature and the message
// were checked in that order. Fails with "Not a signed file.", "Bad device key.",
// "Bad signature.", "The signature doesn't match: the file isn't from this phone, or it was
// changed." or "Signed file isn't JSON: <the parser's description>". `device_key` is the strict
// base64 of a SEC1 P-256 point, 33 bytes (02/03) or 65 (04).
Result<nlohmann::json> verify_signed_json(std::string_view text, std::string_view device_key);

// What the user compares to tell one phone's key from another: the first 8 bytes of the
// SHA-256 of the key's bytes (of its text when it isn't base64), as four groups of four
// lower-case hexadecimal digits ("3f2a 91c0 7d4e b815").
std::string device_key_fingerprint(std::string_view device_key);

namespace detail {

enum class P256Verdict { good, bad_key, bad_signature, mismatch };

// The raw check under verify_signed_json: `key` a SEC1 point, `rs` r and s big-endian, over
// SHA-256 of `message`. r and s outside 1 … n−1 are a bad signature before any curve work.
P256Verdict verify_p256_sha256(std::string_view message, std::span<const unsigned char> key,
                               std::span<const unsigned char, 64> rs);

}  // namespace detail

}  // namespace mk
