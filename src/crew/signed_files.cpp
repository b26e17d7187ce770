#include "crew/signed_files.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "common/base64.h"
#include "common/json_error_text.h"
#include "offload/hashes.h"

namespace mk {

namespace {

constexpr const char* kNotSigned = "Not a signed file.";
constexpr const char* kBadDeviceKey = "Bad device key.";
constexpr const char* kBadSignature = "Bad signature.";
constexpr const char* kMismatch = "The signature doesn't match: the file isn't from this phone, or it was changed.";
constexpr std::string_view kSigMember = ",\"sig\":\"";

// The order n of P-256's base point.
constexpr std::array<unsigned char, 32> kOrder = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// 1 ≤ x ≤ n − 1 for a 32-byte big-endian x.
bool in_scalar_range(std::span<const unsigned char> x) {
  const bool zero = std::all_of(x.begin(), x.end(), [](unsigned char b) { return b == 0; });
  return !zero && std::lexicographical_compare(x.begin(), x.end(), kOrder.begin(), kOrder.end());
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct SigFree {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// P-256's parameters as a key without a point, made once. Every device key is made from it:
// copying the parameters and setting the point costs about 7 µs where building the key from
// parameters each time costs 24 (bench/crew: verify_signed_json of a hello.json went from about
// 0.55 to about 0.7 of openssl's own verify rate). Only read after it is made, which OpenSSL allows on any thread.
const EVP_PKEY* p256_parameters() {
  static EVP_PKEY* const parameters = [] {
    EVP_PKEY* made = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0), OSSL_PARAM_construct_end()};
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_KEY_PARAMETERS, params) != 1)
      return static_cast<EVP_PKEY*>(nullptr);
    return made;
  }();
  return parameters;
}

// The point as a key, or null. OpenSSL also takes the hybrid 06/07 form, which no phone
// writes; only the two forms the file format names pass. Setting the point decodes it and
// refuses one off the curve (and a compressed x with no y); on P-256, whose cofactor is 1,
// every other point but infinity, which no 33- or 65-byte form spells, has the group's order,
// so no further check is owed.
Pkey p256_key(std::span<const unsigned char> sec1) {
  const bool compressed = sec1.size() == 33 && (sec1[0] == 2 || sec1[0] == 3);
  const bool uncompressed = sec1.size() == 65 && sec1[0] == 4;
  if (!compressed && !uncompressed) return nullptr;
  const EVP_PKEY* parameters = p256_parameters();
  Pkey key(EVP_PKEY_new());
  if (!parameters || !key || EVP_PKEY_copy_parameters(key.get(), parameters) != 1 ||
      EVP_PKEY_set1_encoded_public_key(key.get(), sec1.data(), sec1.size()) != 1)
    return nullptr;
  return key;
}

// ECDSA over SHA-256 of `message` with r‖s; r and s already lie in 1 … n−1.
bool verify_with(EVP_PKEY* key, std::string_view message, std::span<const unsigned char, 64> rs) {
  // EVP verifies DER; r‖s is rewritten as the ECDSA-Sig-Value it stands for.
  std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(rs.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(rs.data() + 32, 32, nullptr);
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char der[80];
  unsigned char* at = der;
  const int der_size = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (der_size <= 0 || der_size > static_cast<int>(sizeof der) || i2d_ECDSA_SIG(sig.get(), &at) != der_size) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
  return EVP_DigestVerify(md.get(), der, static_cast<std::size_t>(der_size),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

bool scalars_in_range(std::span<const unsigned char, 64> rs) {
  return in_scalar_range(rs.first<32>()) && in_scalar_range(rs.last<32>());
}

}  // namespace

namespace detail {

P256Verdict verify_p256_sha256(std::string_view message, std::span<const unsigned char> key_bytes,
                               std::span<const unsigned char, 64> rs) {
  Pkey key = p256_key(key_bytes);
  if (!key) return P256Verdict::bad_key;
  if (!scalars_in_range(rs)) return P256Verdict::bad_signature;
  return verify_with(key.get(), message, rs) ? P256Verdict::good : P256Verdict::mismatch;
}

}  // namespace detail

std::string device_key_fingerprint(std::string_view device_key) {
  const auto bytes = base64_decode_strict(device_key);
  const std::string digest = sha256_hex(bytes ? std::string_view(*bytes) : device_key);
  std::string out;
  for (std::size_t i = 0; i < 16; i += 4) out += (out.empty() ? "" : " ") + digest.substr(i, 4);
  return out;
}

Result<nlohmann::json> verify_signed_json(std::string_view text, std::string_view device_key) {
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  if (text.empty() || text.back() != '}') return fail(kNotSigned);
  const std::string_view body = text.substr(0, text.size() - 1);
  // The last occurrence: a string inside the object may hold the same characters.
  const std::size_t member = body.rfind(kSigMember);
  if (member == std::string_view::npos) return fail(kNotSigned);
  const std::size_t sig_begin = member + kSigMember.size();
  if (body.size() < sig_begin + 1 || body.back() != '"') return fail(kNotSigned);
  const std::string_view sig_text = body.substr(sig_begin, body.size() - 1 - sig_begin);
  if (sig_text.find('"') != std::string_view::npos) return fail(kNotSigned);

  auto key_bytes = base64_decode_strict(device_key);
  if (!key_bytes) return fail(kBadDeviceKey);
  Pkey key = p256_key({reinterpret_cast<const unsigned char*>(key_bytes->data()), key_bytes->size()});
  if (!key) return fail(kBadDeviceKey);

  auto sig = base64_decode_strict(sig_text);
  if (!sig || sig->size() != 64) return fail(kBadSignature);
  const std::span<const unsigned char, 64> rs(reinterpret_cast<const unsigned char*>(sig->data()), 64);
  if (!scalars_in_range(rs)) return fail(kBadSignature);

  std::string message(text.substr(0, member));
  message += '}';
  if (!verify_with(key.get(), message, rs)) return fail(kMismatch);
  try {
    return nlohmann::json::parse(message);
  } catch (const nlohmann::json::exception& e) {
    return fail("Signed file isn't JSON: " + json_error_text(e.what()));
  }
}

}  // namespace mk
