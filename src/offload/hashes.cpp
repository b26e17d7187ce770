/*
 * Turns bytes into lower-case hex digests through xxHash and OpenSSL. A Hasher sets up the one
 * library state its algorithm needs, and update and finish switch on that same stored algorithm,
 * so they reach only for the state that exists. finish drops the state; from then on update does
 * nothing and finish answers an empty string. SHA-256 goes straight to OpenSSL, beside the Hasher.
 */
#include "offload/hashes.h"

#include <openssl/evp.h>
#include <xxhash.h>

#include <cstdio>
#include <stdexcept>

namespace mk {

namespace {

// OpenSSL contexts are released with the hasher, however it ends.
struct EvpDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using EvpCtx = std::unique_ptr<EVP_MD_CTX, EvpDeleter>;

// A refused init throws bad_alloc just like a failed allocation; the context is already owned then
// and is freed on the way out.
EvpCtx new_evp(const EVP_MD* md) {
  EvpCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) throw std::bad_alloc();
  return ctx;
}

std::string evp_finish(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, digest, &n);
  std::string out;
  append_hex_lower(out, std::string_view(reinterpret_cast<const char*>(digest), n));
  return out;
}

// Leading zeros are kept, so 255 becomes "00000000000000ff"; the 17th byte of the buffer holds the
// terminator.
std::string hex64(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return std::string(buf, 16);
}

}  // namespace

// One of the three is set per hasher. The raw xxHash states need freeing by hand; evp frees
// itself.
struct Hasher::State {
  XXH64_state_t* x64 = nullptr;
  XXH3_state_t* x3 = nullptr;
  EvpCtx evp;
  ~State() {
    if (x64) XXH64_freeState(x64);
    if (x3) XXH3_freeState(x3);
  }
};

Hasher::Hasher(Algorithm a) : algorithm_(a), state_(std::make_unique<State>()) {
  switch (a) {
    case Algorithm::xxh64:
      state_->x64 = XXH64_createState();
      if (!state_->x64) throw std::bad_alloc();
      XXH64_reset(state_->x64, 0);
      break;
    case Algorithm::xxh128:
      state_->x3 = XXH3_createState();
      if (!state_->x3) throw std::bad_alloc();
      XXH3_128bits_reset(state_->x3);
      break;
    case Algorithm::md5: state_->evp = new_evp(EVP_md5()); break;
    case Algorithm::sha1: state_->evp = new_evp(EVP_sha1()); break;
  }
}

// Defaulted here, where State is complete: unique_ptr can't delete the type the header only
// declares.
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(std::string_view bytes) {
  // The state is gone after finish and in a hasher that was moved from.
  if (bytes.empty() || !state_) return;
  switch (algorithm_) {
    case Algorithm::xxh64: XXH64_update(state_->x64, bytes.data(), bytes.size()); break;
    case Algorithm::xxh128: XXH3_128bits_update(state_->x3, bytes.data(), bytes.size()); break;
    case Algorithm::md5:
    case Algorithm::sha1: EVP_DigestUpdate(state_->evp.get(), bytes.data(), bytes.size()); break;
  }
}

std::string Hasher::finish() {
  if (!state_) return {};
  std::string out;
  switch (algorithm_) {
    case Algorithm::xxh64: out = hex64(XXH64_digest(state_->x64)); break;
    case Algorithm::xxh128: {
      XXH128_hash_t h = XXH3_128bits_digest(state_->x3);
      out = hex64(h.high64) + hex64(h.low64);
      break;
    }
    case Algorithm::md5:
    case Algorithm::sha1: out = evp_finish(state_->evp.get()); break;
  }
  state_.reset();
  return out;
}

std::string hash_bytes(Algorithm a, std::string_view bytes) {
  Hasher h(a);
  h.update(bytes);
  return h.finish();
}

std::string sha256_hex(std::string_view bytes) {
  EvpCtx ctx = new_evp(EVP_sha256());
  EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
  return evp_finish(ctx.get());
}

void append_hex_lower(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  // Read as unsigned, or a byte above 127 could shift to a negative index. 0xa7 gives 10 and 7, so
  // "a7".
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
}

}  // namespace mk
