// What the bridge reads of a request before a thread takes it, and the part of a file a Range
// header asks for.
#include <gtest/gtest.h>

#include "shell/bridge/request_head.h"
#include "shell/byte_range.h"

namespace mk {
namespace {

// A head ends at the first empty line, and what follows it has no say. The length limit counts
// that ending too.
TEST(RequestHead, WholeOnlyOnceTheEmptyLineHasCome) {
  // Ends with its own line break, so one more "\r\n" makes the empty line; bare "\n\n" doesn't.
  const std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1:5\r\n";
  // The last two rows sit on either side of the limit. Filling with kMostRequestHead -
  // start.size() - 4 characters and adding the 4 of "\r\n\r\n" gives exactly kMostRequestHead
  // bytes, which is still complete; one more character is too long, although the empty line is
  // there.
  const struct {
    std::string bytes;
    HeadState state;
  } cases[] = {
      {"", HeadState::incomplete},
      {start, HeadState::incomplete},
      {start + "X-Slow: 1\r\n", HeadState::incomplete},
      {start + "\r\n", HeadState::complete},
      {start + "\r\n{\"body\":1}", HeadState::complete},
      {start + "\n\n", HeadState::incomplete},
      {start + std::string(kMostRequestHead, 'x'), HeadState::too_long},
      {start + std::string(kMostRequestHead - start.size() - 4, 'x') + "\r\n\r\n", HeadState::complete},
      {start + std::string(kMostRequestHead - start.size() - 3, 'x') + "\r\n\r\n", HeadState::too_long},
  };
  // Some rows are as long as the limit, so a failure prints just their first 80 bytes.
  for (const auto& c : cases) EXPECT_EQ(head_state(c.bytes), c.state) << c.bytes.substr(0, 80);
}

TEST(RequestHead, ShowsTheTokenOnlyWhereTheBridgeTakesIt) {
  // The two differ only in their last character, so a comparison that stops early would take the
  // wrong one.
  const std::string token = "0123456789abcdef0123456789abcdef", other = "0123456789abcdef0123456789abcdee";
  // The extra headers bring their own line ends, and the final "\r\n" closes the head. Whatever a
  // row appends to the result therefore lies in the body.
  auto head = [](const std::string& line, const std::string& headers = "") {
    return line + "\r\nHost: 127.0.0.1:5\r\n" + headers + "\r\n";
  };
  // Three places count: the X-Mavikord-Token header in any case and with spaces round its value, a
  // query parameter named exactly "token" at any position, and the path segment after /asset/. The
  // right token anywhere else, such as under /page/, doesn't.
  const struct {
    std::string head;
    bool shown;
  } cases[] = {
      {head("POST /ipc/take_opened_files HTTP/1.1", "X-Mavikord-Token: " + token + "\r\n"), true},
      {head("POST /ipc/take_opened_files HTTP/1.1", "x-mavikord-token:" + token + " \r\n"), true},
      {head("GET /events?token=" + token + "&window=main HTTP/1.1"), true},
      {head("GET /events?window=main&token=" + token + " HTTP/1.1"), true},
      {head("GET /asset/" + token + "/%2Fhome%2Fa.jpg HTTP/1.1"), true},
      {head("POST /ipc/take_opened_files HTTP/1.1", "X-Mavikord-Token: " + other + "\r\n"), false},
      {head("POST /ipc/take_opened_files HTTP/1.1", "X-Mavikord-Token: " + token.substr(1) + "\r\n"), false},
      {head("POST /ipc/take_opened_files HTTP/1.1", "X-Other: " + token + "\r\n"), false},
      {head("GET /events?token=" + other + " HTTP/1.1"), false},
      {head("GET /events?xtoken=" + token + " HTTP/1.1"), false},
      {head("GET /asset/" + other + "/%2Fhome%2Fa.jpg HTTP/1.1"), false},
      {head("GET /page/" + token + "/ HTTP/1.1"), false},
      {head("GET / HTTP/1.1"), false},
      {head("POST /ipc/x HTTP/1.1") + "X-Mavikord-Token: " + token + "\r\n\r\n", false},  // in the body, not the head
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(head_shows_token(c.head, token), c.shown) << c.head;
  // An empty token must match nothing, or a request with an empty parameter would pass wherever no
  // token was set.
  EXPECT_FALSE(head_shows_token(head("GET /events?token= HTTP/1.1"), ""));
}

// Nothing of the page's sends a body without the token: a head that announces one waits for
// one of the very few threads that read such bodies.
TEST(RequestHead, SaysWhetherABodyFollows) {
  auto head = [](const std::string& headers) { return "POST /ipc/x HTTP/1.1\r\nHost: 127.0.0.1:5\r\n" + headers + "\r\n"; };
  // Only a length that reads as zero, "000" included, or no such header at all means that no body
  // follows. An unreadable length and any Transfer-Encoding, even "identity", count as a body.
  // Header names are compared whole, so "X-Content-Length" is a different header.
  const struct {
    std::string head;
    bool body;
  } cases[] = {
      {head(""), false},
      {head("Content-Length: 0\r\n"), false},
      {head("content-length:000\r\n"), false},
      {head("Content-Length: 2\r\n"), true},
      {head("CONTENT-LENGTH: 100000 \r\n"), true},
      {head("Content-Length: x\r\n"), true},  // not a number: what follows can't be told
      {head("Transfer-Encoding: chunked\r\n"), true},
      {head("transfer-encoding: identity\r\n"), true},
      {head("X-Content-Length: 5\r\n"), false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:5\r\n\r\nContent-Length: 5\r\n", false},  // past the head
      {"GET / HTTP/1.1\r\n\r\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(head_announces_body(c.head), c.body) << c.head;
}

// Three outcomes are kept apart: a part to send, a well-formed range that holds no byte of the
// file, and anything malformed or unsupported, which is treated as if no range had been asked for.
TEST(ByteRange, OneRangeOfBytesIsAnsweredAndEveryOtherAskIsTheWholeFile) {
  using K = ByteRange::Kind;
  // Both ends are inclusive, so 0-99 is 100 bytes. A range without a first number counts back from
  // the end: -100 of 1000 starts at 1000 - 100 = 900. A start at or past the size can't be
  // satisfied, but an end before its start, or a number too large for 64 bits, gives the whole
  // file.
  const struct {
    const char* header;
    std::uint64_t size;
    K kind;
    std::uint64_t first, length;
  } cases[] = {
      {"bytes=0-99", 1000, K::part, 0, 100},
      {"bytes=100-", 1000, K::part, 100, 900},
      {"bytes=-100", 1000, K::part, 900, 100},
      {"bytes=-5000", 1000, K::part, 0, 1000},    // more than the file: all of it
      {"bytes=990-5000", 1000, K::part, 990, 10},  // an end past the file is cut to it
      {"bytes=999-999", 1000, K::part, 999, 1},
      {"Bytes=5-9", 1000, K::part, 5, 5},
      {"bytes = 5-9", 1000, K::whole, 0, 0},
      {"bytes=1000-", 1000, K::unsatisfiable, 0, 0},
      {"bytes=5000-6000", 1000, K::unsatisfiable, 0, 0},
      {"bytes=-0", 1000, K::unsatisfiable, 0, 0},
      {"bytes=0-", 0, K::unsatisfiable, 0, 0},
      {"bytes=-1", 0, K::unsatisfiable, 0, 0},
      {"bytes=0-1,5-6", 1000, K::whole, 0, 0},  // several ranges: the whole file
      {"bytes=9-5", 1000, K::whole, 0, 0},
      {"items=0-5", 1000, K::whole, 0, 0},
      {"bytes=a-5", 1000, K::whole, 0, 0},
      {"bytes=+1-5", 1000, K::whole, 0, 0},
      {"bytes=-", 1000, K::whole, 0, 0},
      {"bytes=99999999999999999999999-", 1000, K::whole, 0, 0},
      {"", 1000, K::whole, 0, 0},
  };
  for (const auto& c : cases) {
    const ByteRange r = asked_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // Position and length are checked for a part alone; the zeros in the other rows are just
    // fillers.
    if (c.kind == K::part) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.length, c.length) << c.header;
    }
  }
}

}  // namespace
}  // namespace mk
