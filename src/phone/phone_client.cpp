/*
 * Turns a typed or found address into requests to the phone's HTTP API and turns what comes back
 * into a checked result or one user-facing sentence. An address is parsed, built into a base URL
 * and sent through the shared client; the answer is read under a size cap, then parsed strictly.
 * Transport failures, refusals and unexpected bodies each take their own path to a text in
 * phone_text. Functions here keep no state between calls, so a caller that means to send a token
 * must run the identity check first.
 */
#include "phone/phone_client.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/http_status.h"
#include "common/strict_json.h"
#include "common/text.h"
#include "phone/phone_rules.h"
#include "phone/phone_texts.h"
#include "platform/route_probe.h"

namespace mk {

Result<HttpClient> phone_http_client() {
  HttpClientSettings s;
  s.connect_limit = kPhoneConnectLimit;
  s.never_proxy = true;
  s.no_redirects = true;
  return shared_http_client(s);
}

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` can't
  // loop: "the phone" into "the phone upstairs" is done once for each place.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A single leading "+" is accepted, but "+" alone is refused as empty. The five-character limit
// keeps the sum at 99999 or less, so it can't overflow before the range check: "65536" reaches
// that check and is refused, while "008777" is refused by its length.
std::optional<std::uint16_t> read_port(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || t.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::array<unsigned char, 4>> ipv4_of(std::string_view text) {
  std::array<unsigned char, 4> a{};
  // inet_pton needs a terminated string, which a string_view doesn't promise, hence the copy.
  // Names and IPv6 texts give none.
  if (inet_pton(AF_INET, std::string(text).c_str(), a.data()) != 1) return std::nullopt;
  return a;
}

bool private_ipv4(const std::array<unsigned char, 4>& a) {
  // The mask keeps the upper four bits of the second byte, so 16 to 31 pass: 20 & 0xF0 is 16,
  // while 32 & 0xF0 is 32.
  return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
}

}  // namespace

bool phone_host_usable(std::string_view host) {
  if (host.empty()) return false;
  std::string h(host);
  unsigned char buf[16];
  // Literals are tried first because the colons of an IPv6 address would fail the character rule
  // below. An address with a zone index, such as "fe80::1%eth0", passes neither and is refused.
  if (inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1) return true;
  return std::ranges::all_of(host, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

Result<PhoneAddress> parse_phone_address(std::string_view text) {
  std::string_view t = trim_unicode_white_space(text);
  while (t.starts_with("http://")) t.remove_prefix(7);
  while (t.ends_with('/')) t.remove_suffix(1);
  if (t.empty()) return fail(phone_text::kTypeAddress);
  PhoneAddress a;
  std::optional<std::string_view> port_text;
  if (t.starts_with('[')) {
    auto close = t.find(']');
    if (close == std::string_view::npos) return fail(phone_text::kAddressIncomplete);
    a.host = std::string(t.substr(1, close - 1));
    if (close + 1 < t.size() && t[close + 1] == ':') port_text = t.substr(close + 2);
  } else if (std::ranges::count(t, ':') == 1) {
    auto colon = t.find(':');
    a.host = std::string(t.substr(0, colon));
    port_text = t.substr(colon + 1);
  } else {
    a.host = std::string(t);
  }
  // Without port text the default of PhoneAddress stays. A colon with nothing after it gives empty
  // text, which read_port refuses instead of falling back to the default.
  if (port_text) {
    auto port = read_port(*port_text);
    if (!port) return fail(phone_text::kBadPort);
    a.port = *port;
  }
  // A "/", "@", "?", "#" or blank in the host would send the request to another host or port.
  if (!phone_host_usable(a.host)) return fail(phone_text::kAddressIncomplete);
  return a;
}

// Brackets are stripped and put back only around a host with a colon, so "::1" and "[::1]" give
// the same URL.
std::string phone_base_url(std::string_view host, std::uint16_t port) {
  std::string_view h = trim_unicode_white_space(host);
  while (h.starts_with('[')) h.remove_prefix(1);
  while (h.ends_with(']')) h.remove_suffix(1);
  if (h.find(':') != std::string_view::npos) return fmt::format("http://[{}]:{}", h, port);
  return fmt::format("http://{}:{}", h, port);
}

std::string escape_url_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // Unsigned bytes keep the shift within the sixteen hex digits: "é" in UTF-8 is C3 A9 and becomes
  // "%C3%A9". "%" is escaped as well, so a path must be passed in unescaped; a second pass would
  // change it.
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '/' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Only numeric addresses can pass; a host name parses as neither family and gives false.
bool is_local_network_address(std::string_view address) {
  std::string text(address);
  if (auto pct = text.find('%'); pct != std::string::npos) text.resize(pct);  // a zone index
  unsigned char b[16];
  if (inet_pton(AF_INET, text.c_str(), b) == 1) {
    return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 100 && (b[1] & 0xC0) == 64) || (b[0] == 169 && b[1] == 254);
  }
  if (inet_pton(AF_INET6, text.c_str(), b) != 1) return false;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(b, b + 12, kMapped)) {
    char v4[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, b + 12, v4, sizeof v4);
    return is_local_network_address(v4);
  }
  bool loopback = std::all_of(b, b + 15, [](unsigned char c) { return c == 0; }) && b[15] == 1;
  // The first mask accepts FC and FD as the leading byte; the second accepts FE80 to FEBF, since
  // only the top two bits of the second byte count.
  return loopback || (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

HttpSendOptions phone_local_only(std::chrono::milliseconds total_limit) {
  HttpSendOptions o;
  o.total_limit = total_limit;
  // None lets the connection go on; a text refuses it and is what the user reads. The check gets
  // the connected address, so a name is judged by where it led.
  o.check_peer = [](const std::string& address) -> std::optional<std::string> {
    if (is_local_network_address(address)) return std::nullopt;
    return fmt::format(fmt::runtime(phone_text::kNotLocal), address);
  };
  return o;
}

std::string phone_connect_error(const HttpSendFailure& failure) {
  switch (failure.kind) {
    case Kind::timedOut: return phone_text::kNoAnswer;
    case Kind::notConnected: return phone_text::kNobodyListening;
    case Kind::refusedPeer:
    case Kind::tooSlow: return failure.description;
    default: break;
  }
  // Other failures keep only what follows the last ": ", so "a: b: c" is worded as "c", and a
  // detail without that separator stays whole.
  const std::string detail = failure.detail();
  auto at = detail.rfind(": ");
  return at == std::string::npos ? detail : detail.substr(at + 2);
}

std::optional<std::string> network_mismatch_hint(std::string_view host, const LocalAddressFn& local_toward) {
  auto phone = ipv4_of(host);
  if (!phone || !private_ipv4(*phone)) return std::nullopt;
  auto local_text = local_toward ? local_toward(host) : local_ipv4_toward(host);
  if (!local_text) return std::nullopt;
  auto local = ipv4_of(*local_text);
  // A loopback or all-zero local address says nothing about which network this computer is on, so
  // it gives no hint.
  if (!local || (*local)[0] == 127 || *local == std::array<unsigned char, 4>{0, 0, 0, 0}) return std::nullopt;
  if (std::equal(local->begin(), local->begin() + 3, phone->begin())) return std::nullopt;
  return fmt::format(fmt::runtime(phone_text::kMismatchHint), *local_text, host);
}

Result<std::string> read_phone_answer(HttpResponse& answer, std::uint64_t cap, std::chrono::milliseconds idle,
                                      std::string_view who) {
  auto body = read_response_capped(answer, cap, idle);
  if (body) return std::move(*body);
  switch (body.error().kind) {
    case Kind::tooLarge: return fail(fmt::format(fmt::runtime(phone_text::kTooBig), who));
    case Kind::timedOut: return fail(phone_text::kNoAnswer);
    default: break;
  }
  return fail(phone_connect_error(body.error().transport));
}

// Prefers the app's own "error" text; a body that can't be read, isn't a JSON object or has a
// blank error falls through to the status wording. Reading consumes the answer's body, so call
// this instead of read_phone_answer, not after it.
std::string phone_answer_error(HttpResponse& answer, std::string_view subject, std::string_view who) {
  long status = answer.status();
  if (auto body = read_phone_answer(answer, kDefaultCap)) {
    // With exceptions turned off, malformed JSON comes back as a discarded value.
    auto j = nlohmann::json::parse(*body, nullptr, false);
    if (!j.is_discarded() && j.is_object()) {
      auto it = j.find("error");
      if (it != j.end() && it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        if (!trim_unicode_white_space(text).empty()) {
          std::u32string cps = utf8_code_points(text);
          std::string cut;
          // The cut counts code points, not bytes, so it never splits a UTF-8 character. The name
          // is put in afterwards and can take the text past 300.
          for (std::size_t i = 0; i < cps.size() && i < 300; ++i) append_utf8(cut, cps[i]);
          if (who != phone_text::kThePhone) cut = replace_all(std::move(cut), phone_text::kThePhone, who);
          return fmt::format(fmt::runtime(phone_text::kRefusalWithText), subject, cut);
        }
      }
    }
  }
  return fmt::format(fmt::runtime(phone_text::kRefusal), subject, who, http_status_text(status));
}

Result<Info> probe_phone(const HttpClient& client, std::string_view host, std::uint16_t port,
                         const LocalAddressFn& local_toward) {
  HttpSendOptions options;
  options.total_limit = kPhoneRequestLimit;
  auto answer = send_once_detailed(client, HttpRequest::get(phone_base_url(host, port) + "/v1/info"), options);
  if (!answer) {
    // The hint is an empty string when there is none, so the sentence then ends with the failure's
    // wording.
    return fail(fmt::format(fmt::runtime(phone_text::kCouldntReachAt), host, phone_connect_error(answer.error()),
                            network_mismatch_hint(host, local_toward).value_or("")));
  }
  if (answer->status() < 200 || answer->status() > 299) return fail(phone_answer_error(*answer, phone_text::kDetailsSubject));
  auto body = read_phone_answer(*answer, kDefaultCap);
  if (!body) return fail(phone_text::kNotTheApp);
  auto info = strict::from_text<Info>(*body);
  if (!info || info->app != "Mavikord Field") return fail(phone_text::kNotTheApp);
  // Tested before the identifier, so a phone with protocol 3 or later gets the newer-app message
  // even if its identifier would be refused.
  if (info->v >= 3) return fail(fmt::format(fmt::runtime(phone_text::kNewerApp), info->device));
  if (!is_phone_id(info->id)) return fail(phone_text::kBadId);
  return std::move(*info);
}

// None means the phone passed; a text means it didn't, so a caller must not read an empty result
// as a failure. A bad status, an unreadable body, another app and another identifier all share the
// last wording.
std::optional<std::string> phone_identity_problem(const HttpClient& client, std::string_view base_url,
                                                  std::string_view id, std::string_view who) {
  auto answer = send_once_detailed(client, HttpRequest::get(std::string(base_url) + "/v1/info"),
                                   phone_local_only(kPhoneRequestLimit));
  if (!answer) return phone_connect_error(answer.error());
  if (answer->status() >= 200 && answer->status() <= 299) {
    if (auto body = read_phone_answer(*answer, kDefaultCap)) {
      auto info = strict::from_text<Info>(*body);
      if (info && info->app == "Mavikord Field" && info->id == id) return std::nullopt;
    }
  }
  // Something did answer there: telling the user nothing listens would send them looking at
  // the network instead of at the phone that now holds the address.
  return fmt::format(fmt::runtime(phone_text::kOtherDevice), who);
}

Status check_phone_identity(const HttpClient& client, std::string_view base_url, std::string_view id,
                            std::string_view who) {
  if (auto problem = phone_identity_problem(client, base_url, id, who))
    return fail(fmt::format(fmt::runtime(phone_text::kCouldntReach), who, *problem));
  return ok();
}

}  // namespace mk
