/*
 * Learns the local address by letting the kernel pick a route for a datagram socket, then reading
 * back the address it gave that socket.
 */
#include "platform/route_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mk {

std::optional<std::string> local_ipv4_toward(std::string_view ipv4) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(9);
  // inet_pton needs a NUL-terminated text, which a string_view doesn't promise, hence the copy.
  if (inet_pton(AF_INET, std::string(ipv4).c_str(), &peer.sin_addr) != 1) return std::nullopt;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  std::optional<std::string> local;
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  // The order matters: before connect picks the route, getsockname would still give 0.0.0.0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len) == 0 && mine.sin_family == AF_INET) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &mine.sin_addr, text, sizeof text)) local = text;
  }
  ::close(fd);
  return local;
}

}  // namespace mk
