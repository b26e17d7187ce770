/*
 * Browses for the instances of one service type over multicast DNS, on IPv4 and IPv6 sockets at
 * once. browse_dns_sd opens the sockets, sends the question, and until the deadline feeds each
 * response through read_dns_message into a Browse, which gathers names, ports, texts and addresses
 * in whatever order they come. After each batch it notes which instances have become complete and
 * asks directly for what the others lack. The sockets and the gathered answers belong to one call,
 * so concurrent browses don't share them.
 */
#include "platform/dns_sd.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include <fmt/format.h>

#include "platform/sys_error.h"

namespace mk {

namespace {

constexpr std::uint16_t kTypeA = 1, kTypePtr = 12, kTypeTxt = 16, kTypeAaaa = 28, kTypeSrv = 33;
// A name of a message is at most 255 bytes and a pointer can't point forward usefully; more
// jumps than this can only be a loop.
constexpr int kMostJumps = 64;

// Bounds-checked, big-endian reading of a message. u16 and u32 move `at` only when they succeed;
// after a failed name both `at` and the output may be half done, so callers give up on the
// message.
struct Reader {
  const unsigned char* data;
  std::size_t size;

  bool u16(std::size_t& at, std::uint16_t& out) const {
    if (at + 2 > size) return false;
    out = static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
    at += 2;
    return true;
  }
  bool u32(std::size_t& at, std::uint32_t& out) const {
    if (at + 4 > size) return false;
    out = static_cast<std::uint32_t>(data[at]) << 24 | static_cast<std::uint32_t>(data[at + 1]) << 16 |
          static_cast<std::uint32_t>(data[at + 2]) << 8 | data[at + 3];
    at += 4;
    return true;
  }

  // The name at `at` in dotted, escaped form with a final "."; `at` moves past it.
  bool name(std::size_t& at, std::string& out) const {
    out.clear();
    std::size_t pos = at;
    bool jumped = false;
    int jumps = 0;
    std::size_t length = 0;
    while (true) {
      if (pos >= size) return false;
      unsigned char len = data[pos];
      if ((len & 0xC0) == 0xC0) {
        if (pos + 1 >= size || ++jumps > kMostJumps) return false;
        // The low 14 bits are an offset from the start of the message: the bytes C0 0C lead to
        // offset 12, just past the header.
        std::size_t target = static_cast<std::size_t>(len & 0x3F) << 8 | data[pos + 1];
        if (target >= size) return false;
        // In its own place a name ends with its first pointer, so only that one sets `at`; later
        // pointers lie elsewhere.
        if (!jumped) at = pos + 2;
        jumped = true;
        pos = target;
        continue;
      }
      if (len & 0xC0) return false;
      ++pos;
      if (len == 0) break;
      if (pos + len > size) return false;
      length += len + 1u;
      if (length > 255) return false;
      for (std::size_t i = 0; i < len; ++i) {
        unsigned char c = data[pos + i];
        if (c == '.' || c == '\\') {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c <= 0x20 || c == 0x7F) {
          // A space becomes \032, so the text has no blanks or ASCII control characters; bytes
          // from 0x80 up pass unchanged.
          out += fmt::format("\\{:03}", c);
        } else {
          out += static_cast<char>(c);
        }
      }
      out += '.';
      pos += len;
    }
    if (out.empty()) out = ".";
    if (!jumped) at = pos;
    return true;
  }
};

// Folds ASCII letters only, whatever the locale, so that names serve as case-insensitive keys and
// UTF-8 bytes stay as they are.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The wire form of a dotted, escaped name.
bool encode_name(std::string_view name, std::string& out) {
  std::string label;
  auto flush = [&]() {
    // An empty label would write a zero length, which ends a name, and a length above 63 would run
    // into the bits that mark a pointer. So "a..b" is refused.
    if (label.empty() || label.size() > 63) return false;
    out += static_cast<char>(label.size());
    out += label;
    label.clear();
    return true;
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '\\' && i + 1 < name.size()) {
      // Undoes the escapes of Reader::name: \032 gives byte 32 and \. gives a dot that doesn't end
      // the label.
      if (i + 3 < name.size() && std::isdigit(static_cast<unsigned char>(name[i + 1])) &&
          std::isdigit(static_cast<unsigned char>(name[i + 2])) && std::isdigit(static_cast<unsigned char>(name[i + 3]))) {
        label += static_cast<char>((name[i + 1] - '0') * 100 + (name[i + 2] - '0') * 10 + (name[i + 3] - '0'));
        i += 3;
      } else {
        label += name[++i];
      }
    } else if (c == '.') {
      if (!flush()) return false;
    } else {
      label += c;
    }
  }
  if (!label.empty() && !flush()) return false;
  out += '\0';
  return true;
}

// Builds one query from as many questions as fit. A name that can't be encoded is skipped, the
// first question that would take the message past 1400 bytes ends it, and with no question left
// the result is empty, which send_query ignores.
std::string query_message(const std::vector<std::pair<std::string, std::uint16_t>>& questions) {
  std::string m(12, '\0');
  std::uint16_t count = 0;
  for (const auto& [name, type] : questions) {
    std::string q;
    if (!encode_name(name, q)) continue;
    q += static_cast<char>(type >> 8);
    q += static_cast<char>(type & 0xFF);
    q += '\0';
    q += '\1';  // class IN
    if (m.size() + q.size() > 1400) break;
    m += q;
    ++count;
  }
  m[4] = static_cast<char>(count >> 8);
  m[5] = static_cast<char>(count & 0xFF);
  return count ? m : std::string();
}

std::string address_text(const std::vector<unsigned char>& a) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(a.size() == 4 ? AF_INET : AF_INET6, a.data(), text, sizeof text);
  return text;
}

// An unset target or txt means that its record hasn't come yet; a TXT record without strings still
// sets txt.
struct Instance {
  std::string name;
  std::optional<std::string> target;
  std::uint16_t port = 0;
  std::optional<std::vector<std::string>> txt;
  std::chrono::steady_clock::time_point asked{};
};

// What the answers have said so far. Each key in `order` also has an entry in `instances`, so the
// lookups by key in settle and missing never create one.
struct Browse {
  std::string type;  // lower case, final "."
  std::vector<std::string> order;       // instances in the order they were named
  std::map<std::string, Instance> instances;  // by lower-case name
  std::map<std::string, std::vector<DnsSdAddress>> addresses;  // by lower-case host name
  std::vector<std::string> resolved;    // lower-case names, in the order they resolved

  // Records come in any order, even across messages, so each is filed by itself and completeness
  // is judged later, in settle.
  void take(const DnsRecord& r) {
    std::string key = lower(r.name);
    if (r.type == kTypePtr && key == type) {
      std::string inst = lower(r.rdata_name);
      if (r.ttl == 0) {  // a goodbye: whatever it said is gone
        // All three go together: services looks resolved names up with at(), which throws for an
        // instance that is gone.
        instances.erase(inst);
        std::erase(order, inst);
        std::erase(resolved, inst);
        return;
      }
      if (!instances.contains(inst)) {
        instances[inst].name = r.rdata_name;
        order.push_back(inst);
      }
      return;
    }
    if (r.ttl == 0) return;
    if (r.type == kTypeSrv || r.type == kTypeTxt) {
      // Only instances of our type (a responder may send SRV/TXT before the PTR).
      if (key.size() <= type.size() || !key.ends_with("." + type)) return;
      if (!instances.contains(key)) {
        instances[key].name = r.name;
        order.push_back(key);
      }
      Instance& i = instances[key];
      if (r.type == kTypeSrv) {
        i.target = r.rdata_name;
        i.port = r.port;
      } else {
        i.txt = r.texts;
      }
      return;
    }
    // Addresses are kept for every host, since one can arrive before the SRV record that names its
    // host.
    if ((r.type == kTypeA && r.address.size() == 4) || (r.type == kTypeAaaa && r.address.size() == 16)) {
      DnsSdAddress a{r.type == kTypeAaaa, address_text(r.address)};
      auto& list = addresses[key];
      if (std::ranges::none_of(list, [&](const DnsSdAddress& b) { return b.text == a.text; })) list.push_back(a);
    }
  }

  bool complete(const Instance& i) const {
    return i.target && i.txt && addresses.contains(lower(*i.target)) && !addresses.at(lower(*i.target)).empty();
  }

  void settle() {
    for (const std::string& key : order)
      if (complete(instances[key]) && std::ranges::find(resolved, key) == resolved.end()) resolved.push_back(key);
  }

  // Direct questions for what a named instance still lacks, each instance at most every 500 ms.
  std::vector<std::pair<std::string, std::uint16_t>> missing(std::chrono::steady_clock::time_point now) {
    std::vector<std::pair<std::string, std::uint16_t>> q;
    for (const std::string& key : order) {
      Instance& i = instances[key];
      if (complete(i) || now - i.asked < std::chrono::milliseconds(500)) continue;
      i.asked = now;
      if (!i.target) q.emplace_back(i.name, kTypeSrv);
      if (!i.txt) q.emplace_back(i.name, kTypeTxt);
      // Addresses can be asked for only once the SRV record has named the host: a first round
      // sends SRV and TXT questions, a later one A and AAAA.
      if (i.target) {
        q.emplace_back(*i.target, kTypeA);
        q.emplace_back(*i.target, kTypeAaaa);
      }
    }
    return q;
  }

  std::vector<DnsSdService> services() const {
    std::vector<DnsSdService> out;
    for (const std::string& key : resolved) {
      const Instance& i = instances.at(key);
      DnsSdService s;
      s.full_name = i.name;
      s.port = i.port;
      s.addresses = addresses.at(lower(*i.target));
      for (const std::string& t : *i.txt) {
        if (t.empty()) continue;
        // Splits at the first "=" only: "path=/a=b" gives the key path with value /a=b, "path=" an
        // empty value, and "path" none.
        auto eq = t.find('=');
        if (eq == std::string::npos) s.txt.emplace_back(t, std::nullopt);
        else s.txt.emplace_back(t.substr(0, eq), t.substr(eq + 1));
      }
      out.push_back(std::move(s));
    }
    return out;
  }
};

// Owns both descriptors and closes them at the end, so it must not be copied; -1 marks one that
// isn't open.
struct Socket {
  int fd = -1;
  std::vector<in_addr> interfaces;
  int fd6 = -1;                       // ff02::fb, where it opens
  std::vector<unsigned> interfaces6;  // indexes joined on fd6
  ~Socket() {
    if (fd >= 0) ::close(fd);
    if (fd6 >= 0) ::close(fd6);
  }
};

// The IPv6 group on every up, multicast interface with an IPv6 address; nothing when the
// system has no IPv6 or no such interface (the IPv4 group carries the browse then).
void open_socket6(Socket& s, const DnsSdOptions& options) {
  if (options.interface_address) return;
  int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  // These are set before bind: IPV6_V6ONLY keeps this socket from claiming the IPv4 side of the
  // port that the other socket binds, and the reuse options let it share 5353 with a responder.
  int one = 1;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_port = htons(options.shared_port ? 5353 : 0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    any.sin6_port = 0;
    if (!options.shared_port || ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
      ::close(fd);
      return;
    }
  }
  int hops = 255;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &one, sizeof one);
  // getifaddrs has an entry for each address, so an interface with two IPv6 addresses shows up
  // twice; the set joins it once.
  std::set<unsigned> indexes;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6) continue;
      if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST)) continue;
      if (unsigned index = if_nametoindex(i->ifa_name)) indexes.insert(index);
    }
    ::freeifaddrs(list);
  }
  for (unsigned index : indexes) {
    ipv6_mreq m{};
    inet_pton(AF_INET6, "ff02::fb", &m.ipv6mr_multiaddr);
    m.ipv6mr_interface = index;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m) == 0 || errno == EADDRINUSE)
      s.interfaces6.push_back(index);
  }
  if (s.interfaces6.empty()) {
    ::close(fd);
    return;
  }
  s.fd6 = fd;
}

// Joins the IPv4 group on each candidate interface and fails only when none took it. On failure
// s.fd may still be open; browse_dns_sd closes it if it goes on with IPv6.
Result<void> open_socket(Socket& s, const DnsSdOptions& options) {
  s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s.fd < 0) return fail(last_os_error());
  int one = 1;
  ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(options.shared_port ? 5353 : 0);
  if (::bind(s.fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    if (!options.shared_port) return fail(last_os_error());
    any.sin_port = 0;  // 5353 held without sharing: ask one-shot questions instead
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return fail(last_os_error());
  }
  unsigned char ttl = 255, loop = 1;
  ::setsockopt(s.fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  ::setsockopt(s.fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);

  std::vector<in_addr> candidates;
  if (options.interface_address) {
    in_addr a{};
    if (inet_pton(AF_INET, options.interface_address->c_str(), &a) != 1) return fail("the interface address isn't one");
    candidates.push_back(a);
  } else {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return fail(last_os_error());
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST)) continue;
      candidates.push_back(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr);
    }
    ::freeifaddrs(list);
  }
  std::string why = "no network interface takes multicast";
  for (const in_addr& a : candidates) {
    ip_mreq m{};
    inet_pton(AF_INET, "224.0.0.251", &m.imr_multiaddr);
    m.imr_interface = a;
    // EADDRINUSE says that the socket is already in the group there, as when an interface has two
    // addresses.
    if (::setsockopt(s.fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0 || errno == EADDRINUSE)
      s.interfaces.push_back(a);
    else
      why = last_os_error();
  }
  if (s.interfaces.empty()) return fail(why);
  return {};
}

// Sends the message once for each joined interface. The outgoing interface is a setting of the
// socket, so it is changed before every send; failures are ignored so that one interface can't
// stop the others.
void send_query(const Socket& s, const std::string& message) {
  if (message.empty()) return;
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(5353);
  inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
  for (const in_addr& a : s.interfaces) {
    ::setsockopt(s.fd, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a);
    ::sendto(s.fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group);
  }
  sockaddr_in6 group6{};
  group6.sin6_family = AF_INET6;
  group6.sin6_port = htons(5353);
  inet_pton(AF_INET6, "ff02::fb", &group6.sin6_addr);
  for (unsigned index : s.interfaces6) {
    ::setsockopt(s.fd6, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
    // ff02::fb is link-local, so the address alone doesn't say which link is meant.
    group6.sin6_scope_id = index;
    ::sendto(s.fd6, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&group6), sizeof group6);
  }
}

}  // namespace

std::optional<std::vector<DnsRecord>> read_dns_message(const unsigned char* data, std::size_t size) {
  Reader r{data, size};
  std::size_t at = 4;
  std::uint16_t qd = 0, an = 0, ns = 0, ar = 0;
  if (!r.u16(at, qd) || !r.u16(at, an) || !r.u16(at, ns) || !r.u16(at, ar)) return std::nullopt;
  std::string name;
  for (int i = 0; i < qd; ++i) {
    if (!r.name(at, name) || at + 4 > size) return std::nullopt;
    at += 4;
  }
  std::vector<DnsRecord> records;
  // Answer, authority and additional records are read alike, as responders often put SRV, TXT and
  // addresses in the additional section. The sum of three 16-bit counts fits an int.
  int total = an + ns + ar;
  for (int i = 0; i < total; ++i) {
    DnsRecord rec;
    std::uint16_t len = 0;
    if (!r.name(at, rec.name) || !r.u16(at, rec.type) || !r.u16(at, rec.klass) || !r.u32(at, rec.ttl) || !r.u16(at, len))
      return std::nullopt;
    rec.klass &= 0x7FFF;  // the cache-flush bit
    if (at + len > size) return std::nullopt;
    std::size_t end = at + len;
    Reader inner{data, end};  // rdata may point back into the message, never past its own end
    std::size_t p = at;
    switch (rec.type) {
      case kTypePtr:
        if (!inner.name(p, rec.rdata_name)) return std::nullopt;
        break;
      case kTypeSrv: {
        std::uint16_t prio = 0, weight = 0;
        if (!inner.u16(p, prio) || !inner.u16(p, weight) || !inner.u16(p, rec.port) || !inner.name(p, rec.rdata_name))
          return std::nullopt;
        break;
      }
      case kTypeTxt:
        // Each string is a length byte and its bytes: 03 61 3D 31 gives "a=1". A length that runs
        // past the record rejects the message.
        while (p < end) {
          std::size_t n = data[p++];
          if (p + n > end) return std::nullopt;
          rec.texts.emplace_back(reinterpret_cast<const char*>(data + p), n);
          p += n;
        }
        break;
      case kTypeA:
      case kTypeAaaa:
        if (len != (rec.type == kTypeA ? 4 : 16)) return std::nullopt;
        rec.address.assign(data + at, data + end);
        break;
      default:
        break;
    }
    // Goes by the stated length, not by what was read, so record types not handled here are
    // stepped over and the next starts in its place.
    at = end;
    records.push_back(std::move(rec));
  }
  return records;
}

Result<std::vector<DnsSdService>> browse_dns_sd(const std::string& service_type, std::chrono::milliseconds duration,
                                                const DnsSdOptions& options) {
  Socket sock;
  auto opened = open_socket(sock, options);
  open_socket6(sock, options);
  if (!opened && sock.fd6 < 0) return fail(opened.error());
  // IPv6 alone carries the browse. The descriptor is set to -1 after closing so that poll skips it
  // and the destructor doesn't close it again.
  if (!opened && sock.fd >= 0) {
    ::close(sock.fd);
    sock.fd = -1;
    sock.interfaces.clear();
  }
  Browse b;
  // Names from Reader::name end in a dot and take compares them in lower case, so the type is
  // brought to the same form.
  b.type = lower(service_type.ends_with('.') ? service_type : service_type + ".");
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + duration;
  const std::string ptr_query = query_message({{service_type, kTypePtr}});
  send_query(sock, ptr_query);
  bool asked_again = false;
  std::vector<unsigned char> buf(9000);
  while (true) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    if (!asked_again && now - start >= std::chrono::seconds(1)) {
      send_query(sock, ptr_query);
      asked_again = true;
    }
    // Until the second question is sent, the wait ends at the 1 s mark so that it goes out on
    // time.
    auto until = asked_again ? deadline : std::min(deadline, start + std::chrono::seconds(1));
    // The cast rounds down: with 0.4 ms left it gives 0, and poll would return at once again and
    // again. The added 1 makes it wait.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    pollfd p[2] = {{sock.fd, POLLIN, 0}, {sock.fd6, POLLIN, 0}};  // a negative fd is skipped
    int ready = ::poll(p, 2, static_cast<int>(std::min<long long>(wait, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // Drain what arrived, then ask for what the answers left out.
    for (int fd : {sock.fd, sock.fd6}) {
      // The sockets don't block, so recv fails once nothing is queued and the loop ends.
      while (fd >= 0) {
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        if (n < 12 || !(buf[2] & 0x80)) continue;  // questions (ours among them) carry nothing to take
        // A message that can't be read whole adds nothing, not even its good records.
        if (auto records = read_dns_message(buf.data(), static_cast<std::size_t>(n)))
          for (const DnsRecord& r : *records) b.take(r);
      }
    }
    // Both sockets are drained first, so that missing doesn't ask for what was already queued.
    b.settle();
    send_query(sock, query_message(b.missing(std::chrono::steady_clock::now())));
  }
  b.settle();
  return b.services();
}

}  // namespace mk
