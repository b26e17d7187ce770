/*
 * A single epoll loop holds connections while their request heads arrive, so a slow or silent peer
 * takes up no connection thread. A connection goes from accept_all to hold, and examine passes it
 * to dispatch once its head is complete. A thread then runs serve_ and puts the connection into
 * returned_, from which take_returned either holds it again or lets it close. The waiting map, the
 * queues and the counters belong to the loop's thread; serving_, returned_ and stopping_ are
 * shared under mutex_. The wake_ eventfd interrupts epoll_wait when a thread finishes or stop is
 * called.
 */
#include "shell/bridge/connection_front.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shell/bridge/request_head.h"

namespace mk {

namespace {

using Clock = std::chrono::steady_clock;

void close_socket(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace

// Owns the descriptor, so dropping the unique_ptr anywhere in the loop closes the connection.
FrontConnection::~FrontConnection() {
  if (fd >= 0) close_socket(fd);
}

ConnectionFront::ConnectionFront(int listening, Limits limits, ShowsToken shows_token, Serve serve,
                                 ConnectionThreads& threads)
    : listening_(listening),
      limits_(limits),
      shows_token_(std::move(shows_token)),
      serve_(std::move(serve)),
      threads_(threads),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// Jobs given to threads_ capture this object and write to wake_, so they must have ended before it
// is destroyed. The listening socket is not closed here.
ConnectionFront::~ConnectionFront() {
  if (epoll_ >= 0) ::close(epoll_);
  if (wake_ >= 0) ::close(wake_);
}

void ConnectionFront::stop() {
  {
    // dispatch inserts into serving_ and checks stopping_ under this same lock, so a connection is
    // either shut down for reading here or sees the flag there.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Answers still go out; only reading ends.
    for (int fd : serving_) ::shutdown(fd, SHUT_RD);
  }
  const std::uint64_t one = 1;
  if (wake_ >= 0 && ::write(wake_, &one, sizeof one) < 0) {
    // The counter is already set: the loop wakes anyway.
  }
}

// Answers false if setup or epoll_wait fails, true after stop. A stop that came before run is
// still heard, because the flag is checked before the first wait.
bool ConnectionFront::run() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0 || wake_ < 0) return false;
  // Accepted until none is left, without blocking on the last.
  if (::fcntl(listening_, F_SETFL, ::fcntl(listening_, F_GETFL) | O_NONBLOCK) != 0) return false;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0) return false;
  ev.data.fd = listening_;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, listening_, &ev) != 0) return false;
  bool listening_watched = true;
  epoll_event events[64];
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    const int n = ::epoll_wait(epoll_, events, 64, wait_ms(Clock::now()));
    if (n < 0 && errno != EINTR) return false;
    const auto now = Clock::now();
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_) {
        // One read resets the counter and the next fails with EAGAIN, ending the loop. Left
        // undrained, the level-triggered wake_ would end every wait at once.
        std::uint64_t count;
        while (::read(wake_, &count, sizeof count) > 0) {
        }
      } else if (fd == listening_) {
        accept_all(now);
      } else {
        examine(fd, now);
      }
    }
    take_returned(now);
    close_late(now);
    // Out of descriptors: the listening socket rests a moment instead of waking the loop at once.
    const bool accept_now = now >= accept_paused_until_;
    if (accept_now != listening_watched) {
      ev.events = EPOLLIN;
      ev.data.fd = listening_;
      ::epoll_ctl(epoll_, accept_now ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listening_, &ev);
      listening_watched = accept_now;
    }
  }
  // Connections being served are not in these containers; their threads may still be adding to
  // returned_, hence the lock for that one.
  waiting_.clear();
  queued_.clear();
  queued_bodies_.clear();
  std::lock_guard lock(mutex_);
  returned_.clear();
  return true;
}

void ConnectionFront::accept_all(Clock::time_point now) {
  for (;;) {
    const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Giving up one held connection frees a descriptor for the newcomer. With none held,
        // retrying would only spin, so accepting pauses for 100 ms.
        if (held() > 0) {
          drop_oldest();
          continue;
        }
        accept_paused_until_ = now + std::chrono::milliseconds(100);
      }
      return;
    }
    // An answer goes out as its headers and then its body: with Nagle's rule the body waited
    // for the browser's delayed acknowledgement of the headers, 40 ms on every request after
    // the first on a kept connection.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_unique<FrontConnection>(fd);
    if (held() >= limits_.most_waiting) drop_oldest();
    hold(std::move(connection), now + limits_.head_time, false);
  }
}

void ConnectionFront::hold(std::unique_ptr<FrontConnection> connection, Clock::time_point deadline, bool idle) {
  const int fd = connection->fd;
  epoll_event ev{};
  // Edge-triggered: a head still coming is looked at again only when more of it arrives.
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  ev.data.fd = fd;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return;  // closed with `connection`
  // A connection coming back from a thread gets a fresh order, so its age for drop_oldest counts
  // from its latest hold, not from its accept.
  waiting_.emplace(fd, Waiting{std::move(connection), deadline, idle, next_order_++});
}

void ConnectionFront::examine(int fd, Clock::time_point now) {
  auto it = waiting_.find(fd);
  // An earlier event of the same batch may already have dropped this descriptor.
  if (it == waiting_.end()) return;
  Waiting& w = it->second;
  FrontConnection& c = *w.connection;
  // Looked at, not taken: the connection thread reads the head as it reads any request.
  std::string seen = c.ahead;
  // Room for one byte past the limit, so an overlong head can show itself. With 100 bytes read
  // ahead it is kMostRequestHead - 99. It never falls below 1: a recv of zero bytes would return 0
  // and pass for the peer's end.
  const std::size_t room = kMostRequestHead + 1 - std::min(seen.size(), kMostRequestHead);
  const std::size_t before = seen.size();
  seen.resize(before + room);
  const ssize_t got = ::recv(fd, seen.data() + before, room, MSG_PEEK | MSG_DONTWAIT);
  const bool ended = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  seen.resize(before + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  switch (head_state(seen)) {
    case HeadState::complete: {
      const Kind kind{shows_token_(seen), head_announces_body(seen)};
      // Moved out first, so that drop removes the entry and the epoll registration but leaves the
      // socket open. After drop, w and c dangle.
      auto connection = std::move(w.connection);
      drop(fd);
      dispatch(std::move(connection), kind);
      return;
    }
    case HeadState::too_long: drop(fd); return;
    case HeadState::incomplete:
      if (ended) {
        drop(fd);
        return;
      }
      // The first byte of a next request swaps the idle allowance for head_time. This happens
      // once, so sending further bytes slowly does not extend the deadline.
      if (w.idle && !seen.empty()) {
        w.idle = false;
        w.deadline = now + limits_.head_time;
      }
      return;
  }
}

void ConnectionFront::dispatch(std::unique_ptr<FrontConnection> connection, Kind kind) {
  if (!kind.with_token) {
    // Requests with the token skip both limits. With limits of, say, 8 and 2, a third body is
    // queued while six plain requests can still run beside the two.
    const bool room = serving_without_token_ < limits_.most_without_token &&
                      (!kind.with_body || serving_bodies_without_token_ < limits_.most_bodies_without_token);
    if (!room) {
      (kind.with_body ? queued_bodies_ : queued_).push_back(std::move(connection));
      return;
    }
    ++serving_without_token_;
    if (kind.with_body) ++serving_bodies_without_token_;
  }
  {
    std::lock_guard lock(mutex_);
    serving_.insert(connection->fd);
    if (stopping_) ::shutdown(connection->fd, SHUT_RD);
  }
  auto held = std::make_shared<std::unique_ptr<FrontConnection>>(std::move(connection));
  // The shared_ptr keeps this lambda copyable, which a captured unique_ptr would not. done_by is
  // set once the job runs, so time spent waiting for a thread does not count.
  threads_.enqueue([this, held, kind] {
    bool keep = false;
    (*held)->done_by = kind.with_token ? Clock::time_point::max() : Clock::now() + limits_.time_without_token;
    try {
      keep = serve_(**held);
    } catch (...) {
      keep = false;
    }
    std::lock_guard lock(mutex_);
    // Erased before the loop can close the connection; otherwise stop could shut down a reused
    // descriptor number.
    serving_.erase((*held)->fd);
    returned_.push_back({std::move(*held), keep, kind});
    const std::uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
      // The counter is already set: the loop wakes anyway.
    }
  });
}

void ConnectionFront::take_returned(Clock::time_point now) {
  std::deque<Returned> back;
  {
    // Swapped out so the lock is released before dispatch, reached from below, takes mutex_
    // itself.
    std::lock_guard lock(mutex_);
    back.swap(returned_);
  }
  for (auto& r : back) {
    if (!r.kind.with_token) {
      --serving_without_token_;
      if (r.kind.with_body) --serving_bodies_without_token_;
    }
    if (!r.keep) continue;  // closed with r
    if (held() >= limits_.most_waiting) drop_oldest();
    const int fd = r.connection->fd;
    hold(std::move(r.connection), now + limits_.idle_time, true);
    // The next request may lie whole in what was read ahead, with nothing more to come.
    examine(fd, now);
  }
  dispatch_queued();
}

// Tests the same limits as dispatch, so a connection taken off a queue is not put straight back.
// Only requests without the token are queued, hence the fixed false.
void ConnectionFront::dispatch_queued() {
  while (!queued_.empty() && serving_without_token_ < limits_.most_without_token) {
    auto next = std::move(queued_.front());
    queued_.pop_front();
    dispatch(std::move(next), {false, false});
  }
  while (!queued_bodies_.empty() && serving_without_token_ < limits_.most_without_token &&
         serving_bodies_without_token_ < limits_.most_bodies_without_token) {
    auto next = std::move(queued_bodies_.front());
    queued_bodies_.pop_front();
    dispatch(std::move(next), {false, true});
  }
}

void ConnectionFront::drop(int fd) {
  auto it = waiting_.find(fd);
  if (it == waiting_.end()) return;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  waiting_.erase(it);  // closes the connection, unless it was moved out
}

void ConnectionFront::drop_oldest() {
  // A body without the token first: nothing of the page's sends one, while a head still
  // arriving may be the page's call.
  if (!queued_bodies_.empty()) {
    queued_bodies_.pop_front();
    return;
  }
  // Order decides rather than deadline, since idle connections and arriving heads have different
  // allowances.
  auto oldest = waiting_.end();
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
    if (oldest == waiting_.end() || it->second.order < oldest->second.order) oldest = it;
  if (oldest != waiting_.end()) {
    drop(oldest->first);
    return;
  }
  if (!queued_.empty()) queued_.pop_front();
}

void ConnectionFront::close_late(Clock::time_point now) {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->second.deadline <= now) {
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
      // Erasing through the iterator yields the next one, which drop would not give back.
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
}

int ConnectionFront::wait_ms(Clock::time_point now) const {
  auto next = now + std::chrono::seconds(1);
  for (const auto& [fd, w] : waiting_) next = std::min(next, w.deadline);
  if (accept_paused_until_ > now) next = std::min(next, accept_paused_until_);
  // The cast rounds down, so 1 is added to wake after the deadline: 2.7 ms left gives 2, then 3. A
  // deadline already past is clamped to 0, and the longest wait is 1000 ms.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
  return static_cast<int>(std::clamp<long long>(ms + 1, 0, 1000));
}

}  // namespace mk
