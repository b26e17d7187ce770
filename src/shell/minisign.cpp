/*
 * Reads minisign public keys and checks signed messages against them, leaving the Ed25519 and
 * BLAKE2b work to OpenSSL. Key and signature texts are first unwrapped to the file's own text,
 * split into lines and decoded from base64. The trusted comment is handed back only after the key
 * id, the signature of the message and the signature of the comment have all passed, in that
 * order.
 */
#include "shell/minisign.h"

#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace mk {

namespace {

constexpr const char* kBadSignature = "The update's signature doesn't verify with the program's update key.";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  return s;
}

// The lines are views into s, so its text must outlive them. "a\r\nb\n" gives "a" and "b": a final
// line break adds no empty line, but an empty line in between counts.
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    auto nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

// The configured forms are base64 of the whole file; the file itself starts with a comment.
std::string unwrap(std::string_view text) {
  text = trim(text);
  if (text.starts_with("untrusted comment:")) return std::string(text);
  // A bare key line is valid base64 too, so decoding alone doesn't show a wrapped file; its first
  // words must match, or the text is returned as it came, trimmed.
  if (auto d = base64_decode(text); d && d->starts_with("untrusted comment:")) return *d;
  return std::string(text);
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& pk, const std::uint8_t* sig, std::string_view msg) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.data(), pk.size()), EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing and OpenSSL refuses one here.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // The caller must have checked that 64 bytes lie at sig. OpenSSL reports errors with values
  // other than 1, so only 1 counts as verified.
  return EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view msg) {
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr), EVP_MD_free);
  // OpenSSL may have no provider for this digest; the caller then treats the signature as not
  // verified.
  if (!md) return std::nullopt;
  std::string out(64, '\0');
  unsigned len = 0;
  if (EVP_Digest(msg.data(), msg.size(), reinterpret_cast<unsigned char*>(out.data()), &len, md.get(), nullptr) != 1 ||
      len != 64)
    return std::nullopt;
  return out;
}

}  // namespace


Result<MinisignKey> parse_minisign_public_key(std::string_view text) {
  std::string file = unwrap(text);
  auto lines = lines_of(file);
  std::string_view line;
  if (!lines.empty() && lines[0].starts_with("untrusted comment:")) {
    if (lines.size() < 2) return fail("The update key is not a minisign public key.");
    line = trim(lines[1]);
  } else {
    line = trim(file);
  }
  auto raw = base64_decode(line);
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which keeps the
  // copies below in range.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return fail("The update key is not a minisign public key.");
  MinisignKey k;
  std::copy(raw->begin() + 2, raw->begin() + 10, k.id.begin());
  std::copy(raw->begin() + 10, raw->end(), k.key.begin());
  return k;
}

Result<std::string> minisign_verify(const MinisignKey& key, std::string_view message, std::string_view signature) {
  std::string file = unwrap(signature);
  auto lines = lines_of(file);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: "))
    return fail("The update's signature file can't be read.");
  auto sig = base64_decode(trim(lines[1]));
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!sig || sig->size() != 74) return fail("The update's signature file can't be read.");
  std::string alg = sig->substr(0, 2);
  if (alg != "Ed" && alg != "ED") return fail("The update's signature uses an unknown algorithm.");
  // Comparing the ids first lets a wrong key be told apart from a changed package.
  if (!std::equal(key.id.begin(), key.id.end(), reinterpret_cast<const std::uint8_t*>(sig->data() + 2)))
    return fail("The update was signed with another key than the program's update key.");
  const auto* sig_bytes = reinterpret_cast<const std::uint8_t*>(sig->data() + 10);
  // "ED" signs the 64-byte digest of the message, "Ed" the message itself.
  if (alg == "ED") {
    auto digest = blake2b512(message);
    if (!digest || !ed25519_verify(key.key, sig_bytes, *digest)) return fail(kBadSignature);
  } else if (!ed25519_verify(key.key, sig_bytes, message)) {
    return fail(kBadSignature);
  }
  // The trusted comment (file name, time stamp) is signed too; a changed one is a forgery.
  std::string_view trusted = lines[2].substr(std::string_view("trusted comment: ").size());
  auto global = base64_decode(trim(lines[3]));
  if (!global || global->size() != 64) return fail("The update's signature file can't be read.");
  // The signed text is the 64 signature bytes followed by the comment without its prefix, so a
  // comment taken from another signature file doesn't fit.
  std::string signed_comment = sig->substr(10, 64) + std::string(trusted);
  if (!ed25519_verify(key.key, reinterpret_cast<const std::uint8_t*>(global->data()), signed_comment))
    return fail("The update's signed comment doesn't verify with the program's update key.");
  return std::string(trusted);
}

}  // namespace mk
