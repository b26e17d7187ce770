#include "crew/shoot_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace mk {

namespace {

constexpr const char* kCouldntEncrypt = "Couldn't encrypt.";
constexpr const char* kNotSealed = "Not an encrypted Mavikord file.";
constexpr const char* kCouldntDecrypt = "Couldn't decrypt: wrong shoot key, or the file was changed.";
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
constexpr std::size_t kHeader = 4 + 1 + kNonce;
// GCM's own bound on one message under one nonce.
constexpr std::uint64_t kLongestPlain = (1ull << 36) - 32;
// EVP takes int lengths; the cipher is fed in pieces below that.
constexpr std::size_t kPiece = 1u << 30;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Runs the cipher over `in` into `out` (same length) in pieces EVP's int lengths can take.
bool update(EVP_CIPHER_CTX* ctx, const unsigned char* in, std::size_t n, unsigned char* out, bool sealing) {
  while (n > 0) {
    const int piece = static_cast<int>(std::min(n, kPiece));
    int written = 0;
    const int ok = sealing ? EVP_EncryptUpdate(ctx, out, &written, in, piece)
                           : EVP_DecryptUpdate(ctx, out, &written, in, piece);
    if (ok != 1 || written != piece) return false;
    in += piece;
    out += piece;
    n -= static_cast<std::size_t>(piece);
  }
  return true;
}

}  // namespace

namespace detail {

Result<std::string> seal_with_nonce(std::string_view plain, const ShootKeyBytes& key, std::uint8_t key_version,
                                    std::span<const unsigned char, 12> nonce) {
  if (plain.size() > kLongestPlain) return fail(kCouldntEncrypt);
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
    return fail(kCouldntEncrypt);
  // Every byte is written below, so the buffer isn't zero-filled first: a 200 MiB seal went
  // from about 2,600 to 3,000 MiB/s with it (bench/crew). The size is the one asked for, not
  // the one the callback is handed: g++ 12's library hands it the grown capacity.
  const std::size_t total = plain.size() + kSealedOverhead;
  std::string out;
  out.resize_and_overwrite(total, [total](char*, std::size_t) { return total; });
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  std::memcpy(o, "MKE1", 4);
  o[4] = key_version;
  std::memcpy(o + 5, nonce.data(), kNonce);
  int tail = 0;
  if (!update(ctx.get(), reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), o + kHeader, true) ||
      EVP_EncryptFinal_ex(ctx.get(), o + kHeader + plain.size(), &tail) != 1 || tail != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, o + kHeader + plain.size()) != 1)
    return fail(kCouldntEncrypt);
  return out;
}

}  // namespace detail

Result<std::string> encrypt_shoot_file(std::string_view plain, const ShootKeyBytes& key, std::uint8_t key_version) {
  // A nonce used twice under one key gives away both plaintexts: each file draws its own from
  // OpenSSL's per-thread generator, seeded by the system.
  std::array<unsigned char, kNonce> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return fail(kCouldntEncrypt);
  return detail::seal_with_nonce(plain, key, key_version, nonce);
}

Result<OpenedShootFile> decrypt_shoot_file(std::string_view sealed, const ShootKeyBytes& key) {
  if (sealed.size() <= 32 || sealed.substr(0, 4) != "MKE1") return fail(kNotSealed);
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  const std::size_t n = sealed.size() - kSealedOverhead;
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), in + 5) != 1)
    return fail(kCouldntDecrypt);
  unsigned char tag[kTag];
  std::memcpy(tag, in + kHeader + n, kTag);
  OpenedShootFile opened;
  opened.keyVersion = in[4];
  opened.plain.resize_and_overwrite(n, [n](char*, std::size_t) { return n; });  // as in sealing
  auto* out = reinterpret_cast<unsigned char*>(opened.plain.data());
  int tail = 0;
  const bool good = update(ctx.get(), in + kHeader, n, out, false) &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), out + n, &tail) == 1;
  if (!good) {
    // What was deciphered before the tag failed is nobody's plaintext: it is wiped, not handed on.
    OPENSSL_cleanse(opened.plain.data(), opened.plain.size());
    return fail(kCouldntDecrypt);
  }
  return opened;
}

}  // namespace mk
