/*
 * Turns multicast DNS answers or a typed address into FoundPhone rows and brings the stored
 * records into line with them. A find goes through find_phones and phones_of_services, then
 * merge_found inside update_phones; a probe goes through probe_phone, then merge_probed inside the
 * same call. Both finish their network work before they enter update_phones, and both learn from
 * the stored list whether a phone is paired: a record with a non-empty token is.
 */
#include "phone/phone_find.h"

#include <arpa/inet.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "common/text.h"
#include "phone/phone_registry.h"
#include "phone/phone_rules.h"
#include "phone/phone_texts.h"

namespace mk {

namespace {

// Lower is better. Text that doesn't parse ranks 10, behind loopback, yet is still picked when a
// service offers nothing else.
int address_rank(const DnsSdAddress& a) {
  unsigned char b[16] = {};
  if (!a.v6) {
    if (inet_pton(AF_INET, a.text.c_str(), b) != 1) return 10;
    if (b[0] == 127) return 9;
    if (b[0] == 169 && b[1] == 254) return 3;
    return 0;
  }
  if (inet_pton(AF_INET6, a.text.c_str(), b) != 1) return 10;
  bool loopback = std::all_of(b, b + 15, [](unsigned char c) { return c == 0; }) && b[15] == 1;
  if (loopback) return 9;
  // The mask keeps the top two bits, so second bytes 0x80 to 0xBF count as link-local: 0xBF & 0xC0
  // is 0x80, while 0xC0 stays 0xC0 and falls through to 4.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return 5;
  return 4;
}

// TXT keys compare without regard to case; a key without a value or a value that isn't UTF-8
// counts as empty.
std::string txt_value(const DnsSdService& s, std::string_view key) {
  // The first matching key decides, even when it counts as empty; a later duplicate is not looked
  // at.
  for (const auto& [k, v] : s.txt) {
    if (ascii_lower(k) != ascii_lower(key)) continue;
    if (!v || !is_valid_utf8(*v)) return {};
    return *v;
  }
  return {};
}

// Cuts off the service type and turns each `\032` into a space:
// `My\032Phone._mavikord-field._tcp.local.` becomes `My Phone`. Other escapes are copied byte by
// byte.
std::string device_of(const std::string& full_name) {
  std::string device = full_name;
  const std::string suffix = std::string(".") + kPhoneServiceType;
  if (device.size() >= suffix.size() && device.ends_with(suffix)) device.resize(device.size() - suffix.size());
  std::string out;
  for (std::size_t i = 0; i < device.size();) {
    if (device.compare(i, 4, "\\032") == 0) {
      out += ' ';
      i += 4;
    } else {
      out += device[i++];
    }
  }
  return out;
}

}  // namespace

std::vector<FoundPhone> phones_of_services(const std::vector<DnsSdService>& services) {
  std::vector<FoundPhone> kept;
  for (const DnsSdService& s : services) {
    std::string id = txt_value(s, "id");
    if (!is_phone_id(id) || s.addresses.empty()) continue;
    const DnsSdAddress* best = &s.addresses.front();
    for (const DnsSdAddress& a : s.addresses)
      if (address_rank(a) < address_rank(*best)) best = &a;
    FoundPhone f{id, txt_value(s, "name"), device_of(s.full_name), txt_value(s, "platform"), best->text, s.port,
                 std::nullopt, false};
    // A replacement takes over the earlier entry's position, and the stable sort below keeps that
    // order among phones with equal `device`.
    auto same = std::ranges::find_if(kept, [&](const FoundPhone& k) { return k.id == id; });
    if (same != kept.end()) *same = std::move(f);
    else kept.push_back(std::move(f));
  }
  std::ranges::stable_sort(kept, [](const FoundPhone& a, const FoundPhone& b) { return a.device < b.device; });
  return kept;
}

Result<std::vector<FoundPhone>> find_phones(float seconds, const DnsSdOptions& options) {
  // A negative or NaN `seconds` becomes 0, because std::max returns its first argument when the
  // comparison is false; 1.5 gives 1500 ms.
  auto duration = std::chrono::milliseconds(static_cast<long long>(std::max(0.0f, seconds) * 1000.0f));
  auto services = browse_dns_sd(kPhoneServiceType, duration, options);
  if (!services) return fail(fmt::format(fmt::runtime(phone_text::kBrowseFailed), services.error()));
  return phones_of_services(*services);
}

bool merge_found(std::vector<Stored>& phones, std::vector<FoundPhone>& found) {
  bool changed = false;
  for (FoundPhone& f : found) {
    auto it = std::ranges::find_if(phones, [&](const Stored& s) { return s.phone.id == f.id; });
    if (it == phones.end()) continue;
    Phone& p = it->phone;
    f.paired = !it->token.empty();
    auto refresh_labels = [&] {
      if (p.device != f.device) { p.device = f.device; changed = true; }
      // An announcement without a name leaves the known name alone.
      if (!f.name.empty() && p.name != f.name) { p.name = f.name; changed = true; }
    };
    if (it->token.empty()) {
      if (p.host != f.host) { p.host = f.host; changed = true; }
      if (p.port != f.port) { p.port = f.port; changed = true; }
      refresh_labels();
    } else if (p.host == f.host) {
      // A new port puts the labels off: with 4000 stored and 4001 announced, this pass takes 4001,
      // and the next find sees equal ports and takes the labels.
      if (p.port != f.port) { p.port = f.port; changed = true; }
      else refresh_labels();
    }
  }
  return changed;
}

std::pair<bool, bool> merge_probed(std::vector<Stored>& phones, const std::string& id, const std::string& host,
                                   std::uint16_t port) {
  bool paired = false, changed = false;
  for (Stored& s : phones) {
    if (s.phone.id != id || s.token.empty()) continue;
    paired = true;
    if (s.phone.host != host || s.phone.port != port) {
      s.phone.host = host;
      s.phone.port = port;
      changed = true;
    }
  }
  return {paired, changed};
}

Result<std::vector<FoundPhone>> phone_find(CredentialStore& store, float seconds, const DnsSdOptions& options) {
  MK_ASSIGN(found, find_phones(seconds, options));
  // merge_found also fills in `paired` on each row it matches, so `found` is ready to return only
  // after this call.
  MK_TRY(update_phones(store, [&](std::vector<Stored>& phones) -> Result<bool> { return merge_found(phones, found); }));
  return found;
}

Result<FoundPhone> phone_probe(CredentialStore& store, std::string_view address, const LocalAddressFn& local_toward) {
  MK_ASSIGN(where, parse_phone_address(address));
  MK_ASSIGN(client, phone_http_client());
  MK_ASSIGN(info, probe_phone(client, where.host, where.port, local_toward));
  bool paired = false;
  MK_TRY(update_phones(store, [&](std::vector<Stored>& phones) -> Result<bool> {
    auto [p, changed] = merge_probed(phones, info.id, where.host, where.port);
    // The callback's own result can only say whether the list changed, so `paired` leaves through
    // the captured variable.
    paired = p;
    return changed;
  }));
  return FoundPhone{info.id, info.name, info.device, info.platform, where.host, where.port, info.version, paired};
}

}  // namespace mk
