/*
 * Sends a request once and returns as soon as the answer's head is complete, leaving the rest of
 * the body to be read from the same transfer. Both ways of sending check the request, move it into
 * an Impl, attach the client's state, start the transfer and drive it. The state must be attached
 * before start, which reads its settings. One reports a failure as a sentence; the other returns
 * it in parts, and can also limit the wait for the head or give up when the caller loses interest.
 */
#include <curl/curl.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/http_client.h"
#include "common/http_transfer.h"

namespace mk {

Result<HttpResponse> send_once(const HttpClient& client, HttpRequest request, std::string_view label) {
  if (request.error()) return fail(fmt::format("Couldn't reach {}: {}", label, *request.error()));
  // Plain http can be read on the way; a key goes there only when the server is this computer.
  if (!request.secret_values().empty() && request.plain_remote())
    return fail(fmt::format("Couldn't reach {}: keys are only sent over https.", label));
  // Lives on the heap because start gives its address to libcurl's callbacks, and that address
  // must hold while the response is moved about.
  auto impl = std::make_unique<HttpResponse::Impl>(std::move(request));
  impl->client = client.state();
  if (auto st = impl->start(); !st) return fail(fmt::format("Couldn't reach {}: {}", label, st.error()));
  impl->drive([&] { return impl->headers_done; });
  // Tests headers_done, not done: a short answer can finish in the same step that brings its head,
  // and is still a good answer.
  if (!impl->headers_done) {
    std::string why = impl->done && impl->result != CURLE_OK ? impl->error_text()
                                                             : "the server's answer ended early";
    return fail(fmt::format("Couldn't reach {}: {}", label, why));
  }
  return HttpResponse(std::move(impl));
}

namespace http_detail {
std::string url_host(const std::string& url) {
  std::string host;
  if (CURLU* u = curl_url()) {
    char* h = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK && curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
      // Copied before curl_free releases the text. An address such as "[::1]" becomes "::1".
      host = h;
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    }
    curl_free(h);
    curl_url_cleanup(u);
  }
  return host;
}
}  // namespace http_detail

// The order of the cases matters: the specific causes come first, because libcurl's result alone
// would describe them wrongly or too broadly.
HttpSendFailure failure_of(HttpResponse::Impl& impl, bool head_wait_over) {
  HttpSendFailure f;
  f.host = http_detail::url_host(impl.request.url());
  if (impl.peer_refusal) {
    f.kind = Kind::refusedPeer;
    f.description = *impl.peer_refusal;
    return f;
  }
  // A transfer still running has its initial result, CURLE_OK, so this must precede the test
  // below, which would say the answer ended early.
  if (!impl.done && head_wait_over) {
    f.kind = Kind::timedOut;
    f.description = "the answer didn't begin in time";
    return f;
  }
  if (impl.result == CURLE_OK) {
    f.description = "the server's answer ended early";
    return f;
  }
  long os_errno = 0;
  curl_easy_getinfo(impl.easy, CURLINFO_OS_ERRNO, &os_errno);
  const auto& secrets = impl.request.secret_values();
  f.description = blank_secrets(curl_easy_strerror(impl.result), secrets);
  std::string cause(impl.errbuf);
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) cause.pop_back();
  if (!cause.empty()) f.cause = " " + blank_secrets(std::move(cause), secrets);
  // Passing the ceiling also gives CURLE_OPERATION_TIMEDOUT, so it is singled out before that code
  // is read as an ordinary timeout.
  if (impl.past_ceiling()) {
    f.kind = Kind::tooSlow;
    f.description = impl.ceiling_text();
    f.cause.clear();
    return f;
  }
  if (impl.result == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT) f.kind = Kind::timedOut;
  else if (impl.result == CURLE_COULDNT_CONNECT || impl.result == CURLE_COULDNT_RESOLVE_HOST ||
           impl.result == CURLE_COULDNT_RESOLVE_PROXY)
    f.kind = Kind::notConnected;
  return f;
}


// Prefers the cause, without the leading space failure_of puts before it, and falls back on the
// description.
std::string HttpSendFailure::detail() const {
  std::string text = cause.empty() ? description : cause.substr(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
  return text;
}

std::expected<HttpResponse, HttpSendFailure> send_once_detailed(const HttpClient& client, HttpRequest request,
                                                                const HttpSendOptions& options) {
  HttpSendFailure early;
  // Taken before the request is moved into the Impl, so that a failed start can still name the
  // host.
  early.host = http_detail::url_host(request.url());
  if (request.error()) {
    early.description = *request.error();
    return std::unexpected(early);
  }
  // The same rule as send_once: a key goes over plain http only to this computer, or where
  // the caller's check of the address connected stands in for it.
  if (!options.check_peer && !request.secret_values().empty() && request.plain_remote()) {
    early.description = "keys are only sent over https.";
    return std::unexpected(early);
  }
  auto impl = std::make_unique<HttpResponse::Impl>(std::move(request));
  impl->client = client.state();
  impl->options = options;
  if (auto st = impl->start(); !st) {
    early.description = st.error();
    return std::unexpected(early);
  }
  auto deadline = options.head_limit ? std::chrono::steady_clock::now() + *options.head_limit
                                     : std::chrono::steady_clock::time_point::max();
  if (!options.still_wanted) {
    impl->drive_until([&] { return impl->headers_done; }, deadline);
  } else {
    // Drives in slices of at most 200 ms, so still_wanted is asked about five times a second while
    // the head is awaited.
    while (!impl->done && !impl->headers_done && std::chrono::steady_clock::now() < deadline) {
      impl->drive_until([&] { return impl->headers_done; },
                        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));
      // A head that has arrived wins over a caller who no longer wants it. Returning here destroys
      // the Impl, which ends the transfer.
      if (!impl->headers_done && !options.still_wanted()) {
        HttpSendFailure stopped;
        stopped.host = http_detail::url_host(impl->request.url());
        stopped.description = "stopped";
        return std::unexpected(stopped);
      }
    }
  }
  // True is right even for a transfer that ended by itself, since failure_of checks done first.
  if (!impl->headers_done) return std::unexpected(failure_of(*impl, true));
  return HttpResponse(std::move(impl));
}

}  // namespace mk
