#pragma once
// Finding phones: multicast DNS discovery, the typed-address probe, and how each brings the
// stored addresses of known phones up to date.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "phone/phone_client.h"
#include "phone/phone_records.h"
#include "platform/credentials.h"
#include "platform/dns_sd.h"

namespace mk {

inline constexpr const char* kPhoneServiceType = "_mavikord-field._tcp.local.";

// The phones among resolved services: a usable TXT "id", an address chosen by rank (IPv4 0,
// IPv4 link-local 3, IPv6 4, IPv6 link-local 5, loopback 9; first of the best), the label as
// `device`; the same id again replaces the earlier one; sorted by `device` in byte order.
std::vector<FoundPhone> phones_of_services(const std::vector<DnsSdService>& services);

// Browses for `seconds` and answers the phones (paired false, no version), or
// "Couldn't look for phones on the network: {}".
Result<std::vector<FoundPhone>> find_phones(float seconds, const DnsSdOptions& options = {});

// phone_find's refresh of the stored list; sets each found phone's `paired`; answers whether a
// record changed. A record with a token keeps its host (anyone on the network can announce a
// paired phone's id): only a new port on the same host is taken, and labels only when host and
// port match. A record without a token follows the announcement.
bool merge_found(std::vector<Stored>& phones, std::vector<FoundPhone>& found);

// phone_probe's refresh: every record with this id and a token takes the probed host and port.
// Answers (paired, changed).
std::pair<bool, bool> merge_probed(std::vector<Stored>& phones, const std::string& id, const std::string& host,
                                   std::uint16_t port);

Result<std::vector<FoundPhone>> phone_find(CredentialStore& store, float seconds = 3.0f, const DnsSdOptions& options = {});
Result<FoundPhone> phone_probe(CredentialStore& store, std::string_view address, const LocalAddressFn& local_toward = {});

}  // namespace mk
