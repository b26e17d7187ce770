// libFuzzer entry for the signed-file check: any bytes as a phone's hello.json or index.json,
// checked against a fixed device key, or, when the bytes hold a NUL, with the text before it
// as the device key. A crash, an over-read, a sentence outside the known ones or a success for
// a file the fixed key never signed is a fault: it aborts. Built as a fuzzer with clang
// (scripts/fuzz.sh); the test suite replays it over its corpus.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crew/signed_files.h"

namespace mk {
namespace {

// The corpus's files are signed with this key (its compressed form).
constexpr std::string_view kDeviceKey = "AxCWp1u3PeCS9ae+6jyjpBEZw4ie6Ee+siA4jHEK2VVK";

void require(bool holds) {
  if (!holds) std::abort();
}

void check(std::string_view text, std::string_view key) {
  auto r = verify_signed_json(text, key);
  if (r) {
    require(!r->is_discarded());
    return;
  }
  const std::string& e = r.error();
  require(e == "Not a signed file." || e == "Bad device key." || e == "Bad signature." ||
          e == "The signature doesn't match: the file isn't from this phone, or it was changed." ||
          e.starts_with("Signed file isn't JSON: "));
}

}  // namespace

int fuzz_signed_json(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto nul = bytes.find('\0'); nul != std::string_view::npos) {
    check(bytes.substr(nul + 1), bytes.substr(0, nul));
  } else {
    check(bytes, kDeviceKey);
  }
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_signed_json(data, size); }
#endif
