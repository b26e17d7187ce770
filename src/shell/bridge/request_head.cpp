/*
 * Scans the raw bytes of a request's head for three answers: whether it has ended, whether a body
 * follows and whether it carries the token. It works on views into the caller's bytes and copies
 * nothing. The checks for token and body first cut the input at the empty line, so body bytes are
 * never taken for headers.
 */
#include "shell/bridge/request_head.h"

#include <openssl/crypto.h>

namespace mk {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Compares the bytes as sent, with no percent-decoding. With token T, "/asset/T/app.js" matches by
// its first folder, and "/events?a=1&token=T" by its second parameter.
bool target_shows_token(std::string_view target, std::string_view token) {
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  constexpr std::string_view kAsset = "/asset/";
  if (path.starts_with(kAsset)) {
    const std::string_view rest = path.substr(kAsset.size());
    if (same_token(rest.substr(0, rest.find('/')), token)) return true;
  }
  if (question == std::string_view::npos) return false;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.starts_with("token=") && same_token(pair.substr(6), token)) return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

// Whether `wanted` holds for one of the head's header lines, as (name, trimmed value).
template <class Wanted>
bool any_header(std::string_view head, Wanted wanted) {
  const auto line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return false;
  std::string_view rest = head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && wanted(line.substr(0, colon), trimmed(line.substr(colon + 1)))) return true;
    // The last header has no line end once the caller has cut the head at the empty line, so it is
    // examined before the loop stops.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return false;
}

}  // namespace

bool same_token(std::string_view given, std::string_view token) {
  // The empty token is refused first, since comparing zero bytes would report a match. Equal sizes
  // keep CRYPTO_memcmp within both buffers.
  return !token.empty() && given.size() == token.size() &&
         CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

HeadState head_state(std::string_view bytes) {
  const auto end = bytes.find("\r\n\r\n");
  // The limit of 16384 bytes includes the empty line: an end found at 16380 is still complete, one
  // at 16381 is too long.
  if (end != std::string_view::npos && end + 4 <= kMostRequestHead) return HeadState::complete;
  return bytes.size() >= kMostRequestHead ? HeadState::too_long : HeadState::incomplete;
}

bool head_announces_body(std::string_view head) {
  return any_header(head.substr(0, head.find("\r\n\r\n")), [](std::string_view name, std::string_view value) {
    // "0", "000" and an empty Content-Length announce no body; "12", "+0" and "abc" do.
    return same_name(name, "Transfer-Encoding") ||
           (same_name(name, "Content-Length") && value.find_first_not_of('0') != std::string_view::npos);
  });
}

bool head_shows_token(std::string_view head, std::string_view token) {
  head = head.substr(0, head.find("\r\n\r\n"));
  const auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  // "METHOD target HTTP/1.1"
  const auto first_space = request_line.find(' ');
  const auto last_space = request_line.rfind(' ');
  // The target lies between the first and last space. "GET /" has only one, so it shows no target
  // and only the headers are searched.
  if (first_space != std::string_view::npos && last_space > first_space &&
      target_shows_token(request_line.substr(first_space + 1, last_space - first_space - 1), token))
    return true;
  return any_header(head, [token](std::string_view name, std::string_view value) {
    return same_name(name, "X-Mavikord-Token") && same_token(value, token);
  });
}

}  // namespace mk
