/*
 * Prepares requests before anything is sent, and holds the helpers for service addresses and for
 * blanking keys out of text. The constructor parses the URL, and the chained setters add headers
 * and a body. A mistake throws nothing: it is stored in `error_`, where a later one replaces an
 * earlier one, and it makes the request uncopyable.
 */
#include <curl/curl.h>

#include <cstdlib>

#include <fmt/format.h>

#include "common/http_client.h"
#include "common/http_transfer.h"
#include "common/text.h"

namespace mk {

namespace {

// The length 3 is given because the set holds a NUL, at which a plain literal would end. A CR or
// LF in a value would start a new header line.
bool bad_header_text(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// "localhost", 127.0.0.0/8 in dotted form, or ::1: this computer, whatever the scheme.
bool is_loopback_host(std::string_view host) {
  // libcurl gives an IPv6 host with its brackets, hence both spellings.
  if (ascii_lower(host) == "localhost" || host == "[::1]" || host == "::1") return true;
  int parts = 0;
  std::size_t at = 0;
  while (at <= host.size()) {
    std::size_t dot = host.find('.', at);
    std::string_view part = host.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    if (std::atoi(std::string(part).c_str()) > 255) return false;
    if (parts == 0 && part != "127") return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts == 4;
}

}  // namespace

std::string blank_secrets(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    // An empty text is found at every position, so the loop below would never end.
    if (s.empty()) continue;
    for (auto at = text.find(s); at != std::string::npos; at = text.find(s, at))
      text.replace(at, s.size(), "…");
  }
  return text;
}

std::string service_url(std::string_view service, std::string_view built_in) {
  std::string name = "MAVIKORD_URL_" + std::string(service);
  const char* v = std::getenv(name.c_str());
  std::string url = v && *v ? std::string(v) : std::string(built_in);
  while (url.ends_with('/') && !url.ends_with("://")) url.pop_back();
  return url;
}

HttpRequest::HttpRequest(std::string method, std::string url)
    : method_(std::move(method)), url_(std::move(url)) {
  http_detail::global_init();
  CURLU* u = curl_url();
  // No flags, so no scheme is guessed: "example.com/x" is an error.
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url_.c_str(), 0);
  char* scheme = nullptr;
  char* host = nullptr;
  if (rc == CURLUE_OK) curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
  if (rc == CURLUE_OK) curl_url_get(u, CURLUPART_HOST, &host, 0);
  if (rc != CURLUE_OK)
    error_ = fmt::format("the address doesn't read as a URL ({})", curl_url_strerror(rc));
  else if (!scheme || (std::string_view(scheme) != "http" && std::string_view(scheme) != "https"))
    error_ = "only http and https addresses can be reached";
  // An http address whose host is missing counts as remote, the stricter answer. This must come
  // before the frees, as the views point into libcurl's strings.
  plain_remote_ = scheme && std::string_view(scheme) == "http" && !(host && is_loopback_host(host));
  if (scheme) curl_free(scheme);
  if (host) curl_free(host);
  curl_url_cleanup(u);
  if (method_.empty() || method_.find_first_of(" \t\r\n") != std::string::npos)
    error_ = "the request method is not valid";
}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
  if (name.empty() || bad_header_text(name) || bad_header_text(value) ||
      name.find(':') != std::string::npos)
    error_ = "a request header is not valid";
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

HttpRequest& HttpRequest::secret_header(std::string name, std::string value) {
  secret_marked_ = true;
  // Copied before the value is moved into the header below.
  secrets_.push_back(value);
  return header(std::move(name), std::move(value));
}

HttpRequest& HttpRequest::body(std::string bytes) {
  body_ = std::move(bytes);
  // Body and stream exclude each other; the last one set wins.
  stream_ = nullptr;
  return *this;
}

HttpRequest& HttpRequest::body_stream(std::function<std::size_t(char*, std::size_t)> read,
                                      std::uint64_t size) {
  stream_ = std::move(read);
  stream_size_ = size;
  body_.clear();
  return *this;
}

bool HttpRequest::has_secret() const {
  if (secret_marked_) return true;
  for (const auto& [name, value] : headers_) {
    // Matches anywhere in the name, so "X-Keyboard" counts too.
    std::string n = ascii_lower(name);
    if (n == "authorization" || n == "proxy-authorization" || n == "cookie" ||
        n.find("key") != std::string::npos || n.find("token") != std::string::npos ||
        n.find("secret") != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace mk
