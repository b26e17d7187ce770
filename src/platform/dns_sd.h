#pragma once
// A small multicast DNS service browser (DNS-SD over mDNS) of our own: asks for the instances
// of one service type on every multicast-capable interface and resolves each to its port,
// addresses and TXT properties. It needs no daemon and no system bus, works on loopback, and
// gathers every address of an instance before reporting it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace mk {

struct DnsSdAddress {
  bool v6 = false;
  std::string text;  // dotted decimal, or the compressed IPv6 form without brackets or zone
};

struct DnsSdService {
  std::string full_name;  // "<label>.<type>" with the label's DNS escapes (\032) as sent
  std::uint16_t port = 0;
  std::vector<DnsSdAddress> addresses;  // in the order they arrived
  // TXT properties in order: key, and the value (none for a key without "=").
  std::vector<std::pair<std::string, std::optional<std::string>>> txt;
};

struct DnsSdOptions {
  // Bind to port 5353 beside any other responder (the normal way); without it, an ephemeral
  // port asks one-shot questions that are answered by unicast.
  bool shared_port = true;
  // Only this interface's IPv4 address, when set (tests inside a network namespace).
  std::optional<std::string> interface_address;
};

// Browses for `service_type` ("_x._tcp.local.") for exactly `duration`, asking at once and
// after 1 s, and answers each instance that resolved (SRV, TXT and an address known), in the
// order they resolved; a later answer about an instance updates it in place. Goodbyes (TTL 0)
// resolve nothing. Fails with a description when no socket could join the group. Blocks the
// calling thread; safe for several browses at once.
Result<std::vector<DnsSdService>> browse_dns_sd(const std::string& service_type, std::chrono::milliseconds duration,
                                                const DnsSdOptions& options = {});

// One DNS message as the browser reads it (exposed for tests and fuzzing): never reads past
// `size`, follows at most a bounded number of compression pointers, and answers none for a
// message it can't read whole.
struct DnsRecord {
  std::string name;  // dotted, labels with "." and "\" escaped as DNS-SD does ("\032" for a space, "\." for a dot)
  std::uint16_t type = 0;
  std::uint16_t klass = 0;  // the cache-flush bit masked off
  std::uint32_t ttl = 0;
  std::string rdata_name;          // PTR target, SRV target
  std::uint16_t port = 0;          // SRV
  std::vector<std::string> texts;  // TXT strings
  std::vector<unsigned char> address;  // A (4 bytes), AAAA (16 bytes)
};
std::optional<std::vector<DnsRecord>> read_dns_message(const unsigned char* data, std::size_t size);

}  // namespace mk
