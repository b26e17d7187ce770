#pragma once
// The state of one client and of one transfer on libcurl, shared by the files of the HTTP
// client (http_request, http_transfer, http_send, http_reads); nothing else includes it.
#include <curl/curl.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/http_client.h"

namespace mk {

namespace http_detail {
// libcurl's one-time set-up; safe to call from any thread, any number of times.
void global_init();
// The host of `url`, without the brackets of an IPv6 literal; "" when it has none.
std::string url_host(const std::string& url);
}  // namespace http_detail

struct HttpClientState {
  HttpClientSettings settings;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~HttpClientState() {
    if (share) curl_share_cleanup(share);
  }
};

struct HttpResponse::Impl {
  std::shared_ptr<HttpClientState> client;
  HttpRequest request;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  bool follow = false;
  long block_status = 0;
  std::vector<std::pair<std::string, std::string>> block_headers;
  std::vector<std::pair<std::string, std::string>> headers;
  long status = 0;
  bool headers_done = false;

  std::string pending;  // body bytes received and not yet handed out
  const std::function<Status(std::string_view)>* sink = nullptr;
  std::optional<Failure> sink_error;
  std::optional<std::uint64_t> cap;
  std::uint64_t body_seen = 0;
  bool over_cap = false;

  bool done = false;
  CURLcode result = CURLE_OK;

  // The whole request's limit set from its body's size (HttpClientSettings::body_min_rate),
  // when one applies, and when the transfer started.
  std::optional<std::chrono::milliseconds> body_ceiling;
  std::uint64_t body_size = 0;
  std::chrono::steady_clock::time_point started;

  HttpSendOptions options;                  // of send_once_detailed; empty otherwise
  std::optional<std::string> peer_refusal;  // check_peer's sentence, when it refused

  explicit Impl(HttpRequest r) : request(std::move(r)) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (header_list) curl_slist_free_all(header_list);
  }

  // The client's own words for how the transfer failed, secrets blanked out; the ceiling's
  // sentence when that ended it.
  std::string error_text() const;
  // Whether the body's ceiling ended the transfer.
  bool past_ceiling() const;
  // "it went on past the … seconds allowed for sending … bytes (…)".
  std::string ceiling_text() const;

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user);
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user);
  static std::size_t on_read(char* buffer, std::size_t size, std::size_t n, void* user);
  static int on_prereq(void* user, char* primary_ip, char*, int, int);

  // Runs the transfer until `enough()`, its end or `deadline`.
  template <class Pred>
  void drive_until(Pred enough, std::chrono::steady_clock::time_point deadline) {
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
      if (done || enough()) break;
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(wait, 1000)), nullptr);
    }
  }

  // Runs the transfer until `enough()` or its end.
  template <class Pred>
  void drive(Pred enough) {
    drive_until(enough, std::chrono::steady_clock::time_point::max());
  }

  // Sets the transfer up from the request, the client's settings and `options`, and adds it
  // to its own multi handle; nothing is sent before it is driven.
  Status start();
};

// Why a transfer that was driven got no (whole) answer, in parts. `head_wait_over`: the wait
// for the head ran out before the transfer ended.
HttpSendFailure failure_of(HttpResponse::Impl& impl, bool head_wait_over);

}  // namespace mk
