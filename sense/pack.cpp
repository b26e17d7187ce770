/*
 * Describes the pack's runtime library and computes SHA-256 digests in the same lower-case hex
 * form as its record, so the two can be compared as plain text. file_sha256 opens a path and hands
 * the descriptor to fd_sha256, which streams the content through OpenSSL. A failed step gives no
 * digest, never a partial one.
 */
#include "sense/pack.h"

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

namespace mk::sense {

const PackItem& pack_runtime_item() {
  static const PackItem item{
      "onnxruntime/libonnxruntime.so.1",
      "https://registry.npmjs.org/onnxruntime-node/-/onnxruntime-node-1.30.0.tgz",
      "package/bin/napi-v6/linux/x64/libonnxruntime.so.1",
      "ffb75a925ba05e47b235bb66e3e3911714a80b328a9c9425539feb204aa32a23",
      45'828'512,
  };
  return item;
}

// The descriptor stays open and the caller's to close; after a success it stands at the end of its
// content.
std::optional<std::string> fd_sha256(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    const ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got < 0) {
      // A signal interrupted the read before it took any bytes, so repeating it skips nothing.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(got)) != 1) return std::nullopt;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md.data(), &len) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High half first: byte 0x2f becomes "2f".
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

std::optional<std::string> file_sha256(const std::filesystem::path& path) {
  // Read only to hash; the content decides, so no writer of the project's is involved.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto digest = fd_sha256(fd);
  ::close(fd);
  return digest;
}

}  // namespace mk::sense
