#pragma once
// The desktop side of the companion app's HTTP API: typed addresses, base URLs, the transport
// rules every request follows (time limits, answer caps, the idle limit), the wording of
// failures, and the probe that checks an address really is the app.
//
// The app speaks plain HTTP on the local network. So that neither a pairing code nor a token
// can be read off the internet, every request that carries one goes only to a local-network
// address, checked on the address actually connected (phone_local_only), never through a proxy
// and never after a redirect.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "common/http_client.h"
#include "phone/phone_records.h"

namespace mk {

inline constexpr std::uint16_t kPhonePort = 8777;
inline constexpr std::uint64_t kDefaultCap = 65536;
inline constexpr std::uint64_t kFileListCap = 67108864;
inline constexpr std::uint64_t kOneFileCap = 209715200;
inline constexpr std::chrono::seconds kPhoneConnectLimit{6};
inline constexpr std::chrono::seconds kPhoneRequestLimit{20};
inline constexpr std::chrono::seconds kPhoneIdleLimit{30};
inline constexpr std::chrono::seconds kPhoneHeadLimit{90};

// The client for phones: 6 s to connect, never a proxy, no redirects, no default headers.
// Fails with the library's description.
Result<HttpClient> phone_http_client();

struct PhoneAddress {
  std::string host;
  std::uint16_t port = kPhonePort;
};

// A typed address as host and port (default 8777). The host must be an IP literal or a name
// of ASCII letters, digits, "-" and "." (anything else could point the URL at another host or
// port): else "That address isn't complete.".
Result<PhoneAddress> parse_phone_address(std::string_view text);
// Whether a host from the page or a found phone may be put into a URL (the same rule).
bool phone_host_usable(std::string_view host);

// "http://{host}:{port}", brackets around an IPv6 host.
std::string phone_base_url(std::string_view host, std::uint16_t port);
// Every byte but A-Z a-z 0-9 - . / _ ~ as %XX (upper-case hex).
std::string escape_url_path(std::string_view path);

// Whether a numeric address lies on a local network: loopback, 10/8, 172.16/12, 192.168/16,
// 100.64/10, 169.254/16, fc00::/7, fe80::/10 (IPv4-mapped IPv6 by its IPv4 address).
bool is_local_network_address(std::string_view address);
// The send options of a request that carries a code or a token: `total_limit`, and refused
// with "Mavikord talks to phones only on the local network, and {} isn't on it." when the
// address connected isn't local.
HttpSendOptions phone_local_only(std::chrono::milliseconds total_limit);

// The lower-case wording of a failed transport.
std::string phone_connect_error(const HttpSendFailure& failure);

// ". This computer is on … different networks …" when `host` is a private IPv4 address and
// the local address toward it is on another /24; none otherwise. `local_toward` answers the
// local IPv4 address toward an address (the system's routing by default).
using LocalAddressFn = std::function<std::optional<std::string>(std::string_view)>;
std::optional<std::string> network_mismatch_hint(std::string_view host, const LocalAddressFn& local_toward = {});

// The body as bytes, at most `cap` (inclusive), waiting at most `idle` for each piece. A body
// over the cap fails with "<who>'s answer is too big".
Result<std::string> read_phone_answer(HttpResponse& answer, std::uint64_t cap,
                                      std::chrono::milliseconds idle = kPhoneIdleLimit,
                                      std::string_view who = "the phone");
// One sentence for a refusal: "{subject}: {error text}" or "{subject}: {who} answered {status}.".
// The app speaks of itself as "the phone"; in its error text that becomes `who`, so the
// sentence names the phone one way throughout.
std::string phone_answer_error(HttpResponse& answer, std::string_view subject, std::string_view who = "the phone");

// GET /v1/info at the address, checked: the app's name, a protocol it speaks, an identifier.
Result<Info> probe_phone(const HttpClient& client, std::string_view host, std::uint16_t port,
                         const LocalAddressFn& local_toward = {});

// Whether the app at `base_url` (phone_base_url) is the paired phone `id`: GET /v1/info must
// answer that identifier. A DHCP lease can hand a paired phone's address to another phone, and
// a token sent there would be lost to it (and its refusal would unpair this one), so no token
// travels before this passes. Fails with "Couldn't reach <who>: {}" and the wording of the
// transport failure, or "a different device answered at the phone's address, and nothing was
// sent to it" for any other answer; `who` in place of "the phone" there.
Status check_phone_identity(const HttpClient& client, std::string_view base_url, std::string_view id,
                            std::string_view who = "the phone");
// The same check answering the lower-case fragment alone (none when it passed).
std::optional<std::string> phone_identity_problem(const HttpClient& client, std::string_view base_url,
                                                  std::string_view id, std::string_view who = "the phone");

}  // namespace mk
