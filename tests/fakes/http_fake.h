#pragma once
// Loopback HTTP services for tests: a scripted server on cpp-httplib that answers what the
// test tells it (statuses, headers, bodies, delays, bodies that stall), and raw listeners
// that never answer. Nothing here leaves 127.0.0.1.
//
//   HttpFake fake;
//   fake.push({.status = 503});
//   fake.push({.status = 200, .body = R"({"ok":true})"});
//   ::setenv("MAVIKORD_URL_NOMINATIM", fake.url().c_str(), 1);
//   ... the code under test ...
//   EXPECT_EQ(fake.requests().size(), 2u);
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mk::test {

struct FakeAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Waited before the status line is sent (a slow server).
  std::chrono::milliseconds delay{0};
  // Sends the status line and headers (Content-Length of `body`) and then no body at all,
  // until the fake is destroyed: a server that stalls mid-answer.
  bool stall_body = false;
  // Sends this many bytes of `body` (Content-Length still that of the whole body), then
  // stalls until the fake is destroyed, or with `cut_off` drops the connection.
  std::optional<std::size_t> stall_after;
  bool cut_off = false;
};

// One part of a multipart/form-data request, as the server parsed it.
struct SeenPart {
  std::string name, filename, content_type, content;
};

struct SeenRequest {
  std::string method;
  std::string path;   // with the query
  std::string body;   // empty for multipart/form-data: see parts
  std::vector<SeenPart> parts;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::chrono::steady_clock::time_point at;

  // The first value of header `name` (lower case), or none.
  std::optional<std::string> header(const std::string& name) const;
};

// A certificate and its private key (PEM files) for a fake that speaks https.
struct FakeTls {
  std::string cert_file;
  std::string key_file;
};

class HttpFake {
 public:
  HttpFake();  // listening on 127.0.0.1 at a free port, serving at once
  // The same over TLS with the given certificate; url() then begins with "https://".
  explicit HttpFake(const FakeTls& tls);
  ~HttpFake();
  HttpFake(const HttpFake&) = delete;
  HttpFake& operator=(const HttpFake&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;

  // Queues answers given in order to requests of any path not claimed by on().
  void push(FakeAnswer answer);
  // The answer once the queue is empty (404 "no scripted answer" unless set).
  void fallback(FakeAnswer answer);
  // Claims a path (without query) for a handler; it sees each request and picks the answer.
  void on(const std::string& path, std::function<FakeAnswer(const SeenRequest&)> handler);

  // Every request so far, in arrival order.
  std::vector<SeenRequest> requests() const;

 private:
  struct Impl;
  void start();
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
};

// A listener on 127.0.0.1 that never answers. With `completes_connections`, the system
// completes each connection (the client can send its request, then waits for ever for an
// answer); without it, the accept queue is kept full so new connections never complete
// (the client's connect waits until its own limit).
class SilentServer {
 public:
  explicit SilentServer(bool completes_connections = true);
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }
  std::string url() const;

 private:
  int listen_fd_ = -1;
  std::vector<int> fillers_;
  int port_ = 0;
};

// One connection of a ScriptedServer, plain or TLS: what a handler reads and writes by hand
// (a server that trickles its answer, resets the connection, answers before reading a body).
class RawConnection {
 public:
  virtual ~RawConnection() = default;
  // Bytes up to and including the blank line that ends a request head (the body's first bytes
  // that came with it are kept for read()); "" when the connection ended first.
  virtual std::string read_head() = 0;
  // At most `n` bytes of what follows; "" at the end of the connection.
  virtual std::string read(std::size_t n) = 0;
  virtual bool write(const std::string& bytes) = 0;
  // Ends the connection with a reset (SO_LINGER 0) instead of an orderly close.
  virtual void reset() = 0;
};

// A listener on 127.0.0.1 that hands each connection, on a thread of its own, to `handler` with
// its number (0 for the first), then closes it. With `tls`, each connection speaks TLS first.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<void(RawConnection&, int number)> handler,
                          std::optional<FakeTls> tls = std::nullopt);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  int port() const { return port_; }
  // "http://127.0.0.1:<port>", or "https://…" with TLS.
  std::string url() const;
  int connections() const { return connections_.load(); }

 private:
  struct Tls;
  std::function<void(RawConnection&, int)> handler_;
  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex serving_mutex_;
  std::vector<std::thread> serving_;
};

// A loopback port that was free a moment ago and has no listener: a connection there is refused.
int closed_loopback_port();

}  // namespace mk::test
