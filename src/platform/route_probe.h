#pragma once
// Which local address the system would use toward another: a UDP socket bound to 0.0.0.0:0
// and connected to that address (port 9); no packet is sent.
#include <optional>
#include <string>
#include <string_view>

namespace mk {

// The local IPv4 address in dotted form toward `ipv4` (dotted form), or none when the system
// has no route, the address doesn't parse, or the socket fails. Safe on any thread.
std::optional<std::string> local_ipv4_toward(std::string_view ipv4);

}  // namespace mk
