/*
 * Carries one request's bytes between the HTTP server and the connection's socket, polling before
 * each recv or send so that a silent peer can't hold the thread past the limit of a wait or the
 * connection's done_by. Reads empty the connection's ahead buffer first and refill it from the
 * socket in blocks; what the server doesn't take stays there for the next request. A failed or
 * timed-out read or write sets broken_, while is_readable and is_writable only report.
 */
#include "shell/bridge/connection_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace mk {

namespace {

// Waits up to `limit`, and not past `done_by`, for `events` on `fd`; false on a time-out or a
// broken connection.
bool wait_for(int fd, short events, std::chrono::milliseconds limit, std::chrono::steady_clock::time_point done_by) {
  pollfd p{fd, events, 0};
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (done_by <= now) return false;
    // Rounded up: with 0.4 ms left, truncation would pass 0 to poll and give up before done_by;
    // this way it waits 1 ms.
    if (done_by - now < limit) limit = std::chrono::ceil<std::chrono::milliseconds>(done_by - now);
    const int n = ::poll(&p, 1, static_cast<int>(limit.count()));
    // After a signal the wait starts over with limit; done_by, checked again on each pass, still
    // bounds the total.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    return (p.revents & events) != 0;
  }
}

void address_of(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    port = ntohs(a.sin6_port);
  }
  ip = text;
}

}  // namespace

// Bytes in ahead count as readable without a poll, since the socket may stay silent when the rest
// of the request was already read.
bool ConnectionStream::is_readable() const { return !c_.ahead.empty() || wait_for(c_.fd, POLLIN, read_limit_, c_.done_by); }

bool ConnectionStream::is_writable() const { return wait_for(c_.fd, POLLOUT, write_limit_, c_.done_by); }

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (c_.ahead.empty()) {
    // Read ahead in blocks: the server reads a head byte by byte.
    char block[4096];
    for (;;) {
      if (!wait_for(c_.fd, POLLIN, read_limit_, c_.done_by)) {
        broken_ = true;
        return -1;
      }
      // A read of 4096 bytes or more goes straight into the caller's buffer. A smaller one fills
      // block: asked for 1 byte when 300 have arrived, it stores 300 in ahead, returns 1 and
      // leaves 299.
      const ssize_t n = ::recv(c_.fd, size >= sizeof block ? ptr : block, size >= sizeof block ? size : sizeof block, 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      // 0 means the peer has closed its sending side, so the connection counts as broken here too.
      if (n <= 0) {
        broken_ = true;
        return n;
      }
      if (size >= sizeof block) return n;
      c_.ahead.assign(block, static_cast<std::size_t>(n));
      break;
    }
  }
  const std::size_t n = std::min(size, c_.ahead.size());
  std::memcpy(ptr, c_.ahead.data(), n);
  c_.ahead.erase(0, n);
  return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  for (;;) {
    if (!wait_for(c_.fd, POLLOUT, write_limit_, c_.done_by)) {
      broken_ = true;
      return -1;
    }
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which by default ends
    // the process. The count returned may be less than size.
    const ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n < 0) broken_ = true;
    return n;
  }
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ip.clear();
  port = 0;
  if (::getpeername(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ip.clear();
  port = 0;
  if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, ip, port);
}

}  // namespace mk
