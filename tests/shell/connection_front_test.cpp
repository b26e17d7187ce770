// The bridge's front on its own, with small limits: what it holds without a thread, for how
// long, and which requests get the few threads left to those without the token.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/bridge/connection_front.h"
#include "shell/bridge/connection_stream.h"
#include "shell/bridge/connection_threads.h"

namespace mk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough for anything that must happen, on a loaded machine.
constexpr auto kPatience = 10s;

class Socket {
 public:
  explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // What arrives within `limit`, until the server closes: "" when it closed without a word,
  // nullopt when it is still open and silent.
  std::optional<std::string> answer(std::chrono::milliseconds limit) {
    std::string got;
    const auto until = Clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) return got.empty() ? std::nullopt : std::optional(got);
      char buf[512];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return got;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Whether the server has closed the connection, looking within `limit`.
  bool closed_within(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

 private:
  int fd_;
};

std::string head(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n";
}

// A front over a listening socket, its threads reading each request (its body too) and
// answering "200 <target>", then closing; a target starting "/hold" is answered only once
// release() is called, and "/big" is answered with 64 MiB. The heads the front looked at are
// kept; its connection threads are at most `threads`.
class Front {
 public:
  explicit Front(ConnectionFront::Limits limits, std::size_t threads = 64) : threads_(threads) {
    listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ok_ = listening_ >= 0 && ::bind(listening_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(listening_, 128) == 0 && ::getsockname(listening_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    port_ = ntohs(addr.sin_port);
    front_ = std::make_unique<ConnectionFront>(
        listening_, limits,
        [this](std::string_view h) {
          std::lock_guard lock(mutex_);
          heads_.emplace_back(h);
          return h.find("X-Token: yes\r\n") != std::string_view::npos;
        },
        [this](FrontConnection& c) { return serve(c); }, threads_);
    runner_ = std::thread([this] { ran_ = front_->run(); });
  }
  ~Front() {
    release();
    front_->stop();
    runner_.join();
    threads_.shutdown();
    front_.reset();
    ::close(listening_);
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  int holding() {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  // Whether the front has looked at a whole head for `target`.
  bool looked_at(const std::string& target) {
    std::lock_guard lock(mutex_);
    for (const std::string& h : heads_)
      if (h.starts_with("GET " + target + " ")) return true;
    return false;
  }
  // Answers too big for the sockets' buffers begun so far.
  int writing() {
    std::lock_guard lock(mutex_);
    return writing_;
  }

 private:
  bool serve(FrontConnection& c) {
    ConnectionStream stream(c, 30s, 30s);
    std::string got;
    char ch;
    while (got.find("\r\n\r\n") == std::string::npos && stream.read(&ch, 1) == 1) got += ch;
    const std::string target = got.substr(got.find(' ') + 1, got.find(' ', got.find(' ') + 1) - got.find(' ') - 1);
    if (const auto at = got.find("Content-Length: "); at != std::string::npos) {
      const std::size_t length = std::stoul(got.substr(at + 16));
      std::string body;
      while (body.size() < length && stream.read(&ch, 1) == 1) body += ch;
      if (body.size() < length) return false;
    }
    if (target.starts_with("/hold")) {
      std::unique_lock lock(mutex_);
      ++holding_;
      cv_.wait(lock, [this] { return released_; });
      --holding_;
    }
    if (target == "/big") {
      {
        std::lock_guard lock(mutex_);
        ++writing_;
      }
      // Far more than the sockets' buffers hold: written only as fast as the peer reads.
      const std::string block(1 << 20, 'x');
      for (int i = 0; i < 64; ++i)
        if (stream.write(block.data(), block.size()) <= 0) break;
      return false;
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(target.size()) + "\r\n\r\n" + target;
    stream.write(answer.data(), answer.size());
    return false;
  }

  int listening_ = -1, port_ = 0;
  bool ok_ = false;
  std::atomic<bool> ran_{false};
  ConnectionThreads threads_;
  std::unique_ptr<ConnectionFront> front_;
  std::thread runner_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  int holding_ = 0, writing_ = 0;
  std::vector<std::string> heads_;
};

bool answered(Socket& s, const std::string& target, std::chrono::milliseconds limit = kPatience) {
  auto a = s.answer(limit);
  return a && a->ends_with("\r\n\r\n" + target);
}

// A head must be whole within its time from the accept, however its lines trickle; a
// connection that sends nothing goes the same way; a head that comes at once is answered.
TEST(ConnectionFront, AHeadMustBeWholeWithinItsTimeFromTheAccept) {
  ConnectionFront::Limits limits;
  limits.head_time = 400ms;
  Front front(limits);
  ASSERT_TRUE(front.ok());
  const auto t0 = Clock::now();  // before the accept, so the head's time ends after t0 + 400 ms
  Socket trickling(front.port()), idle(front.port());
  ASSERT_TRUE(trickling.ok() && idle.ok());
  ASSERT_TRUE(trickling.send("GET / HTTP/1.1\r\n"));
  bool closed = false;
  while (!closed && Clock::now() - t0 < kPatience) {
    if (!trickling.send("X-Slow: 1\r\n")) break;  // the server closed it meanwhile
    closed = trickling.closed_within(50ms);
  }
  const auto took = Clock::now() - t0;
  EXPECT_LT(took, kPatience) << "a trickling head was held for as long as its lines kept coming";
  EXPECT_GE(took, 400ms);
  EXPECT_TRUE(idle.closed_within(kPatience));
  Socket prompt(front.port());
  ASSERT_TRUE(prompt.send(head("/now")));
  EXPECT_TRUE(answered(prompt, "/now"));
}

// Past the most connections it holds, the front gives up the oldest, not the newest: a call
// coming after a crowd of idle connections is answered.
TEST(ConnectionFront, PastItsMostTheOldestWaitingIsGivenUp) {
  ConnectionFront::Limits limits;
  limits.most_waiting = 8;
  limits.head_time = 60s;  // only the count gives connections up here
  Front front(limits);
  ASSERT_TRUE(front.ok());
  std::vector<std::unique_ptr<Socket>> crowd;
  for (int i = 0; i < 20; ++i) {
    crowd.push_back(std::make_unique<Socket>(front.port()));
    ASSERT_TRUE(crowd.back()->ok());
    // Each accepted before the next, so which is oldest is plain.
    std::this_thread::sleep_for(20ms);
  }
  Socket call(front.port());
  ASSERT_TRUE(call.send(head("/call", "X-Token: yes\r\n")));
  EXPECT_TRUE(answered(call, "/call"));
  EXPECT_TRUE(crowd.front()->closed_within(kPatience)) << "the oldest connection is still held";
  EXPECT_FALSE(crowd.back()->closed_within(0ms)) << "the newest connection was given up";
}

// Nothing of the page's sends a body without the token: when the front is full, such a request
// queued for its thread goes before a head still arriving, which may be the page's call.
TEST(ConnectionFront, WhenFullABodyWithoutTheTokenGoesFirst) {
  ConnectionFront::Limits limits;
  limits.most_waiting = 6;
  limits.most_bodies_without_token = 1;
  limits.head_time = 60s;  // only the count gives connections up here
  Front front(limits);
  ASSERT_TRUE(front.ok());
  const std::string body = head("/hold", "Content-Length: 5\r\n") + "hello";
  Socket serving(front.port());
  ASSERT_TRUE(serving.send(body));
  for (auto until = Clock::now() + kPatience; front.holding() < 1 && Clock::now() < until;) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(front.holding(), 1);
  Socket call(front.port());  // its head comes later
  ASSERT_TRUE(call.ok());
  std::this_thread::sleep_for(50ms);
  std::vector<std::unique_ptr<Socket>> bodies;
  for (int i = 0; i < 6; ++i) {
    bodies.push_back(std::make_unique<Socket>(front.port()));
    ASSERT_TRUE(bodies.back()->send(body));
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(call.send(head("/call", "X-Token: yes\r\n")));
  EXPECT_TRUE(answered(call, "/call")) << "the call's connection was given up for a body";
  EXPECT_TRUE(bodies.front()->closed_within(kPatience)) << "the oldest queued body is still held";
}

// A request without the token has its thread for a time of its own, whether the peer trickles
// its body or doesn't read the answer: only the page's small files and refusals go out without it.
TEST(ConnectionFront, RequestsWithoutTheTokenHaveTheirThreadForALimitedTime) {
  ConnectionFront::Limits limits;
  limits.most_without_token = 1;
  limits.time_without_token = 500ms;
  Front front(limits);
  ASSERT_TRUE(front.ok());
  {
    Socket unread(front.port()), next(front.port());
    ASSERT_TRUE(unread.send(head("/big")));  // and never read
    for (auto until = Clock::now() + kPatience; front.writing() < 1 && Clock::now() < until;) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(next.send(head("/next")));
    EXPECT_TRUE(answered(next, "/next", 20s)) << "an unread answer held the only thread";
  }
  Socket trickled(front.port()), after(front.port());
  ASSERT_TRUE(trickled.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n"));
  std::jthread trickle([&](std::stop_token stop) {
    while (!stop.stop_requested() && trickled.send("a")) std::this_thread::sleep_for(100ms);
  });
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(after.send(head("/after")));
  EXPECT_TRUE(answered(after, "/after", 20s)) << "a trickled body held the only thread";
}

// Without the token a request waits for one of its few threads, and one announcing a body for
// fewer still; requests with the token never wait for them. The connection threads are one
// more than those few: a fourth request without the token given a thread would take the one
// the token's call needs, and the call would wait.
TEST(ConnectionFront, RequestsWithoutTheTokenShareAFewThreadsAndBodiesFewer) {
  ConnectionFront::Limits limits;
  limits.most_without_token = 3;
  limits.most_bodies_without_token = 1;
  Front front(limits, limits.most_without_token + 1);
  ASSERT_TRUE(front.ok());
  const std::string body = "Content-Length: 5\r\n";
  // One body takes its lane whole: a second waits for it, a plain request doesn't.
  Socket body1(front.port()), body2(front.port()), plain1(front.port());
  ASSERT_TRUE(body1.send(head("/hold-body1", body) + "hello"));
  for (auto until = Clock::now() + kPatience; front.holding() < 1 && Clock::now() < until;) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(front.holding(), 1);
  ASSERT_TRUE(body2.send(head("/hold-body2", body) + "hello"));
  ASSERT_TRUE(plain1.send(head("/hold-plain1")));
  for (auto until = Clock::now() + kPatience; front.holding() < 2 && Clock::now() < until;) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(front.holding(), 2) << "the plain request waited behind a body";
  // The third thread without the token; a fourth request waits.
  Socket plain2(front.port()), plain3(front.port());
  ASSERT_TRUE(plain2.send(head("/hold-plain2")));
  for (auto until = Clock::now() + kPatience; front.holding() < 3 && Clock::now() < until;) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(front.holding(), 3);
  ASSERT_TRUE(plain3.send(head("/hold-plain3")));
  // Handed on (to a thread or to the queue) before the call's head comes.
  for (auto until = Clock::now() + kPatience; !front.looked_at("/hold-plain3") && Clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(front.looked_at("/hold-plain3"));
  // The token's requests pass them all.
  Socket call(front.port());
  ASSERT_TRUE(call.send(head("/call", "X-Token: yes\r\n")));
  EXPECT_TRUE(answered(call, "/call")) << "a request without the token had a fourth thread";
  EXPECT_EQ(front.holding(), 3) << "a request without the token had a fourth thread, or the second body a lane";
  EXPECT_FALSE(plain3.answer(0ms));
  front.release();
  for (Socket* s : {&body1, &body2, &plain1, &plain2, &plain3}) EXPECT_TRUE(s->answer(kPatience));
}

}  // namespace
}  // namespace mk
