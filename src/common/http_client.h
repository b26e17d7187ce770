#pragma once
// The one HTTP client every remote service goes through (geography, cloud AI, conservation
// platforms, phones, the model pack, the updater), on libcurl.
//
// How a caller uses it, for each operation (in effect each command call):
//
//   MK_ASSIGN(client, shared_http_client());
//   HttpRequest req = HttpRequest::get(service_url("NOMINATIM", "https://nominatim.openstreetmap.org") + "/reverse?...");
//   req.header("User-Agent", "Mavikord/0.9");
//   req.secret_header("x-goog-api-key", key);              // never in the URL
//   MK_ASSIGN(answer, send_with_retry(client, std::move(req), "OpenStreetMap"));
//   MK_ASSIGN(body, read_response_body(answer));
//   if (answer.status() != 200) return fail("... " + api_error_message(body));
//
// Rules the client keeps for every caller:
// - TLS certificates and host names are always verified; only http and https are spoken.
// - Two time limits: connecting must finish within `connect_limit` (20 s), and one request,
//   from the start of connecting until its whole body has been read, within `total_limit`
//   (180 s). The body read through read_response_body counts against the same limit.
// - No default headers (no User-Agent: a caller that needs one sets it).
// - A request other than GET or HEAD goes out on a connection of its own: the library would
//   otherwise send it a second time when a kept connection turns out closed after it was
//   written (a key upload the server may already have acted on). Nothing is ever resent.
// - A body streamed from a file is announced ("Expect: 100-continue"), so a server that
//   refuses it (413) says so before the body goes instead of closing the connection under it.
// - Redirects are followed (at most 10, http and https only) unless the request carries a
//   secret header (secret_header(), or a header named Authorization, Cookie, or one whose
//   name holds "key", "token" or "secret"): then no redirect is followed and the 3xx answer
//   comes back as it is, so a key never travels to another host.
// - Secret values never appear in an error sentence. Put keys in headers, never in URLs.
// - A request holding a secret_header() value goes only over https or to this computer
//   (localhost, 127.0.0.0/8, ::1); any other plain-http address is refused before connecting
//   with "Couldn't reach <label>: keys are only sent over https.".
//
// Nothing here keeps state between operations: a client is made per operation, and the
// connections it opened end with it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace mk {

// The base address of a remote service: the environment variable MAVIKORD_URL_<service>
// when set and not empty, else `built_in`; without a trailing "/". Tests point services at
// loopback fakes this way. Example: service_url("NOMINATIM", "https://nominatim.openstreetmap.org").
std::string service_url(std::string_view service, std::string_view built_in);

struct HttpClientSettings {
  std::chrono::milliseconds connect_limit{std::chrono::seconds(20)};
  std::chrono::milliseconds total_limit{std::chrono::seconds(180)};
  // Never a proxy, whatever the environment or the system says (devices on the local
  // network: a proxy couldn't reach them and would see every request).
  bool never_proxy = false;
  // No redirect is followed even for requests without secrets.
  bool no_redirects = false;
  // For a request that sends a body: in place of total_limit, the request fails once no byte
  // has gone either way for this long (whole seconds, at least 1), so an upload over a slow
  // link takes as long as it needs and a dead one still ends. Unset: total_limit for all.
  std::optional<std::chrono::seconds> body_idle_limit;
  // Under body_idle_limit, the whole request still ends by a ceiling set from the body's size:
  // body_grace plus the time the body takes at body_min_rate (bytes a second), so a server
  // that keeps a trickle going can't hold an upload and its worker for ever. Past it the
  // request fails with kind too_slow and a sentence naming the ceiling.
  std::uint64_t body_min_rate = 16000;
  std::chrono::milliseconds body_grace{std::chrono::minutes(2)};
};

// A request as the caller prepares it; kept unsent so send_with_retry can copy it per send.
class HttpRequest {
 public:
  // A request with `method` ("GET", "POST", ...) to `url`. A URL that doesn't parse as an
  // absolute http or https address leaves the request holding that error (see error()).
  HttpRequest(std::string method, std::string url);
  static HttpRequest get(std::string url) { return {"GET", std::move(url)}; }
  static HttpRequest post(std::string url) { return {"POST", std::move(url)}; }

  // Adds a header line. Names and values holding CR, LF or NUL put the request in error.
  HttpRequest& header(std::string name, std::string value);
  // Adds a header whose value is a key or token: no redirect is followed for this request
  // and the value is blanked out of any error text.
  HttpRequest& secret_header(std::string name, std::string value);
  // The request body, sent as it is (set Content-Type yourself).
  HttpRequest& body(std::string bytes);
  // A body produced by `read` (answers 0 at the end, or kStreamAbort to stop the transfer,
  // which then fails) of `size` bytes. Such a body can be sent once only: send_with_retry
  // refuses it with "Request couldn't be retried"; use send_once.
  HttpRequest& body_stream(std::function<std::size_t(char* buffer, std::size_t room)> read,
                           std::uint64_t size);

  const std::string& method() const { return method_; }
  const std::string& url() const { return url_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  const std::string& body_bytes() const { return body_; }
  // The preparation error (a URL that didn't parse, a bad header), if any.
  const std::optional<std::string>& error() const { return error_; }
  // Whether the request can be sent again as it is (no error, no one-time body).
  bool copyable() const { return !error_ && !stream_; }
  bool has_secret() const;
  const std::vector<std::string>& secret_values() const { return secrets_; }
  // Whether the address is plain http to a host other than this computer.
  bool plain_remote() const { return plain_remote_; }

 private:
  friend class HttpResponse;
  std::string method_, url_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::vector<std::string> secrets_;
  bool secret_marked_ = false;
  std::string body_;
  std::function<std::size_t(char*, std::size_t)> stream_;
  std::uint64_t stream_size_ = 0;
  std::optional<std::string> error_;
  bool plain_remote_ = false;
};

struct HttpClientState;

// The client of one operation. Cheap to copy (copies share the connections); usable from
// several threads at once, each with its own requests.
class HttpClient {
 public:
  const HttpClientSettings& settings() const;
  std::shared_ptr<HttpClientState> state() const { return state_; }

 private:
  friend Result<HttpClient> shared_http_client(const HttpClientSettings&);
  std::shared_ptr<HttpClientState> state_;
};

// Makes a client with the settings (20 s to connect, 180 s per request by default; tests
// pass shorter ones), or answers the library's description of why it could not.
Result<HttpClient> shared_http_client(const HttpClientSettings& settings = {});

// A server's answer: status and headers read, body not yet read. Move-only; dropping it
// closes the transfer.
class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  long status() const;
  // The value of header `name` (compared without regard to case); the last one when the
  // header is repeated; none when absent.
  std::optional<std::string> header(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& headers() const;
  // The address that answered, after any redirects.
  std::string effective_url() const;

  struct Impl;
  explicit HttpResponse(std::unique_ptr<Impl> impl);
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// What a body_stream reader answers to stop the transfer (libcurl's read-abort value).
inline constexpr std::size_t kStreamAbort = 0x10000000;

// Sends `request` once: the answer of any status, or "Couldn't reach <label>: <error>"
// when no answer came (no connection, a time limit, TLS), or the request's preparation
// error. Use for one-time bodies; everything else goes through send_with_retry.
Result<HttpResponse> send_once(const HttpClient& client, HttpRequest request, std::string_view label);


struct RetryOptions {
  // How a wait is spent; the default is long_sleep on the calling thread. Tests record instead.
  std::function<void(std::chrono::seconds)> wait;
  std::chrono::seconds first_fallback_wait{3};
  std::chrono::seconds longest_wait{60};
  int most_sends = 5;
};

// Sends `request`, repeating it while the server answers busy (429 or 503), at most five
// sends and four waits. Each wait: the answer's "retry-after" seconds when usable, else the
// body's retryDelay, else the fallback (3 s, doubled after every wait); at least 1 s, at
// most 60 s. Answers the first answer of any other status, body unread, or one sentence:
//   "Request couldn't be retried"                 — the request can't be copied; nothing sent
//   "Couldn't reach <label>: <error>"             — a send failed; never retried
//   "Gemini's daily limit for this key is used up.[ [free tier]] <message>" — a 429 whose
//                                                   body reports a per-day quota; not retried
//   "<label> kept answering that it was busy. <message>" — busy five times in a row
// (<message>: api_error_message of the last busy body, possibly empty.)
// Blocks the calling thread through the sends and waits; a wait is a long sleep
// (platform/long_wait.h), so on a pool's worker it doesn't hold a place in the lane, and when
// that pool is closing the wait ends early with the busy sentence. Safe for concurrent use.
// The per-day quota's failure is of kind dailyLimit, or dailyLimitFreeTier when the body names
// the free tier: callers and the page decide by the kind, never by the words.
Result<HttpResponse> send_with_retry(const HttpClient& client, HttpRequest request, std::string_view label,
                                           const RetryOptions& options = {});

// Reads the whole remaining body as text (invalid UTF-8 becomes U+FFFD), or the client's
// description of why it could not (connection dropped, the total limit reached). With
// `max_bytes`, a longer body fails with "the answer is larger than <n> bytes".
Result<std::string> read_response_body(HttpResponse& response,
                                       std::optional<std::uint64_t> max_bytes = std::nullopt);
// The same, as raw bytes (pictures, archives).
Result<std::string> read_response_bytes(HttpResponse& response,
                                        std::optional<std::uint64_t> max_bytes = std::nullopt);
// Streams the remaining body to `sink` in pieces (downloads straight to a file); `sink`
// answering a failure stops the transfer with that failure.
Status read_response_to(HttpResponse& response,
                        const std::function<Status(std::string_view piece)>& sink);

// Streams the body like read_response_to for downloads that must stay stoppable: fails with
// "no data came for <n> seconds" after `idle` without a byte, and calls `between` at least
// every `tick` while the body comes in or stalls; a failure of `between` or of `sink` stops
// the transfer with that failure. Blocks the calling thread.
Status read_response_watched(HttpResponse& response, const std::function<Status(std::string_view piece)>& sink,
                             std::chrono::milliseconds idle, std::chrono::milliseconds tick,
                             const std::function<Status()>& between);

// `text` with every non-empty value of `secrets` replaced by "…": for sentences that may
// repeat what a server said about a request that carried a key.
std::string blank_secrets(std::string text, const std::vector<std::string>& secrets);

// The text of "message" inside the top-level "error" object of a JSON body; "" otherwise.
std::string api_error_message(std::string_view body);
// True when a JSON body reports a quota counted per day (a violation's quotaId and
// quotaMetric, joined by a blank, contain "PerDay" or "per_day").
bool gemini_quota_error(std::string_view body);
// The whole seconds a JSON body asks to wait: the first error.details[].retryDelay text
// ("1.2s") that reads as a number, rounded up; negative or NaN gives 0. None otherwise.
std::optional<std::uint64_t> retry_delay_seconds(std::string_view body);
// The seconds of a "retry-after" value when it is a whole number ("+" allowed) of visible
// ASCII that fits in 64 bits; none for a date, a fraction, an empty value or anything else.
std::optional<std::uint64_t> retry_after_seconds(std::string_view value);

namespace detail {
// Tests trust their own certificate authority (a PEM file) in place of the system's roots,
// for every client of this process, until called with "". Nothing outside a test calls it:
// no setting or variable makes the program trust another root.
void set_trusted_ca_for_tests(std::string pem_file);
}  // namespace detail

// ---- Sends that say how they failed ----
//
// For callers that word failures themselves (phones, conservation platforms): the failure's
// kind, the client's own description and the host, instead of one finished sentence.

// Why a request got no answer, in parts, for callers that word their own sentence. Secret
// header values are blanked out of description and cause.
// Carries more than a Failure: the client's description, its detail and the host apart, which callers word themselves.
struct HttpSendFailure {
  // timedOut: a time limit of ours, or the system's time-out anywhere among the causes;
  // tooSlow: a body's ceiling (HttpClientSettings::body_min_rate) passed, description names it;
  // notConnected: no connection came about (refused, unreachable, name unknown);
  // refusedPeer: the check_peer hook refused the address connected, nothing was sent;
  // other: anything else.
  Kind kind = Kind::other;
  // The client's one-line text for the kind of failure (libcurl's strerror), the request's
  // preparation error, or check_peer's sentence.
  std::string description;
  // The detail the client gathered (libcurl's error buffer) after one blank; "" when none.
  std::string cause;
  std::string host;  // the host of the request's URL; "" when it has none
  // The most telling single text: the detail when there is one, else the description, without
  // a final full stop.
  std::string detail() const;
};

struct HttpSendOptions {
  // This request's limit from the start of connecting to the end of its body, in place of
  // the client's; zero: none.
  std::optional<std::chrono::milliseconds> total_limit;
  // A limit on waiting for the answer's head alone (downloads without a total limit).
  std::optional<std::chrono::milliseconds> head_limit;
  // Called with the numeric address actually connected, before anything is sent; a sentence
  // refuses it (kind refusedPeer). With a check, secret headers may travel over plain http:
  // the check stands in for the https rule.
  std::function<std::optional<std::string>(const std::string& address)> check_peer;
  // Asked at least once a second while the head is awaited; false gives up at once with the
  // description "stopped" (a download the user stopped before the server answered).
  std::function<bool()> still_wanted;
  // Bytes read from the connection at a time (the library's 16 KiB when zero, at most its
  // 10 MiB); a sink is still handed pieces of at most 16 KiB. Downloads of many files set it
  // larger, for fewer reads and waits.
  std::size_t receive_buffer = 0;
};

// Sends `request` once and answers its head, or how it failed.
std::expected<HttpResponse, HttpSendFailure> send_once_detailed(const HttpClient& client, HttpRequest request,
                                                                const HttpSendOptions& options = {});

// Where a body read takes no clock of its own: the client's limits alone end a stalled body.
inline constexpr std::optional<std::chrono::milliseconds> kClientLimitsOnly = std::nullopt;

// Why a capped read of a body ended early: kind tooLarge (over the cap, declared or counted),
// timedOut (`idle` passed without a byte) or brokeOff (the connection failed, `transport`
// says how, or the sink stopped it, `sink_error` is its failure).
// Carries more than a Failure: the transport's failure in its parts, which callers word themselves.
struct HttpReadFailure {
  Kind kind = Kind::brokeOff;
  HttpSendFailure transport;  // for brokeOff from the connection
  // For read_response_capped_to: the sink's own failure when it stopped the transfer.
  std::optional<Failure> sink_error;
};

// Reads the rest of the body as bytes, at most `cap` bytes (inclusive): a declared length over
// the cap fails before a byte is read; otherwise the piece that would cross it stops the
// transfer. `idle` limits the wait for each next piece (kClientLimitsOnly: no limit of its
// own). Blocks the calling thread.
std::expected<std::string, HttpReadFailure> read_response_capped(HttpResponse& response, std::uint64_t cap,
                                                                 std::optional<std::chrono::milliseconds> idle);
// The same rules, the bytes handed to `sink` as they arrive instead of held (files of hundreds
// of megabytes). The cap counts bytes received, so a body that lies about its length is cut at
// the cap. A sink failure stops the transfer: kind brokeOff with `sink_error` set.
std::expected<void, HttpReadFailure> read_response_capped_to(HttpResponse& response, std::uint64_t cap,
                                                            std::optional<std::chrono::milliseconds> idle,
                                                            const std::function<Status(std::string_view piece)>& sink);

// The rest of the body as text (invalid UTF-8 becomes U+FFFD), at most `cap` bytes, with no
// clock of its own (the client's limits end a stalled body), or how it was lost, for services
// whose callers word it themselves: kind tooLarge (over the cap, declared or counted), timedOut
// (a time limit ran out while it came in), tooSlow (the request's body ceiling passed) or
// brokeOff (the connection failed); for the last two the words are the client's, without a
// final full stop. Blocks the calling thread.
Result<std::string> read_answer_text(HttpResponse& response, std::uint64_t cap);

}  // namespace mk
