// libFuzzer entry for a server's whole answer as the HTTP client reads it: any bytes sent back
// by a loopback server for one request, status line, headers and body. Read once as the
// services' answers are (the head, the named headers, the body under a cap), once as
// EarthRanger's and once as a phone's /v1/info. A crash, a body over its cap, or a hang past
// the request's limit (libFuzzer's -timeout) is a fault.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/http_client.h"
#include "conservation/platform_client.h"
#include "phone/phone_client.h"

namespace mk {
namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

// Answers every connection with the bytes of the current input, then closes it.
class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    require(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    std::thread([this] { serve(); }).detach();
  }
  std::uint16_t port() const { return port_; }
  void set_answer(std::string_view bytes) {
    std::lock_guard lock(m_);
    answer_.assign(bytes);
  }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t got = ::recv(c, buf, sizeof buf, 0);
        if (got <= 0) break;
        request.append(buf, static_cast<std::size_t>(got));
      }
      std::string answer;
      {
        std::lock_guard lock(m_);
        answer = answer_;
      }
      for (std::size_t at = 0; at < answer.size();) {
        const ssize_t sent = ::send(c, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
        if (sent <= 0) break;
        at += static_cast<std::size_t>(sent);
      }
      // Closed at once: a client that keeps its end open must not hold up the next request.
      ::shutdown(c, SHUT_WR);
      ::close(c);
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex m_;
  std::string answer_;
};

}  // namespace

int fuzz_http_answer(const std::uint8_t* data, std::size_t size) {
  static LoopbackServer server;
  static const HttpClient client = [] {
    HttpClientSettings limits;
    limits.connect_limit = std::chrono::seconds(2);
    limits.total_limit = std::chrono::seconds(2);
    limits.never_proxy = true;
    limits.no_redirects = true;
    return *shared_http_client(limits);
  }();
  server.set_answer(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

  if (auto answer = send_once_detailed(client, HttpRequest::get(base + "/v1/events"))) {
    (void)answer->status();
    (void)answer->header("retry-after");
    (void)answer->header("content-type");
    for (const auto& [name, value] : answer->headers()) require(name.size() + value.size() <= size);
    (void)answer->effective_url();
    constexpr std::uint64_t kCap = 4096;
    if (auto body = read_response_capped(*answer, kCap, std::chrono::seconds(2))) require(body->size() <= kCap);
  }
  if (auto answer = send_once_detailed(client, HttpRequest::get(base + "/api/v1.0/activity/events/eventtypes")))
    (void)earthranger_answer_check(*answer, "the event types");
  if (auto phone = phone_http_client()) (void)probe_phone(*phone, "127.0.0.1", server.port());
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_http_answer(data, size); }
#endif
