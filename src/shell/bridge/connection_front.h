#pragma once
// The bridge's front: it accepts every connection and holds it, with no thread, until one
// request's head has arrived whole, then hands it to a connection thread; between requests a
// kept connection comes back here. A local process that opens hundreds of connections and
// trickles a header line now and then (or sends nothing) therefore holds no thread: each head
// must arrive whole within a few seconds, and only so many connections wait at once, the
// oldest given up first. Requests that don't show the token (the page's own files, or anyone
// else's) are served by a few threads at most, so the page's calls and event streams, which
// carry it, always find one; of those few, fewer still read a body, which nothing of the page's
// sends without the token, so bodies trickled a byte at a time don't keep the page's files from
// loading.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "shell/bridge/connection_threads.h"

namespace mk {

// One accepted connection between its requests: the socket, and what was read past the last
// request (the start of the next).
struct FrontConnection {
  explicit FrontConnection(int socket) : fd(socket) {}
  FrontConnection(const FrontConnection&) = delete;
  FrontConnection& operator=(const FrontConnection&) = delete;
  ~FrontConnection();
  int fd;
  std::string ahead;
  // When the request being served must be done, its reading and its answer; a peer still
  // sending or taking then is given up.
  std::chrono::steady_clock::time_point done_by = std::chrono::steady_clock::time_point::max();
};

class ConnectionFront {
 public:
  struct Limits {
    // A request's whole head, from the connection's accept, or from its first byte on a kept one.
    std::chrono::milliseconds head_time{std::chrono::seconds(5)};
    // A kept connection with no next request is closed after this.
    std::chrono::milliseconds idle_time{std::chrono::seconds(5)};
    // Connections held here at once, whether their head is still coming or waits for a thread;
    // past it a queued body without the token is given up first, then the oldest.
    std::size_t most_waiting = 512;
    // Threads serving requests that don't show the token, at once.
    std::size_t most_without_token = 16;
    // Of those, threads reading a body, at once.
    std::size_t most_bodies_without_token = 4;
    // How long a request without the token has its thread, its reading and its answer together:
    // what goes out without the token is the page's own files and refusals, all small.
    std::chrono::milliseconds time_without_token{std::chrono::seconds(10)};
  };
  // Answers one request whose head lies whole in the connection; true when the connection
  // stays open for the next. Runs on a connection thread.
  using Serve = std::function<bool(FrontConnection&)>;
  using ShowsToken = std::function<bool(std::string_view head)>;

  // `listening` is a bound, listening socket; it stays the caller's to close.
  ConnectionFront(int listening, Limits limits, ShowsToken shows_token, Serve serve, ConnectionThreads& threads);
  // The connection threads must have been shut down first.
  ~ConnectionFront();

  // Accepts and holds connections until stop(). Fails only when the front can't be set up.
  bool run();
  // Ends run() soon; also when called before it. Requests still being read end too, so no
  // peer sending its request slowly holds the program open. Any thread.
  void stop();

 private:
  struct Waiting {
    std::unique_ptr<FrontConnection> connection;
    std::chrono::steady_clock::time_point deadline;
    bool idle;  // a kept connection that hasn't sent a byte of its next request
    std::uint64_t order;
  };
  // What the head showed: the token, and whether a body follows it.
  struct Kind {
    bool with_token, with_body;
  };
  struct Returned {
    std::unique_ptr<FrontConnection> connection;
    bool keep;
    Kind kind;
  };
  void accept_all(std::chrono::steady_clock::time_point now);
  void hold(std::unique_ptr<FrontConnection> connection, std::chrono::steady_clock::time_point deadline, bool idle);
  // Looks at what `fd` has sent so far and hands it on when its head is whole.
  void examine(int fd, std::chrono::steady_clock::time_point now);
  void dispatch(std::unique_ptr<FrontConnection> connection, Kind kind);
  // Hands on the queued heads without the token that may have a thread now, those without a
  // body first.
  void dispatch_queued();
  // Connections held here: waiting for their head or queued for a thread.
  std::size_t held() const { return waiting_.size() + queued_.size() + queued_bodies_.size(); }
  void take_returned(std::chrono::steady_clock::time_point now);
  void drop(int fd);
  void drop_oldest();
  void close_late(std::chrono::steady_clock::time_point now);
  int wait_ms(std::chrono::steady_clock::time_point now) const;

  const int listening_;
  const Limits limits_;
  ShowsToken shows_token_;
  Serve serve_;
  ConnectionThreads& threads_;
  int epoll_ = -1, wake_ = -1;
  std::map<int, Waiting> waiting_;  // by socket
  // Whole heads without the token, waiting for one of their few threads, oldest first: those
  // without a body and those with one.
  std::deque<std::unique_ptr<FrontConnection>> queued_, queued_bodies_;
  std::size_t serving_without_token_ = 0, serving_bodies_without_token_ = 0;
  std::uint64_t next_order_ = 0;
  std::chrono::steady_clock::time_point accept_paused_until_{};

  std::mutex mutex_;  // guards what the connection threads and stop() hand in
  std::deque<Returned> returned_;
  std::set<int> serving_;  // the sockets of the connections on threads
  bool stopping_ = false;
};

}  // namespace mk
