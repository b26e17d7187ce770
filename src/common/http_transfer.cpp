#include "common/http_transfer.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "common/text.h"

namespace mk {

namespace http_detail {
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace http_detail

using http_detail::global_init;

namespace {

// The certificate authority tests trust instead of the system's roots ("" for none).
std::mutex test_ca_mutex;
std::string test_ca_file;

void apply_test_ca(CURL* easy) {
  std::lock_guard lock(test_ca_mutex);
  if (!test_ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, test_ca_file.c_str());
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpClientState*>(user)->locks[static_cast<std::size_t>(data)].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpClientState*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

}  // namespace

const HttpClientSettings& HttpClient::settings() const { return state_->settings; }

Result<HttpClient> shared_http_client(const HttpClientSettings& settings) {
  global_init();
  auto state = std::make_shared<HttpClientState>();
  state->settings = settings;
  state->share = curl_share_init();
  if (!state->share) return fail("the HTTP client could not be made (out of memory)");
  // Requests of one operation reuse connections and name lookups, as one client should.
  curl_share_setopt(state->share, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(state->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
  curl_share_setopt(state->share, CURLSHOPT_USERDATA, state.get());
  curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  CURLSHcode rc = curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  if (rc != CURLSHE_OK) return fail(fmt::format("the HTTP client could not be made ({})", curl_share_strerror(rc)));
  HttpClient client;
  client.state_ = std::move(state);
  return client;
}

// ---- one transfer ----

bool HttpResponse::Impl::past_ceiling() const {
  if (!body_ceiling || result != CURLE_OPERATION_TIMEDOUT) return false;
  // The library says "timed out" for its idle limit too; only the time taken tells them apart.
  return std::chrono::steady_clock::now() - started + std::chrono::milliseconds(50) >= *body_ceiling;
}

std::string HttpResponse::Impl::ceiling_text() const {
  const auto& s = client->settings;
  auto seconds = [](std::chrono::milliseconds ms) { return (ms.count() + 999) / 1000; };
  return fmt::format("it went on past the {} seconds allowed for sending {} bytes ({} seconds, and one more for every {} bytes)",
                     seconds(body_ceiling.value_or(std::chrono::milliseconds(0))), body_size, seconds(s.body_grace),
                     s.body_min_rate);
}

std::string HttpResponse::Impl::error_text() const {
  if (past_ceiling()) return ceiling_text();
  std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
  while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
  return blank_secrets(text, request.secret_values());
}

std::size_t HttpResponse::Impl::on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* self = static_cast<Impl*>(user);
  std::string_view line(data, size * n);
  if (self->headers_done) return size * n;  // trailers
  if (line.starts_with("HTTP/")) {
    self->block_headers.clear();
    auto sp = line.find(' ');
    self->block_status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    return size * n;
  }
  if (trim(line).empty()) {
    long s = self->block_status;
    bool interim = s >= 100 && s < 200;
    bool location = std::ranges::any_of(self->block_headers, [](const auto& h) {
      return ascii_lower(h.first) == "location";
    });
    bool redirected = self->follow && location &&
                      (s == 301 || s == 302 || s == 303 || s == 307 || s == 308);
    if (!interim && !redirected) {
      self->status = s;
      self->headers = std::move(self->block_headers);
      self->headers_done = true;
    }
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    self->block_headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  return size * n;
}

std::size_t HttpResponse::Impl::on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* self = static_cast<Impl*>(user);
  std::size_t len = size * n;
  self->body_seen += len;
  if (self->cap && self->body_seen > *self->cap) {
    self->over_cap = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (self->sink) {
    auto st = (*self->sink)(std::string_view(data, len));
    if (!st) {
      self->sink_error = st.error();
      return CURL_WRITEFUNC_ERROR;
    }
    return len;
  }
  self->pending.append(data, len);
  return len;
}

std::size_t HttpResponse::Impl::on_read(char* buffer, std::size_t size, std::size_t n, void* user) {
  auto* self = static_cast<Impl*>(user);
  return self->request.stream_(buffer, size * n);
}

int HttpResponse::Impl::on_prereq(void* user, char* primary_ip, char*, int, int) {
  auto* self = static_cast<Impl*>(user);
  if (auto refusal = self->options.check_peer(primary_ip ? std::string(primary_ip) : std::string())) {
    self->peer_refusal = std::move(*refusal);
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

Status HttpResponse::Impl::start() {
  multi = curl_multi_init();
  easy = curl_easy_init();
  if (!multi || !easy) return fail("the HTTP client could not start a request (out of memory)");
  const auto& s = client->settings;
  follow = !request.has_secret() && !s.no_redirects;
  curl_easy_setopt(easy, CURLOPT_URL, request.url_.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_limit.count()));
  const std::string& m = request.method_;
  const bool sends_body = request.stream_ || !request.body_.empty();
  started = std::chrono::steady_clock::now();
  if (!options.total_limit && sends_body && s.body_idle_limit) {
    // A 20 MB picture over a 1 Mbit/s field link needs minutes: a stall ends it, and a ceiling
    // far past what a slow link needs ends a trickle that never quite stalls.
    body_size = request.stream_ ? request.stream_size_ : request.body_.size();
    const std::uint64_t rate = std::max<std::uint64_t>(1, s.body_min_rate);
    const std::uint64_t body_ms = std::min<std::uint64_t>(body_size / rate, std::uint64_t{1} << 31) * 1000 +
                                  body_size % rate * 1000 / rate;
    body_ceiling = s.body_grace + std::chrono::milliseconds(static_cast<std::int64_t>(body_ms));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::min<std::int64_t>(body_ceiling->count(), std::numeric_limits<long>::max())));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(1, s.body_idle_limit->count())));
  } else {
    auto total = options.total_limit ? *options.total_limit : s.total_limit;
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  }
  // The library resends a request on a fresh connection when a kept one was found closed
  // before any answer came, whatever the method: a PUT of a shoot key went to the phone twice.
  // A request that may change something never rides a kept connection, so it is sent once.
  if (m != "GET" && m != "HEAD") curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  apply_test_ca(easy);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, client->share);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Loopback services (the phone bridge in tests, local fakes) are never reached via a proxy.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  if (s.never_proxy) {
    // An empty proxy turns off the environment's http_proxy, HTTPS_PROXY and ALL_PROXY too.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  }
  if (options.receive_buffer > 0)
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE,
                     static_cast<long>(std::min<std::size_t>(options.receive_buffer, CURL_MAX_READ_SIZE)));
  if (options.check_peer) {
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Impl::on_prereq);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);

  for (const auto& [name, value] : request.headers_)
    header_list = curl_slist_append(header_list, value.empty() ? (name + ";").c_str() : (name + ": " + value).c_str());
  // A body held in memory goes at once (curl would otherwise wait for a "100 Continue"
  // before larger ones). A file streamed up asks first: a server that won't take it answers
  // 413 before it starts, where otherwise it closes the connection mid-body and the user
  // reads "Broken pipe" instead of the server's answer.
  header_list = curl_slist_append(header_list, request.stream_ ? "Expect: 100-continue" : "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);

  bool has_body = request.stream_ || !request.body_.empty() || m == "POST" || m == "PUT" || m == "PATCH";
  if (m == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
    if (has_body) {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      if (request.stream_) {
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Impl::on_read);
        curl_easy_setopt(easy, CURLOPT_READDATA, this);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.stream_size_));
      } else {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body_.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_.size()));
      }
    }
  }
  if (curl_multi_add_handle(multi, easy) != CURLM_OK)
    return fail("the HTTP client could not start a request");
  return ok();
}

HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

long HttpResponse::status() const { return impl_->status; }

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::string want = ascii_lower(name);
  std::optional<std::string> found;
  for (const auto& [n, v] : impl_->headers)
    if (ascii_lower(n) == want) found = v;
  return found;
}

const std::vector<std::pair<std::string, std::string>>& HttpResponse::headers() const {
  return impl_->headers;
}

std::string HttpResponse::effective_url() const {
  char* url = nullptr;
  curl_easy_getinfo(impl_->easy, CURLINFO_EFFECTIVE_URL, &url);
  return url ? std::string(url) : impl_->request.url();
}
// A streamed body that stops mid-way aborts the transfer.
static_assert(kStreamAbort == CURL_READFUNC_ABORT);

namespace detail {
void set_trusted_ca_for_tests(std::string pem_file) {
  std::lock_guard lock(test_ca_mutex);
  test_ca_file = std::move(pem_file);
}
}  // namespace detail

}  // namespace mk
