#include "fakes/http_fake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include <httplib.h>

namespace mk::test {

std::optional<std::string> SeenRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

struct HttpFake::Impl {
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
    return !stopping_cv.wait_for(lock, d, [&] { return stopping; });
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    SeenRequest s;
    s.method = req.method;
    s.path = req.target.empty() ? req.path : req.target;
    s.body = req.body;
    for (const auto& [name, file] : req.files) s.parts.push_back({file.name, file.filename, file.content_type, file.content});
    s.at = std::chrono::steady_clock::now();
    for (const auto& [k, v] : req.headers) {
      std::string lower = k;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      s.headers.emplace(lower, v);
    }
    FakeAnswer answer;
    std::function<FakeAnswer(const SeenRequest&)> handler;
    {
      std::lock_guard lock(mutex);
      seen.push_back(s);
      if (auto it = handlers.find(req.path); it != handlers.end()) {
        handler = it->second;
      } else if (!queue.empty()) {
        answer = std::move(queue.front());
        queue.pop_front();
      } else {
        answer = fallback;
      }
    }
    if (handler) answer = handler(s);
    if (answer.delay.count() > 0 && !pause(answer.delay)) return;

    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.set_header(k, v);
    if (answer.stall_body) {
      std::size_t length = answer.body.empty() ? 1000 : answer.body.size();
      res.set_content_provider(length, answer.content_type, [this](std::size_t, std::size_t, httplib::DataSink&) {
        std::unique_lock lock(mutex);
        stopping_cv.wait(lock, [&] { return stopping; });
        return false;
      });
      return;
    }
    if (answer.stall_after) {
      auto body = std::make_shared<std::string>(std::move(answer.body));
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
  if (!impl_->server.is_valid()) throw std::runtime_error("the HTTP fake could not load its TLS certificate");
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->serve(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Delete(".*", handler);
  impl_->server.Patch(".*", handler);
  impl_->server.Options(".*", handler);
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the HTTP fake could not listen on 127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  for (int i = 0; i < 500 && !impl_->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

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
  impl_->handlers[path] = std::move(handler);
}

std::vector<SeenRequest> HttpFake::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

namespace {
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
  listen_fd_ = loopback_listener(completes_connections ? 64 : 0, port_);
  if (completes_connections) return;
  // Fill the accept queue (a backlog of 0 holds one connection) so later SYNs are dropped.
  for (int i = 0; i < 2; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers_.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

SilentServer::~SilentServer() {
  for (int fd : fillers_) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string SilentServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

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
