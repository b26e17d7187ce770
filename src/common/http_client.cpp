/*
 * Sends HTTP requests with libcurl on the caller's thread and reads each answer in two stages. A
 * request gathers its method, address, headers and body and notes what is wrong with them; a send
 * refuses a faulty one before connecting, then runs the transfer until the final headers are in.
 * The response that comes back owns the still open transfer, and a read function drives it to its
 * end while libcurl's callbacks fill the same Impl. Transfers of one client share name lookups,
 * TLS sessions and connections through a share that each transfer keeps alive. The retry loop and
 * the readers of error bodies build on these sends.
 */
#include "common/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numbers.h"
#include "common/text.h"
#include "platform/long_wait.h"

namespace mk {

namespace {

// libcurl's global setup has to come before its other calls and may not be thread-safe, so both
// the request constructor and shared_http_client come through here, and call_once makes the later
// calls free.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The certificate authority tests trust instead of the system's roots ("" for none).
std::mutex test_ca_mutex;
std::string test_ca_file;

void apply_test_ca(CURL* easy) {
  // The lock is needed only until setopt returns, because libcurl copies string options; a later
  // change of the path leaves this handle alone.
  std::lock_guard lock(test_ca_mutex);
  if (!test_ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, test_ca_file.c_str());
}

bool bad_header_text(std::string_view s) {
  // The length 3 is given because a plain literal would end at its NUL and leave that byte out of
  // the set. A line break would start another header line, and a NUL would cut the text short when
  // it goes to libcurl as a C string.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string trim(std::string_view s) {
  // Text of nothing but blanks comes back empty, which is how on_header recognises the line that
  // ends a header block.
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// "localhost", 127.0.0.0/8 in dotted form, or ::1: this computer, whatever the scheme.
bool is_loopback_host(std::string_view host) {
  // The bracketed form is listed because libcurl's URL parser answers an IPv6 host with its
  // brackets.
  if (ascii_lower(host) == "localhost" || host == "[::1]" || host == "::1") return true;
  int parts = 0;
  std::size_t at = 0;
  while (at <= host.size()) {
    std::size_t dot = host.find('.', at);
    std::string_view part = host.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    // Three digits at most keep atoi in range. "127..1" and "127.0.0.1." fail here on their empty
    // part, and a name such as "127.example" on its letters.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    if (std::atoi(std::string(part).c_str()) > 255) return false;
    if (parts == 0 && part != "127") return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  // Short forms don't count: "127.1" has two parts and is treated as another computer.
  return parts == 4;
}

}  // namespace

std::string blank_secrets(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    // An empty secret would be found at every position, and the loop below would never end.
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

// ---- requests ----

HttpRequest::HttpRequest(std::string method, std::string url)
    : method_(std::move(method)), url_(std::move(url)) {
  // A constructor has no result to fail with, so whatever is wrong goes into error_, and the send
  // functions refuse the request before they connect. A later problem overwrites an earlier one.
  global_init();
  // libcurl's own parser reads the address, so these checks see the same scheme and host as the
  // transfer will.
  CURLU* u = curl_url();
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url_.c_str(), 0);
  char* scheme = nullptr;
  char* host = nullptr;
  if (rc == CURLUE_OK) curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
  if (rc == CURLUE_OK) curl_url_get(u, CURLUPART_HOST, &host, 0);
  if (rc != CURLUE_OK)
    error_ = fmt::format("the address doesn't read as a URL ({})", curl_url_strerror(rc));
  else if (!scheme || (std::string_view(scheme) != "http" && std::string_view(scheme) != "https"))
    error_ = "only http and https addresses can be reached";
  plain_remote_ = scheme && std::string_view(scheme) == "http" && !(host && is_loopback_host(host));
  if (scheme) curl_free(scheme);
  if (host) curl_free(host);
  curl_url_cleanup(u);
  // A blank or line break would end the method early in the request line.
  if (method_.empty() || method_.find_first_of(" \t\r\n") != std::string::npos)
    error_ = "the request method is not valid";
}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
  // A colon in the name would move the place where the value begins. The bad header is still
  // stored, but error_ keeps the request from being sent. An empty value is allowed; start() has a
  // special form for it.
  if (name.empty() || bad_header_text(name) || bad_header_text(value) ||
      name.find(':') != std::string::npos)
    error_ = "a request header is not valid";
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

HttpRequest& HttpRequest::secret_header(std::string name, std::string value) {
  // The mark stops redirects from being followed, and the copy in secrets_ is there to refuse
  // plain http and to blank the value out of error texts. The copy must be taken before the value
  // is moved on.
  secret_marked_ = true;
  secrets_.push_back(value);
  return header(std::move(name), std::move(value));
}

HttpRequest& HttpRequest::body(std::string bytes) {
  body_ = std::move(bytes);
  // A request has one body: bytes drop an earlier stream, and body_stream drops earlier bytes.
  stream_ = nullptr;
  return *this;
}

HttpRequest& HttpRequest::body_stream(std::function<std::size_t(char*, std::size_t)> read,
                                      std::uint64_t size) {
  stream_ = std::move(read);
  // The size is declared to the server as the upload's length, so `read` has to deliver exactly
  // that many bytes.
  stream_size_ = size;
  body_.clear();
  return *this;
}

bool HttpRequest::has_secret() const {
  if (secret_marked_) return true;
  for (const auto& [name, value] : headers_) {
    // Catches keys set through plain header() too, by name: "X-Api-Key" matches on "key". The
    // match is broad on purpose of caution, since a false hit costs no more than redirects that
    // aren't followed.
    std::string n = ascii_lower(name);
    if (n == "authorization" || n == "proxy-authorization" || n == "cookie" ||
        n.find("key") != std::string::npos || n.find("token") != std::string::npos ||
        n.find("secret") != std::string::npos)
      return true;
  }
  return false;
}

// ---- client ----

struct HttpClientState {
  HttpClientSettings settings;
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by libcurl's curl_lock_data.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~HttpClientState() {
    // libcurl takes the lock callbacks during this cleanup. It runs in the destructor's body,
    // while `locks` still exists.
    if (share) curl_share_cleanup(share);
  }
};

namespace {
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  // Shared and exclusive access both take the plain mutex, so readers of the same kind of data
  // wait for one another.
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
  // The callbacks get the raw address of the state. It stays valid because the state lives on the
  // heap and only the shared_ptr to it is moved into the client.
  curl_share_setopt(state->share, CURLSHOPT_USERDATA, state.get());
  curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  CURLSHcode rc = curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  // Returning here drops the last owner of `state`, whose destructor frees the share.
  if (rc != CURLSHE_OK) return fail(fmt::format("the HTTP client could not be made ({})", curl_share_strerror(rc)));
  HttpClient client;
  client.state_ = std::move(state);
  return client;
}

// ---- one transfer ----

struct HttpResponse::Impl {
  // Keeps the share alive for as long as this transfer's handle uses it, even when the HttpClient
  // is gone. Members are released after the destructor's body, so the handle is always cleaned up
  // first.
  std::shared_ptr<HttpClientState> client;
  // Held for the whole transfer because libcurl reads a body in memory from where it lies, without
  // a copy.
  HttpRequest request;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  bool follow = false;
  // The header block now arriving is gathered in block_status and block_headers; only the block of
  // the final answer moves on to `status` and `headers`.
  long block_status = 0;
  std::vector<std::pair<std::string, std::string>> block_headers;
  std::vector<std::pair<std::string, std::string>> headers;
  long status = 0;
  bool headers_done = false;

  std::string pending;  // body bytes received and not yet handed out
  // Points at the caller's function and is set only while a read function runs; when null, on_body
  // collects into `pending`.
  const std::function<Status(std::string_view)>* sink = nullptr;
  std::optional<std::string> sink_error;
  std::optional<std::uint64_t> cap;
  // Counts body bytes from the start of the transfer, those that came in with the headers
  // included, so a cap set later still covers the whole body. The read loops also compare it to
  // tell whether data came.
  std::uint64_t body_seen = 0;
  bool over_cap = false;

  bool done = false;
  // Means something only once `done` is true; before that it is still CURLE_OK.
  CURLcode result = CURLE_OK;

  HttpSendOptions options;                  // of send_once_detailed; empty otherwise
  std::optional<std::string> peer_refusal;  // check_peer's sentence, when it refused

  explicit Impl(HttpRequest r) : request(std::move(r)) {}
  // libcurl holds the addresses of this object and of errbuf, so an Impl must stay where it is.
  // Moving an HttpResponse moves only the pointer to it.
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    // The handle leaves the multi before either is cleaned up, and the header list is freed last
    // because the handle refers to it without a copy.
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (header_list) curl_slist_free_all(header_list);
  }

  std::string error_text() const {
    // errbuf has the more telling text but may be empty, and the general text for the code then
    // stands in. Closing dots are cut because callers put the text inside a sentence of their own.
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
    return blank_secrets(text, request.secret_values());
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    std::string_view line(data, size * n);
    if (self->headers_done) return size * n;  // trailers
    if (line.starts_with("HTTP/")) {
      // Every status line begins a new block, so headers of an interim answer or of a redirect
      // don't mix with those of the final one.
      self->block_headers.clear();
      auto sp = line.find(' ');
      // Takes the three characters after the first space: "HTTP/2 204" gives 204. Without a space
      // the status is 0.
      self->block_status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
      return size * n;
    }
    if (trim(line).empty()) {
      long s = self->block_status;
      // Blocks such as 100 Continue come before the real answer and are passed over.
      bool interim = s >= 100 && s < 200;
      bool location = std::ranges::any_of(self->block_headers, [](const auto& h) {
        return ascii_lower(h.first) == "location";
      });
      // Must agree with what libcurl follows: a 302 with a Location is skipped while following,
      // and the next block decides. With `follow` off the same 302 is the final answer. When the
      // redirect limit is hit, no block is final, and the send fails with libcurl's error.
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

  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    std::size_t len = size * n;
    self->body_seen += len;
    // Tested before the piece is stored or handed on, so nothing beyond the cap gets out. With a
    // cap of 10, a body of exactly 10 bytes passes and the 11th aborts.
    if (self->cap && self->body_seen > *self->cap) {
      self->over_cap = true;
      return CURL_WRITEFUNC_ERROR;
    }
    if (self->sink) {
      auto st = (*self->sink)(std::string_view(data, len));
      if (!st) {
        // libcurl reports this stop and the one for the cap as the same write error, so the
        // readers look at over_cap and sink_error before `result`.
        self->sink_error = st.error();
        return CURL_WRITEFUNC_ERROR;
      }
      return len;
    }
    // Also used while a send waits for the headers: body bytes that arrive in the same go wait
    // here for the read function.
    self->pending.append(data, len);
    return len;
  }

  static std::size_t on_read(char* buffer, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    // The stream answers how many bytes it put in the buffer, 0 at its end, or kStreamAbort to
    // give the transfer up.
    return self->request.stream_(buffer, size * n);
  }

  static int on_prereq(void* user, char* primary_ip, char*, int, int) {
    auto* self = static_cast<Impl*>(user);
    // libcurl calls this when the connection stands but the request hasn't been sent, so after a
    // refusal no header or key has gone to that address.
    if (auto refusal = self->options.check_peer(primary_ip ? std::string(primary_ip) : std::string())) {
      self->peer_refusal = std::move(*refusal);
      return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
  }

  // Runs the transfer until `enough()`, its end or `deadline`.
  template <class Pred>
  void drive_until(Pred enough, std::chrono::steady_clock::time_point deadline) {
    // One turn lets libcurl do what it can without blocking, notes whether the transfer ended,
    // then sleeps until a socket is ready. All callbacks run inside curl_multi_perform, on this
    // thread. Nothing runs when the transfer is already done or `enough` already holds.
    while (!done && !enough()) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == easy) {
          done = true;
          result = m->data.result;
        }
      }
      // Asked again before the wait, because the perform above may have brought what was needed;
      // otherwise the caller could sit in the poll for up to a second.
      if (done || enough()) break;
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      // The cast rounds down, so the extra millisecond keeps a remainder of less than one from
      // polling with 0 and spinning.
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      // Cut to 1000 before the cast to int, since the far-off deadline that drive() passes
      // wouldn't fit.
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(wait, 1000)), nullptr);
    }
  }

  // Runs the transfer until `enough()` or its end.
  template <class Pred>
  void drive(Pred enough) {
    drive_until(enough, std::chrono::steady_clock::time_point::max());
  }

  Status start() {
    multi = curl_multi_init();
    easy = curl_easy_init();
    if (!multi || !easy) return fail("the HTTP client could not start a request (out of memory)");
    const auto& s = client->settings;
    // With a key on board redirects are left to the caller, who gets the 3xx answer itself;
    // following one could carry the key to another host.
    follow = !request.has_secret() && !s.no_redirects;
    curl_easy_setopt(easy, CURLOPT_URL, request.url_.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirect targets are held to the same two schemes, so a Location can't lead to a local file
    // or another protocol.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_limit.count()));
    const std::string& m = request.method_;
    const bool sends_body = request.stream_ || !request.body_.empty();
    // A total limit given for this send comes first. Without one, a request with a body is held to
    // the stall limit if the client has it, and everything else to the client's total limit.
    if (!options.total_limit && sends_body && s.body_idle_limit) {
      // A 20 MB picture over a 1 Mbit/s field link needs minutes: only a stall ends it.
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L);
      // Less than one byte a second for the time below ends the transfer. That time is raised to
      // at least 1 because libcurl takes 0 as no check at all.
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
    // The first setting checks the certificate's chain and the second that it was issued for this
    // host; both are needed to know which server answers.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    apply_test_ca(easy);
    // Keeps libcurl from using signals for its timeouts, which doesn't work in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SHARE, client->share);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    // Without it a proxy's "200 Connection established" would reach on_header and pass for the
    // server's final answer.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Loopback services (the phone bridge in tests, local fakes) are never reached via a proxy.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    if (s.never_proxy) {
      // An empty proxy turns off the environment's http_proxy, HTTPS_PROXY and ALL_PROXY too.
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
      // Replaces the loopback list set above; "*" matches every host.
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    }
    // Zero leaves libcurl's own buffer size, and a larger wish is cut to the most libcurl takes.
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

    // For an empty value libcurl wants "Name;", as "Name:" would remove the header instead. The
    // list copies each text, so the temporaries may go.
    for (const auto& [name, value] : request.headers_)
      header_list = curl_slist_append(header_list, value.empty() ? (name + ";").c_str() : (name + ": " + value).c_str());
    // A body held in memory goes at once (curl would otherwise wait for a "100 Continue"
    // before larger ones). A file streamed up asks first: a server that won't take it answers
    // 413 before it starts, where otherwise it closes the connection mid-body and the user
    // reads "Broken pipe" instead of the server's answer.
    header_list = curl_slist_append(header_list, request.stream_ ? "Expect: 100-continue" : "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);

    // POST, PUT and PATCH count as having a body even when it is empty, so the length 0 is still
    // declared.
    bool has_body = request.stream_ || !request.body_.empty() || m == "POST" || m == "PUT" || m == "PATCH";
    if (m == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD") {
      // Tells libcurl that no body follows, whatever length the headers of the answer declare.
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      // Changes only the method's word; how a body is sent comes from CURLOPT_POST below. A DELETE
      // without a body gets this option alone.
      if (m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
      if (has_body) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        if (request.stream_) {
          curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Impl::on_read);
          curl_easy_setopt(easy, CURLOPT_READDATA, this);
          curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.stream_size_));
        } else {
          // The pointer is kept, not the bytes, which is why Impl owns the request. The size is
          // given as well, because the body may contain NUL bytes.
          curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body_.data());
          curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_.size()));
        }
      }
    }
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
      return fail("the HTTP client could not start a request");
    return ok();
  }
};

HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the header, because the unique_ptr needs the complete Impl to
// destroy it.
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
  // After followed redirects this is the last address reached. The text belongs to the handle, so
  // a copy is returned.
  char* url = nullptr;
  curl_easy_getinfo(impl_->easy, CURLINFO_EFFECTIVE_URL, &url);
  return url ? std::string(url) : impl_->request.url();
}

Result<HttpResponse> send_once(const HttpClient& client, HttpRequest request, std::string_view label) {
  if (request.error()) return fail(fmt::format("Couldn't reach {}: {}", label, *request.error()));
  // Plain http can be read on the way; a key goes there only when the server is this computer.
  if (!request.secret_values().empty() && request.plain_remote())
    return fail(fmt::format("Couldn't reach {}: keys are only sent over https.", label));
  auto impl = std::make_unique<HttpResponse::Impl>(std::move(request));
  // Has to be set before start(), which reads the client's settings and share.
  impl->client = client.state();
  if (auto st = impl->start(); !st) return fail(fmt::format("Couldn't reach {}: {}", label, st.error()));
  // Stops at the final headers, with the body still to come. A connection that breaks after that
  // point is reported by the read function, not here.
  impl->drive([&] { return impl->headers_done; });
  if (!impl->headers_done) {
    // A transfer can also end without an error and still bring no final header block, which gets
    // its own words.
    std::string why = impl->done && impl->result != CURLE_OK ? impl->error_text()
                                                             : "the server's answer ended early";
    return fail(fmt::format("Couldn't reach {}: {}", label, why));
  }
  return HttpResponse(std::move(impl));
}

// A streamed body that stops mid-way aborts the transfer.
static_assert(kStreamAbort == CURL_READFUNC_ABORT);

namespace detail {
void set_trusted_ca_for_tests(std::string pem_file) {
  std::lock_guard lock(test_ca_mutex);
  test_ca_file = std::move(pem_file);
}
}  // namespace detail

namespace {

Result<std::string> read_all(HttpResponse& response, std::optional<std::uint64_t> max_bytes) {
  auto& impl = response.impl();
  // From here on on_body enforces the cap. It wasn't set while the headers came in, so what is
  // already in `pending` is checked separately below.
  impl.cap = max_bytes;
  if (max_bytes && impl.pending.size() > *max_bytes)
    return fail(fmt::format("the answer is larger than {} bytes", *max_bytes));
  // Never satisfied, so it runs to the end of the transfer; if that has ended already, it returns
  // at once.
  impl.drive([] { return false; });
  if (impl.over_cap) return fail(fmt::format("the answer is larger than {} bytes", *max_bytes));
  if (impl.result != CURLE_OK) return fail(impl.error_text());
  // The bytes are moved out, so a response's body can be read once.
  return std::move(impl.pending);
}

}  // namespace

Result<std::string> read_response_bytes(HttpResponse& response, std::optional<std::uint64_t> max_bytes) {
  return read_all(response, max_bytes);
}

Result<std::string> read_response_body(HttpResponse& response, std::optional<std::uint64_t> max_bytes) {
  MK_ASSIGN(bytes, read_all(response, max_bytes));
  return lossy_utf8(bytes);
}

Status read_response_to(HttpResponse& response, const std::function<Status(std::string_view)>& sink) {
  auto& impl = response.impl();
  // Bytes that came with the headers are the start of the body and must reach the sink before any
  // new ones.
  if (!impl.pending.empty()) {
    MK_TRY(sink(impl.pending));
    impl.pending.clear();
  }
  impl.sink = &sink;
  impl.drive([] { return false; });
  // Cleared before returning, as the caller's function may not outlive this call.
  impl.sink = nullptr;
  // The sink's own error comes first; `result` would show just a write error for it.
  if (impl.sink_error) return fail(*impl.sink_error);
  if (impl.result != CURLE_OK) return fail(impl.error_text());
  return ok();
}

Status read_response_watched(HttpResponse& response, const std::function<Status(std::string_view)>& sink,
                             std::chrono::milliseconds idle, std::chrono::milliseconds tick,
                             const std::function<Status()>& between) {
  auto& impl = response.impl();
  if (!impl.pending.empty()) {
    MK_TRY(sink(impl.pending));
    impl.pending.clear();
  }
  impl.sink = &sink;
  Status outcome = ok();
  // The idle time runs from the start of this call, so time the caller spent after the headers
  // doesn't count as a stall.
  auto last_data = std::chrono::steady_clock::now();
  while (!impl.done) {
    const std::uint64_t seen = impl.body_seen;
    // One turn ends with new bytes or after `tick`, whichever is first. The idle check comes once
    // a turn, so with a tick of 1 s and an idle limit of 30 s a dead transfer ends between about
    // 30 and 31 s.
    impl.drive_until([&] { return impl.body_seen != seen; }, std::chrono::steady_clock::now() + tick);
    if (impl.sink_error) break;
    const auto now = std::chrono::steady_clock::now();
    if (impl.body_seen != seen) {
      last_data = now;
    } else if (!impl.done && now - last_data >= idle) {
      outcome = fail(fmt::format("no data came for {} seconds",
                                 std::chrono::duration_cast<std::chrono::seconds>(idle).count()));
      break;
    }
    // Asked after each turn, whether or not data came, so a caller can stop a fast download as
    // well as a stalled one.
    if (!impl.done && between) {
      if (auto st = between(); !st) {
        outcome = st;
        break;
      }
    }
  }
  impl.sink = nullptr;
  // Leaving early leaves the transfer unfinished; it is closed when the response is destroyed.
  if (!outcome) return outcome;
  if (impl.sink_error) return fail(*impl.sink_error);
  if (impl.result != CURLE_OK) return fail(impl.error_text());
  return ok();
}

// ---- retry ----

Result<HttpResponse> send_with_retry(const HttpClient& client, HttpRequest request,
                                     std::string_view label, const RetryOptions& options) {
  // The default wait is a long sleep: the worker it parks stops counting against its lane,
  // and a program that is closing cuts it short.
  bool cut_short = false;
  std::function<void(std::chrono::seconds)> wait = options.wait;
  // Only this default wait can set cut_short; a wait supplied by the caller has no way to end the
  // loop.
  if (!wait) wait = [&cut_short](std::chrono::seconds s) { cut_short = !long_sleep(s); };
  std::uint64_t fallback = static_cast<std::uint64_t>(options.first_fallback_wait.count());
  const auto longest = static_cast<std::uint64_t>(options.longest_wait.count());
  for (int attempt = 0;; ++attempt) {
    // Each turn sends a copy of the request, so one that can't be copied is refused before its
    // first send rather than after a busy answer.
    if (!request.copyable()) return fail("Request couldn't be retried");
    MK_ASSIGN(answer, send_once(client, request, label));
    long status = answer.status();
    // Any other status, errors such as 500 included, goes back to the caller with its body unread.
    if (status != 429 && status != 503) return answer;

    std::optional<std::uint64_t> after;
    if (auto h = answer.header("retry-after")) after = retry_after_seconds(*h);
    // A body that can't be read counts as empty: the retry goes on without a message or a delay
    // from it.
    std::string body = read_response_body(answer).value_or("");

    // A server that echoes the key in its message must not put it in front of the user.
    std::string message = blank_secrets(api_error_message(body), request.secret_values());
    // A daily quota doesn't come back within the waits used here, so the loop ends at once instead
    // of spending its remaining sends.
    if (status == 429 && gemini_quota_error(body)) {
      bool free_tier = body.find("free_tier") != std::string::npos || body.find("FreeTier") != std::string::npos;
      return fail(fmt::format("Gemini's daily limit for this key is used up.{} {}", free_tier ? " [free tier]" : "", message));
    }
    // Counts sends, not waits: with most_sends at 3, the third busy answer fails after two waits.
    if (attempt + 1 >= options.most_sends)
      return fail(fmt::format("{} kept answering that it was busy. {}", label, message));

    // The Retry-After header comes first, then the delay named in the body, then the fallback.
    std::uint64_t seconds = after ? *after : retry_delay_seconds(body).value_or(fallback);
    // With a longest wait of 60, an answer of 0 becomes 1 and 3600 becomes 60. longest_wait must
    // be at least one second, since clamp needs its bounds in order.
    seconds = std::clamp<std::uint64_t>(seconds, 1, longest);
    wait(std::chrono::seconds(static_cast<std::int64_t>(seconds)));
    if (cut_short) return fail(fmt::format("{} kept answering that it was busy. {}", label, message));
    // Doubles after each wait, including one whose length the server chose: a first fallback of 2
    // goes on to 4 and 8.
    fallback *= 2;
  }
}

// ---- error bodies ----

namespace {
nlohmann::json parse_or_null(std::string_view body) {
  // Text that isn't JSON gives nlohmann's discarded value instead of an exception. It is no
  // object, so the callers' is_object tests turn it away.
  return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}
const nlohmann::json* error_details(const nlohmann::json& j) {
  if (!j.is_object()) return nullptr;
  auto e = j.find("error");
  if (e == j.end() || !e->is_object()) return nullptr;
  auto d = e->find("details");
  if (d == e->end() || !d->is_array()) return nullptr;
  // Points into `j`, so the caller has to keep the parsed value alive while it uses the details.
  return &*d;
}
std::string text_or_empty(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

std::string api_error_message(std::string_view body) {
  auto j = parse_or_null(body);
  if (!j.is_object()) return {};
  auto e = j.find("error");
  if (e == j.end()) return {};
  // An "error" that is itself a plain string, not an object, gives the empty text.
  return text_or_empty(*e, "message");
}

bool gemini_quota_error(std::string_view body) {
  auto j = parse_or_null(body);
  const auto* details = error_details(j);
  if (!details) return false;
  for (const auto& d : *details) {
    if (!d.is_object()) continue;
    auto v = d.find("violations");
    if (v == d.end() || !v->is_array()) continue;
    for (const auto& violation : *v) {
      // The space between the two keeps a match from forming across the end of one and the start
      // of the other.
      std::string joined = text_or_empty(violation, "quotaId") + " " + text_or_empty(violation, "quotaMetric");
      if (joined.find("PerDay") != std::string::npos || joined.find("per_day") != std::string::npos)
        return true;
    }
  }
  return false;
}

namespace {
// A decimal floating-point text as a careful parser reads it: optional sign, digits with an
// optional fraction and exponent, or the words inf, infinity and nan; nothing else around it.
std::optional<double> parse_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view rest = s;
  if (rest.starts_with('+') || rest.starts_with('-')) rest.remove_prefix(1);
  std::string word = ascii_lower(rest);
  if (word == "inf" || word == "infinity" || word == "nan") {
    double v = word == "nan" ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    return s.starts_with('-') ? -v : v;
  }
  bool digits = false;
  std::size_t i = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, digits = true;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, digits = true;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and "-" don't.
  if (!digits) return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    bool exp = false;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, exp = true;
    if (!exp) return std::nullopt;
  }
  if (i != rest.size()) return std::nullopt;
  // The steps above check the shape alone; the number itself is read from the whole text, sign
  // included.
  return read_number(s);
}
}  // namespace

std::optional<std::uint64_t> retry_delay_seconds(std::string_view body) {
  auto j = parse_or_null(body);
  const auto* details = error_details(j);
  if (!details) return std::nullopt;
  for (const auto& d : *details) {
    if (!d.is_object()) continue;
    auto r = d.find("retryDelay");
    if (r == d.end() || !r->is_string()) continue;
    // A delay such as "3.5s" loses its unit, reads as 3.5 and is rounded up to 4, so the wait is
    // not shorter than asked.
    std::string text = r->get<std::string>();
    while (text.ends_with('s')) text.pop_back();
    auto v = parse_decimal(text);
    if (!v) continue;
    // Zero, negative and NaN delays all answer 0, which send_with_retry raises to one second.
    if (std::isnan(*v) || *v <= 0) return 0;
    double up = std::ceil(*v);
    // The bound is 2^64: converting a double that large, infinity included, to uint64_t would be
    // undefined.
    if (up >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(up);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> retry_after_seconds(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (!((u >= 0x20 && u < 0x7f) || u == '\t')) return std::nullopt;
  }
  std::string_view digits = value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    // Only whole seconds are read. The header's date form fails here, and send_with_retry goes on
    // to the delay in the body.
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n can't wrap: 18446744073709551615 is still read, and the same
    // number ending in 6 gives none.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// ---- sends that say how they failed ----

namespace {

std::string url_host(const std::string& url) {
  std::string host;
  if (CURLU* u = curl_url()) {
    char* h = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK && curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
      host = h;
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    }
    curl_free(h);
    curl_url_cleanup(u);
  }
  return host;
}

HttpSendFailure failure_of(HttpResponse::Impl& impl, bool head_wait_over) {
  HttpSendFailure f;
  f.host = url_host(impl.request.url());
  // Comes first because libcurl itself reports a refused peer as no more than a callback that
  // aborted.
  if (impl.peer_refusal) {
    f.kind = HttpFailKind::refused_peer;
    f.description = *impl.peer_refusal;
    return f;
  }
  // Not done means that the caller's own deadline ended the wait, so libcurl has no error to
  // report yet.
  if (!impl.done && head_wait_over) {
    f.kind = HttpFailKind::timed_out;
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
  // The cause carries a leading space, which detail() cuts off again with substr(1); change the
  // two together.
  if (!cause.empty()) f.cause = " " + blank_secrets(std::move(cause), secrets);
  // The system's ETIMEDOUT can arrive under libcurl's "couldn't connect", so this test has to come
  // before the one for not_connected.
  if (impl.result == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT) f.kind = HttpFailKind::timed_out;
  else if (impl.result == CURLE_COULDNT_CONNECT || impl.result == CURLE_COULDNT_RESOLVE_HOST ||
           impl.result == CURLE_COULDNT_RESOLVE_PROXY)
    f.kind = HttpFailKind::not_connected;
  return f;
}

// The body length the head declares, when it is a plain number within `cap`; too_big when it
// is over `cap` or too large to read. Anything else declared counts as no length.
std::expected<std::optional<std::uint64_t>, HttpReadFailure> declared_length(const HttpResponse& response,
                                                                             std::uint64_t cap) {
  auto declared = response.header("content-length");
  if (!declared) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(declared->data(), declared->data() + declared->size(), n);
  bool whole = ec == std::errc() && end == declared->data() + declared->size();
  // With a cap of 100, "100" passes and "101" is too big. A number too long for 64 bits is too big
  // as well, while "12x" counts as no length and leaves the cap to on_body.
  if ((whole && n > cap) || ec == std::errc::result_out_of_range)
    return std::unexpected(HttpReadFailure{HttpReadFailKind::too_big, {}, {}});
  if (!whole) return std::nullopt;
  return n;
}

}  // namespace

std::string HttpSendFailure::detail() const {
  std::string text = cause.empty() ? description : cause.substr(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
  return text;
}

std::expected<HttpResponse, HttpSendFailure> send_once_detailed(const HttpClient& client, HttpRequest request,
                                                                const HttpSendOptions& options) {
  HttpSendFailure early;
  // Taken now because the request is moved into the transfer further down.
  early.host = url_host(request.url());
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
  // Set before start(), which reads the total limit, the buffer size and check_peer from it.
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
    // The wait is cut into slices of at most 200 ms, so still_wanted is asked again soon even when
    // the server sends nothing.
    while (!impl->done && !impl->headers_done && std::chrono::steady_clock::now() < deadline) {
      impl->drive_until([&] { return impl->headers_done; },
                        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));
      if (!impl->headers_done && !options.still_wanted()) {
        HttpSendFailure stopped;
        stopped.host = url_host(impl->request.url());
        stopped.description = "stopped";
        // Returning destroys the transfer and with it the pending request.
        return std::unexpected(stopped);
      }
    }
  }
  // The loops above end without headers either because the transfer is done or because the
  // deadline passed; failure_of tells the two apart by `done`.
  if (!impl->headers_done) return std::unexpected(failure_of(*impl, true));
  return HttpResponse(std::move(impl));
}

std::expected<std::string, HttpReadFailure> read_response_capped(HttpResponse& response, std::uint64_t cap,
                                                                 std::chrono::milliseconds idle) {
  auto& impl = response.impl();
  // A body declared larger than the cap is refused here, before more of it is fetched.
  const auto declared = declared_length(response, cap);
  if (!declared) return std::unexpected(declared.error());
  // The reserve can't exceed the cap, because declared_length has already refused anything above
  // it.
  if (*declared) impl.pending.reserve(static_cast<std::size_t>(**declared));
  if (impl.pending.size() > cap) return std::unexpected(HttpReadFailure{HttpReadFailKind::too_big, {}, {}});
  impl.cap = cap;
  while (!impl.done) {
    // Each wait starts afresh once bytes have come, so a slow but steady body isn't cut off; only
    // a full `idle` without a byte is.
    std::uint64_t seen = impl.body_seen;
    impl.drive_until([&] { return impl.body_seen != seen; }, std::chrono::steady_clock::now() + idle);
    if (!impl.done && impl.body_seen == seen) return std::unexpected(HttpReadFailure{HttpReadFailKind::idle, {}, {}});
  }
  if (impl.over_cap) return std::unexpected(HttpReadFailure{HttpReadFailKind::too_big, {}, {}});
  if (impl.result != CURLE_OK) return std::unexpected(HttpReadFailure{HttpReadFailKind::transport, failure_of(impl, false), {}});
  return std::move(impl.pending);
}

std::expected<void, HttpReadFailure> read_response_capped_to(HttpResponse& response, std::uint64_t cap,
                                                            std::chrono::milliseconds idle,
                                                            const std::function<Status(std::string_view)>& sink) {
  auto& impl = response.impl();
  // The length serves here as an early refusal alone; nothing is reserved, as the pieces go
  // straight to the sink.
  if (auto declared = declared_length(response, cap); !declared) return std::unexpected(declared.error());
  if (impl.pending.size() > cap) return std::unexpected(HttpReadFailure{HttpReadFailKind::too_big, {}, {}});
  if (!impl.pending.empty()) {
    if (auto st = sink(impl.pending); !st) return std::unexpected(HttpReadFailure{HttpReadFailKind::transport, {}, st.error()});
    impl.pending.clear();
  }
  // body_seen already includes the bytes just handed over, so the cap holds for the whole body.
  impl.cap = cap;
  impl.sink = &sink;
  // Clears the pointer on every way out, the early returns in the loop included, so the response
  // doesn't keep pointing at the caller's function.
  struct Unhook {
    HttpResponse::Impl& impl;
    ~Unhook() { impl.sink = nullptr; }
  } unhook{impl};
  while (!impl.done) {
    std::uint64_t seen = impl.body_seen;
    impl.drive_until([&] { return impl.body_seen != seen; }, std::chrono::steady_clock::now() + idle);
    if (!impl.done && impl.body_seen == seen) return std::unexpected(HttpReadFailure{HttpReadFailKind::idle, {}, {}});
  }
  if (impl.over_cap) return std::unexpected(HttpReadFailure{HttpReadFailKind::too_big, {}, {}});
  // Checked before `result`, so the caller gets the sink's own error and not libcurl's write
  // error.
  if (impl.sink_error) return std::unexpected(HttpReadFailure{HttpReadFailKind::transport, {}, impl.sink_error});
  if (impl.result != CURLE_OK) return std::unexpected(HttpReadFailure{HttpReadFailKind::transport, failure_of(impl, false), {}});
  return {};
}

}  // namespace mk
