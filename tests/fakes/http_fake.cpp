/*
 * Runs loopback servers inside the test process, from scripted HTTP down to bare sockets. HttpFake
 * lets httplib parse each request on a worker thread, records it, and takes the answer from a path
 * handler, then the queue, then the fallback; one mutex guards that state, and a stopping flag
 * wakes stalled answers so that destruction can join. SilentServer accepts nothing and leaves the
 * kernel to complete or drop connections. ScriptedServer accepts on one thread and gives each
 * connection its own, where plain and TLS traffic share the same buffering code.
 */
#include "fakes/http_fake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include <httplib.h>
#include <openssl/ssl.h>

namespace mk::test {

// The match is exact against the lower-cased names serve() stores, so a name with capitals finds
// nothing.
std::optional<std::string> SeenRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// The mutex guards stopping, queue, fallback, handlers and seen, which the test's thread and
// httplib's workers both touch.
struct HttpFake::Impl {
  // Declared before the reference below, which is bound to *owned during construction; swapping
  // the two would bind it to an unset pointer.
  std::unique_ptr<httplib::Server> owned;
  httplib::Server& server;
  explicit Impl(std::unique_ptr<httplib::Server> s) : owned(std::move(s)), server(*owned) {}
  std::thread thread;
  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::deque<FakeAnswer> queue;
  FakeAnswer fallback{.status = 404, .body = "no scripted answer", .content_type = "text/plain"};
  std::map<std::string, std::function<FakeAnswer(const SeenRequest&)>> handlers;
  std::vector<SeenRequest> seen;

  // Waits `d`, or less when the fake is going away; false when it is.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value, so a full wait gives true here and a stop gives
    // false; a spurious wakeup just resumes the wait.
    return !stopping_cv.wait_for(lock, d, [&] { return stopping; });
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    SeenRequest s;
    s.method = req.method;
    // The target keeps the query string, while handlers are looked up further down by req.path,
    // which lacks it.
    s.path = req.target.empty() ? req.path : req.target;
    s.body = req.body;
    for (const auto& [name, file] : req.files) s.parts.push_back({file.name, file.filename, file.content_type, file.content});
    s.at = std::chrono::steady_clock::now();
    for (const auto& [k, v] : req.headers) {
      std::string lower = k;
      // The cast to unsigned char is needed because tolower is undefined for negative char values.
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      s.headers.emplace(lower, v);
    }
    FakeAnswer answer;
    std::function<FakeAnswer(const SeenRequest&)> handler;
    {
      std::lock_guard lock(mutex);
      // Recorded before the answer is chosen, so a handler that calls requests() already finds its
      // own request there.
      seen.push_back(s);
      if (auto it = handlers.find(req.path); it != handlers.end()) {
        // Copied so that it can run after the lock is released; a claimed path leaves the queue
        // untouched.
        handler = it->second;
      } else if (!queue.empty()) {
        answer = std::move(queue.front());
        queue.pop_front();
      } else {
        answer = fallback;
      }
    }
    // Runs without the mutex, so a handler may itself call push(), on() or requests() without
    // deadlock.
    if (handler) answer = handler(s);
    if (answer.delay.count() > 0 && !pause(answer.delay)) return;

    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.set_header(k, v);
    if (answer.stall_body) {
      // An empty body still announces 1000 bytes, since a length of 0 would make the answer
      // complete and leave nothing to stall on.
      std::size_t length = answer.body.empty() ? 1000 : answer.body.size();
      res.set_content_provider(length, answer.content_type, [this](std::size_t, std::size_t, httplib::DataSink&) {
        std::unique_lock lock(mutex);
        stopping_cv.wait(lock, [&] { return stopping; });
        // Returning false tells httplib to give up on the body and drop the connection.
        return false;
      });
      return;
    }
    if (answer.stall_after) {
      // The provider runs after serve() has returned, so it shares ownership of the body instead
      // of pointing into the local answer.
      auto body = std::make_shared<std::string>(std::move(answer.body));
      // Capped at the body's size. With a 10-byte body and stall_after 4, the first call writes
      // min(10, 4 - 0) = 4 bytes, and the next arrives with offset 4 and stalls or cuts.
      const std::size_t upto = std::min(*answer.stall_after, body->size());
      const bool cut = answer.cut_off;
      res.set_content_provider(body->size(), answer.content_type,
                               [this, body, upto, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 if (offset < upto) {
                                   sink.write(body->data() + offset, std::min(length, upto - offset));
                                   return true;
                                 }
                                 if (cut) return false;
                                 std::unique_lock lock(mutex);
                                 stopping_cv.wait(lock, [&] { return stopping; });
                                 return false;
                               });
      return;
    }
    res.set_content(answer.body, answer.content_type);
  }
};

HttpFake::HttpFake() : impl_(std::make_unique<Impl>(std::make_unique<httplib::Server>())) { start(); }

HttpFake::HttpFake(const FakeTls& tls)
    : impl_(std::make_unique<Impl>(
          std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str()))),
      tls_(true) {
  start();
}

void HttpFake::start() {
  // Checked first because an SSLServer reports an unusable certificate or key only through
  // is_valid().
  if (!impl_->server.is_valid()) throw std::runtime_error("the HTTP fake could not load its TLS certificate");
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->serve(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Delete(".*", handler);
  impl_->server.Patch(".*", handler);
  impl_->server.Options(".*", handler);
  // Binding happens on the caller's thread, before the listening thread exists, so port_ is final
  // and readable without a lock.
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the HTTP fake could not listen on 127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // Gives the listening thread up to about a second, 500 tries of 2 ms, to enter its accept loop.
  for (int i = 0; i < 500 && !impl_->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The flag is set under the mutex and announced before the join, because workers stuck in a delay
// or a stalled body must return before the listening thread can finish.
HttpFake::~HttpFake() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string HttpFake::url() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

void HttpFake::push(FakeAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->queue.push_back(std::move(answer));
}

void HttpFake::fallback(FakeAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(answer);
}

void HttpFake::on(const std::string& path, std::function<FakeAnswer(const SeenRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  // A second call for the same path replaces the earlier handler.
  impl_->handlers[path] = std::move(handler);
}

std::vector<SeenRequest> HttpFake::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Copied under the lock, so the caller's list stays fixed while further requests arrive.
  return impl_->seen;
}

namespace {
// Binds to port 0 so the system picks a free port, then reads it back through getsockname. The
// caller owns the returned descriptor and has to close it.
int loopback_listener(int backlog, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("the silent server could not listen on 127.0.0.1");
  port = ntohs(addr.sin_port);
  return fd;
}
}  // namespace

SilentServer::SilentServer(bool completes_connections) {
  // A connection is completed by the kernel as long as the accept queue has room, so no accept
  // call is needed with a backlog of 64.
  listen_fd_ = loopback_listener(completes_connections ? 64 : 0, port_);
  if (completes_connections) return;
  // Fill the accept queue (a backlog of 0 holds one connection) so later SYNs are dropped.
  for (int i = 0; i < 2; ++i) {
    // Non-blocking, so connect returns at once even when the queue is already full and the
    // handshake cannot finish.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Kept open until destruction, since these connections are what occupies the queue.
    fillers_.push_back(fd);
  }
  // Leaves the kernel time to settle the fillers before a test connects.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

SilentServer::~SilentServer() {
  for (int fd : fillers_) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string SilentServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

namespace {

// Holds the logic common to plain and TLS connections; only receive() and send_bytes() touch the
// transport and are overridden. The descriptor is borrowed: the serving thread closes it.
struct PlainConnection : RawConnection {
  int fd;
  std::string held;
  explicit PlainConnection(int f) : fd(f) {}
  // End of stream, an error and the receive timeout all come back as an empty string.
  virtual std::string receive(std::size_t n) {
    std::string buf(n, '\0');
    ssize_t got = ::recv(fd, buf.data(), n, 0);
    return got > 0 ? buf.substr(0, static_cast<std::size_t>(got)) : std::string();
  }
  std::string read_head() override {
    // Searches everything held so far, because the blank line may be split across two receives.
    while (held.find("\r\n\r\n") == std::string::npos) {
      std::string more = receive(16384);
      if (more.empty()) return {};
      held += more;
    }
    // For "GET / HTTP/1.1\r\n\r\nabc" the blank line is found at 14, so end is 18 and "abc" stays
    // held for read().
    std::size_t end = held.find("\r\n\r\n") + 4;
    std::string head = held.substr(0, end);
    held.erase(0, end);
    return head;
  }
  std::string read(std::size_t n) override {
    // Held bytes are returned alone, even when fewer than n, so read() does not block while it has
    // something to give.
    if (!held.empty()) {
      std::string out = held.substr(0, n);
      held.erase(0, out.size());
      return out;
    }
    return receive(n);
  }
  bool write(const std::string& bytes) override {
    // A send may take only part of the data, so the loop continues from the first unsent byte.
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t n = send_bytes(bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
  // would kill the test process.
  virtual ssize_t send_bytes(const char* data, std::size_t n) { return ::send(fd, data, n, MSG_NOSIGNAL); }
  void reset() override {
    // Only sets the option; it takes effect when the serving thread closes the descriptor after
    // the handler returns.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
};

// Replaces just the two transport calls, so head splitting and partial writes work on decrypted
// bytes. The SSL object is borrowed from the serving thread.
struct TlsConnection : PlainConnection {
  SSL* ssl;
  TlsConnection(int f, SSL* s) : PlainConnection(f), ssl(s) {}
  std::string receive(std::size_t n) override {
    std::string buf(n, '\0');
    int got = SSL_read(ssl, buf.data(), static_cast<int>(n));
    return got > 0 ? buf.substr(0, static_cast<std::size_t>(got)) : std::string();
  }
  ssize_t send_bytes(const char* data, std::size_t n) override { return SSL_write(ssl, data, static_cast<int>(n)); }
};

}  // namespace

// Owns the context each connection's SSL is made from, and releases it even when the
// ScriptedServer constructor throws.
struct ScriptedServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

ScriptedServer::ScriptedServer(std::function<void(RawConnection&, int)> handler, std::optional<FakeTls> tls)
    : handler_(std::move(handler)) {
  if (tls) {
    tls_ = std::make_unique<Tls>();
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    if (!tls_->ctx || SSL_CTX_use_certificate_chain_file(tls_->ctx, tls->cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_->ctx, tls->key_file.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("the scripted server could not load its certificate");
  }
  listen_fd_ = loopback_listener(16, port_);
  thread_ = std::thread([this] {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // Tested before anything else, so the destructor's own wake-up connection is neither counted
      // nor handed to the handler.
      if (stopping_.load()) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) continue;
      const int number = connections_.fetch_add(1);
      // A handler that waits on a dead client never holds the test for long.
      timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      // Each connection on a thread of its own: a client may open a new one while an older
      // one waits for its next request.
      std::lock_guard lock(serving_mutex_);
      // fd and number are captured by value because the accept loop moves on to the next
      // connection while this thread runs.
      serving_.emplace_back([this, fd, number] {
        if (tls_) {
          SSL* ssl = SSL_new(tls_->ctx);
          SSL_set_fd(ssl, fd);
          // A failed handshake skips the handler, yet its number is used up and connections()
          // includes it.
          if (SSL_accept(ssl) == 1) {
            TlsConnection c(fd, ssl);
            handler_(c, number);
          }
          SSL_free(ssl);
        } else {
          PlainConnection c(fd);
          handler_(c, number);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
      });
    }
  });
}

// Sets the flag before waking the accept, and joins the accept thread before closing its
// descriptor and walking serving_, so no thread can be added during the final joins. Those joins
// wait for running handlers to return.
ScriptedServer::~ScriptedServer() {
  stopping_.store(true);
  // Wakes the accept with a connection of our own, then lets the thread see it is over.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (thread_.joinable()) thread_.join();
  ::close(fd);
  ::close(listen_fd_);
  std::lock_guard lock(serving_mutex_);
  for (auto& t : serving_) t.join();
}

std::string ScriptedServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Bound but never put into listening state, then closed; the port is not reserved afterwards.
int closed_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace mk::test
