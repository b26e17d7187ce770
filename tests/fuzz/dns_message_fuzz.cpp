// libFuzzer entry for the multicast DNS message reader: any bytes as one received packet. The
// bytes sit in a buffer of exactly their size, so a read past the end is caught by the address
// sanitizer; a name longer than DNS allows, or an address of the wrong size, is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/dns_sd.h"

namespace mk {

int fuzz_dns_message(const std::uint8_t* data, std::size_t size) {
  auto copy = std::make_unique<unsigned char[]>(size ? size : 1);
  if (size) std::memcpy(copy.get(), data, size);
  auto records = read_dns_message(copy.get(), size);
  if (!records) return 0;
  for (const DnsRecord& r : *records) {
    // Escapes at most quadruple a byte; 255 bytes of name.
    if (r.name.size() > 1024 || r.rdata_name.size() > 1024) std::abort();
    if (!r.address.empty() && r.address.size() != 4 && r.address.size() != 16) std::abort();
  }
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_dns_message(data, size); }
#endif
