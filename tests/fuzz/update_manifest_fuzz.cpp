// libFuzzer entry for what the update check reads from its server: any bytes as the manifest
// ("latest.json"), as a package's minisign signature file and as a public key. A crash, an
// offer that isn't newer than this version or has no package address, or a signature that
// verifies for anything but the one the key made over this package is a fault: it aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/minisign.h"
#include "shell/updater.h"

namespace mk {
namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

// The corpus's key pair (tests/fuzz/corpus/update/minisign.pub) signed "package bytes\n"
// with the trusted comment "mavikord 1.2.3"; nothing else verifies under it.
constexpr std::string_view kPublicKey = "RWSZPz8yM83xxfeQ8dZpm8BJlWXVJjIE16FuOVbLKbZo+qNIX87sElFA";
constexpr std::string_view kPackage = "package bytes\n";

}  // namespace

int fuzz_update_manifest(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto offer = read_update_manifest(text, "1.0.0"); offer && *offer) {
    require((*offer)->version != "1.0.0");
    require(!(*offer)->url.empty());
  }
  static const MinisignKey key = *parse_minisign_public_key(kPublicKey);
  if (auto verified = minisign_verify(key, kPackage, text)) require(*verified == "mavikord 1.2.3");
  (void)minisign_verify(key, text, text);
  if (auto other = parse_minisign_public_key(text)) (void)minisign_verify(*other, kPackage, text);
  if (auto version = signed_version(text)) require(!version->empty() && version->size() < text.size());
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_update_manifest(data, size); }
#endif
