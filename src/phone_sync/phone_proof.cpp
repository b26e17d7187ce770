/*
 * Makes whatever answers at a phone's address show that it holds the pairing token, without
 * sending that token. The device must first name the expected identifier; then it gets a random
 * challenge, and its HMAC over a text holding that challenge is compared with one computed here.
 * The HMAC alone decides success. A device key signature over the same text is optional and only
 * adds that key to the result.
 */
#include "phone_sync/phone_proof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "offload/hashes.h"
#include "crew/signed_files.h"
#include "phone/phone_client.h"
#include "phone_sync/sync_texts.h"

namespace mk {

namespace {

// Both HMACs are keyed with the same token. The differing labels keep their inputs apart, so the
// pairing name sent in the clear can't serve as a proof.
constexpr std::string_view kPairingLabel = "Mavikord Field pairing";
constexpr std::string_view kProofLabel = "Mavikord Field proof v1";

// None when the library call fails or gives anything but 32 bytes, so a half-filled buffer is
// never used as a MAC.
std::optional<std::array<unsigned char, 32>> hmac_sha256(std::string_view key, std::string_view message) {
  std::array<unsigned char, 32> out{};
  std::size_t len = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                 reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), out.size(), &len) ||
      len != out.size())
    return std::nullopt;
  return out;
}

// A missing member and one that isn't a string both read as "", so callers have a single case to
// test.
std::string text_member(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The device key whose signature over `message` checks, or empty.
std::string proven_device_key(const nlohmann::json& answer, std::string_view message) {
  const std::string key_text = text_member(answer, "deviceKey");
  auto key = base64_decode_strict(key_text);
  auto sig = base64_decode_strict(text_member(answer, "sig"));
  // The signature is the raw pair r and s, 32 bytes each, hence exactly 64. The size must be
  // checked before the fixed-size span below is made over the bytes.
  if (key_text.empty() || !key || !sig || sig->size() != 64) return {};
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key->data());
  std::span<const unsigned char, 64> rs(reinterpret_cast<const unsigned char*>(sig->data()), 64);
  if (detail::verify_p256_sha256(message, {key_bytes, key->size()}, rs) != detail::P256Verdict::good) return {};
  return key_text;
}

}  // namespace

namespace detail {

// The first 16 of the MAC's 32 bytes, as 32 lower-case hex digits. It lets the phone find the
// pairing without seeing the token; "" when the MAC can't be made.
std::string pairing_name(std::string_view token) {
  auto mac = hmac_sha256(token, kPairingLabel);
  if (!mac) return {};
  std::string out;
  append_hex_lower(out, std::string_view(reinterpret_cast<const char*>(mac->data()), 16));
  return out;
}

// Three parts joined by newlines. The identifier ties an answer to one phone and the challenge
// ties it to one run, so an answer recorded earlier doesn't fit the next challenge.
std::string proof_message(std::string_view id, std::string_view challenge) {
  return fmt::format("{}\n{}\n{}", kProofLabel, id, challenge);
}

}  // namespace detail

Result<PhoneProof> prove_paired_phone(const HttpClient& client, const std::string& base_url, const std::string& id,
                                      const std::string& token, std::string_view who) {
  // Asked first, so a device that names another identifier receives neither a challenge nor the
  // pairing name.
  if (auto problem = phone_identity_problem(client, base_url, id, who)) return fail(std::move(*problem));
  std::array<unsigned char, 32> fresh{};
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
    return fail(fmt::format(fmt::runtime(sync_text::kProofWrong), who));  // no challenge, no proof: nothing goes
  const std::string challenge = base64_encode(std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()));
  nlohmann::ordered_json body;
  body["challenge"] = challenge;
  body["pairing"] = detail::pairing_name(token);
  HttpRequest req("POST", base_url + "/v1/prove");
  req.header("Content-Type", "application/json");
  req.body(body.dump());
  auto answer = send_once_detailed(client, std::move(req), phone_local_only(kPhoneRequestLimit));
  if (!answer) return fail(phone_connect_error(answer.error()));
  // Whatever refuses here has shown nothing: its word that the pairing is gone can't empty the
  // token (a device at the address would otherwise unpair the phone).
  if (answer->status() == 401 || answer->status() == 403)
    return fail(fmt::format(fmt::runtime(sync_text::kProofRefused), who));
  // An app older than the check answers with its error: it is the phone, perhaps, but it can't
  // show it, so it is told nothing.
  if (answer->status() < 200 || answer->status() > 299)
    return fail(fmt::format(fmt::runtime(sync_text::kProofUnanswered), who));
  // An unreadable body, broken JSON and a wrong MAC share this sentence.
  const std::string wrong = fmt::format(fmt::runtime(sync_text::kProofWrong), who);
  auto text = read_phone_answer(*answer, kDefaultCap, kPhoneIdleLimit, who);
  if (!text) return fail(wrong);
  // With exceptions off, bad JSON comes back as a discarded value, which the next line turns into
  // a failure.
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail(wrong);
  const std::string message = detail::proof_message(id, challenge);
  // Computed from the `id` and challenge held here, not from anything in the answer, so the reply
  // can't choose what it is checked against.
  auto expected = hmac_sha256(token, message);
  auto mac = base64_decode_strict(text_member(json, "mac"));
  // The sizes are compared first because CRYPTO_memcmp reads 32 bytes from both sides. It takes
  // the same time wherever the first difference lies, so timing doesn't tell how much of a guess
  // was right.
  if (!expected || !mac || mac->size() != expected->size() ||
      CRYPTO_memcmp(mac->data(), expected->data(), expected->size()) != 0)
    return fail(wrong);
  // A missing or bad signature still counts as a proven phone; device_key is then empty, and
  // callers that need the key must test for that.
  return PhoneProof{proven_device_key(json, message)};
}

}  // namespace mk
