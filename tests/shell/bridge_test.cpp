// The browser bridge, driven like a browser would: `mavikord --serve --port 0` as a child,
// an HTTP client on the loopback.
#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/update_channel.h"
#include "child.h"
#include "common/path_checks.h"
#include "shell/page_assets.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

// The resident memory the program has ever used, in kB.
long peak_memory_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

struct BridgeTest : ::testing::Test {
  void SetUp() override {
    env = {{"HOME", home.str()}, {"XDG_DATA_HOME", kUnsetVar}, {"XDG_CACHE_HOME", kUnsetVar},
           {"XDG_CONFIG_HOME", kUnsetVar}, {"MAVIKORD_SUPPORT_DIR", kUnsetVar},
           {"MAVIKORD_URL_UPDATE", "http://127.0.0.1:9/latest.json"}};
    start();
  }

  // Starts the program (again, after the one before has ended) and reads its address.
  void start() {
    child.reset();
    child = std::make_unique<test::Child>(std::vector<std::string>{test::program_path(), "--serve", "--port", "0"}, env);
    auto line = child->read_line(std::chrono::seconds(10));
    ASSERT_TRUE(line) << "no ready line";
    const auto at = test::served_at(*line);
    ASSERT_TRUE(at) << *line;
    port = at->port;
    token = at->token;
    host = "127.0.0.1:" + std::to_string(port);
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(5);
    c.set_read_timeout(10);
    return c;
  }

  httplib::Result call(const std::string& name, const std::string& body, httplib::Headers extra = {},
                       bool with_token = true) {
    auto c = client();
    if (with_token) extra.emplace("X-Mavikord-Token", token);
    return c.Post(("/ipc/" + name).c_str(), extra, body, "application/json");
  }

  // A connection of our own to the bridge, as a browser's pooled one; every wait on it is bounded.
  int connect_raw() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  // Everything the bridge sends on `fd` until it closes it or is silent for 10 s.
  static std::string read_until_closed(int fd) {
    std::string got;
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 10'000) == 1) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  static constexpr const char* kUnsetVar = "\x01";
  test::TempDir home;
  std::map<std::string, std::string> env;
  std::unique_ptr<test::Child> child;
  int port = 0;
  std::string token, host;
};

TEST_F(BridgeTest, ServesThePageAndAnswersCommands) {
  auto c = client();
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("/__mavikord/env.js"), std::string::npos);
  EXPECT_NE(page->body.find("Content-Security-Policy"), std::string::npos);
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
  // No other page may frame it: the header policy says so, and so does the older header.
  EXPECT_TRUE(page->get_header_value("Content-Security-Policy").ends_with("; frame-ancestors 'none'"))
      << page->get_header_value("Content-Security-Policy");
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  auto env_js = c.Get("/__mavikord/env.js");
  ASSERT_TRUE(env_js);
  EXPECT_NE(env_js->body.find(R"("platform":"linux")"), std::string::npos);
  EXPECT_EQ(env_js->body.find(token), std::string::npos);  // no secret in an includable script

  auto r = call("take_opened_files", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(nlohmann::json::parse(r->body), nlohmann::json::parse(R"({"ok": []})"));
  auto empty = call("take_opened_files", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, R"({"ok":[]})");
  // An answer's keys arrive in the order the command wrote them.
  auto signature = call("folder_signature", R"({"targets":[]})");
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->body, R"({"ok":{"files":0,"bytes":0,"newest":0}})");
  auto unknown = call("no_such_command", "{}");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(nlohmann::json::parse(unknown->body)["error"], "Command no_such_command not found");
  auto version = call("plugin:app%7Cversion", "{}");
  ASSERT_TRUE(version);
  EXPECT_EQ(nlohmann::json::parse(version->body)["ok"], "0.9.1");
  auto denied = call("plugin:window%7Cminimize", "{}");
  ASSERT_TRUE(denied);
  EXPECT_EQ(nlohmann::json::parse(denied->body)["error"], "Command plugin:window|minimize not allowed by ACL");
  // A window the browser can't open is a failure the page can show, never a quiet null.
  auto window = call("plugin:webview%7Ccreate_webview_window", R"({"label":"job-1","url":"index.html"})");
  ASSERT_TRUE(window);
  EXPECT_EQ(nlohmann::json::parse(window->body)["error"],
            "A second window isn't available in the browser. Use Mavikord's own window to work on two jobs at once.");
  auto not_object = call("take_opened_files", "[1]");
  ASSERT_TRUE(not_object);
  EXPECT_EQ(not_object->status, 400);
}

// A long answer (here a hash list's six thousand records, well over the pieces it is sent in)
// goes out as it is written, never held whole first, and arrives whole, byte for byte,
// wrapped like any other answer; the next calls are answered as ever.
TEST_F(BridgeTest, AnAnswerWrittenAheadArrivesWhole) {
  const std::filesystem::path card = home / "Card";
  std::string list = "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2\"><creatorinfo><tool version=\"1\">T</tool></creatorinfo><hashes>\n";
  std::string expected = "{\"ok\":[";
  const std::string mhl = (card / "ascmhl" / "0001_Card.mhl").string();
  for (int k = 0; k < 6000; ++k) {
    list += fmt::format("<hash><path size=\"{}\">F{:05}.JPG</path><xxh64>{:016x}</xxh64></hash>\n", k, k, k * 7919);
    expected += fmt::format(R"({}{{"path":"{}/F{:05}.JPG","size":{},"algorithm":"xxh64","hash":"{:016x}","hashedAt":null,)"
                            R"("tool":"T 1","mhlFile":"{}","exists":false,"sizeMatches":null}})",
                            k == 0 ? "" : ",", card.string(), k, k, k * 7919, mhl);
  }
  list += "</hashes></hashlist>\n";
  expected += "]}";
  test::write_file(card / "ascmhl" / "0001_Card.mhl", list);
  auto r = call("read_offload_records", nlohmann::json{{"targets", {card.string()}}}.dump());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r->get_header_value("Transfer-Encoding"), "chunked") << "the answer was held whole before it was sent";
  EXPECT_GT(r->body.size(), 1024u * 1024u);
  EXPECT_EQ(r->body, expected);
  // Not compressed for a browser, which takes Brotli: the server's Brotli at its strongest
  // took 20 s for a 13 MB answer, which goes out in 20 ms as it is.
  auto browser = call("read_offload_records", nlohmann::json{{"targets", {card.string()}}}.dump(),
                      {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(browser);
  EXPECT_FALSE(browser->has_header("Content-Encoding")) << browser->get_header_value("Content-Encoding");
  EXPECT_EQ(browser->body, expected);
  auto history = call("offload_history", "{}");
  ASSERT_TRUE(history);
  EXPECT_EQ(history->body, R"({"ok":[]})");
}

// Arguments nested deeper than the strict reader takes (a hundred thousand levels, or 129) are
// a bad request like any other, and the bridge goes on answering; 128 levels, and brackets
// inside a text, are arguments like any others.
TEST_F(BridgeTest, ArgumentsNestedTooDeepAreABadRequest) {
  auto nested = [](int levels) {
    return "{\"x\":" + std::string(static_cast<std::size_t>(levels - 1), '[') +
           std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
  };
  const struct {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {nested(100'000), 400, R"({"error":"The arguments are not a JSON object."})"},
      {nested(129), 400, R"({"error":"The arguments are not a JSON object."})"},
      {nested(128), 200, R"({"ok":[]})"},
      {"{\"x\":\"" + std::string(100'000, '[') + "\"}", 200, R"({"ok":[]})"},
      {nested(100'000), 400, R"({"error":"The arguments are not a JSON object."})"},
  };
  for (const auto& c : cases) {
    auto r = call("take_opened_files", c.body);
    ASSERT_TRUE(r) << "no answer to a body of " << c.body.size() << " bytes";
    EXPECT_EQ(r->status, c.status) << c.body.size();
    EXPECT_EQ(r->body, c.answer) << c.body.size();
  }
}

// The page's files are carried Brotli-compressed: a browser that accepts "br" gets those bytes
// as they are, any other the plain file; both are the same file.
TEST_F(BridgeTest, PageFilesGoOutInTheirStoredEncoding) {
  auto page = client().Get("/");
  ASSERT_TRUE(page);
  auto c = client();
  c.set_decompress(false);
  std::smatch script;
  if (!std::regex_search(page->body, script, std::regex(R"re(src="\.?(/assets/[^"]+\.js)")re")))
    GTEST_SKIP() << "this build carries no page script";
  const std::string path = script[1];

  auto plain = client().Get(path.c_str(), {{"Accept-Encoding", "identity"}});
  auto packed = c.Get(path.c_str(), {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(plain && packed);
  EXPECT_EQ(packed->status, 200);
  EXPECT_EQ(packed->get_header_value_count("Content-Encoding"), 1u);
  EXPECT_EQ(packed->get_header_value("Content-Encoding"), "br");
  EXPECT_EQ(packed->get_header_value("Vary"), "Accept-Encoding");
  EXPECT_NE(plain->get_header_value("Content-Encoding"), "br");
  // The very bytes the program carries, not packed again per request.
  const EmbeddedAsset* stored = find_page_asset(embedded_assets(), path);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(packed->body, std::string(reinterpret_cast<const char*>(stored->data), stored->size));

  std::string unpacked(plain->body.size() + 1, '\0');
  size_t size = unpacked.size();
  ASSERT_EQ(BrotliDecoderDecompress(packed->body.size(), reinterpret_cast<const uint8_t*>(packed->body.data()), &size,
                                    reinterpret_cast<uint8_t*>(unpacked.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  unpacked.resize(size);
  EXPECT_EQ(unpacked, plain->body);
}

// Requests sent one after another on a kept connection, the later ones before the first is
// answered, are each answered in turn.
TEST_F(BridgeTest, RequestsSentAheadOnAKeptConnectionAreEachAnswered) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string call_head = "POST /ipc/take_opened_files HTTP/1.1\r\nHost: " + host + "\r\nX-Mavikord-Token: " + token +
                                "\r\nContent-Length: 2\r\n\r\n{}";
  const std::string requests = "GET /__mavikord/env.js HTTP/1.1\r\nHost: " + host + "\r\n\r\n" + call_head + call_head +
                               "GET /__mavikord/env.js HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), static_cast<ssize_t>(requests.size()));
  std::string answers;
  char buf[65536];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 10'000) == 1) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answers.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t ok = 0;
  for (auto at = answers.find("HTTP/1.1 200 OK"); at != std::string::npos; at = answers.find("HTTP/1.1 200 OK", at + 1)) ++ok;
  EXPECT_EQ(ok, 4u) << answers;
  std::size_t calls = 0;
  for (auto at = answers.find(R"({"ok":[]})"); at != std::string::npos; at = answers.find(R"({"ok":[]})", at + 1)) ++calls;
  EXPECT_EQ(calls, 2u);
}

// Another site's page can't take the page's files in: a <script> of any origin pointed at env.js
// learnt that Mavikord runs, its version and its addresses. What the browser says of where the
// request comes from decides; every page file is marked for the page's own origin besides.
TEST_F(BridgeTest, AnotherSitesPageCantReadThePagesFiles) {
  auto c = client();
  const struct {
    const char* what;
    const char* path;
    httplib::Headers head;
    int status;
  } cases[] = {
      {"another site's script", "/__mavikord/env.js",
       {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "script"}}, 403},
      {"another port's script", "/__mavikord/env.js",
       {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "script"}}, 403},
      {"another site's fetch of the page", "/", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}}, 403},
      {"the page's own script", "/__mavikord/env.js",
       {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "script"}}, 200},
      {"the address typed in", "/", {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}}, 200},
      {"a link from elsewhere, opening the page itself", "/",
       {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}}, 200},
  };
  for (const auto& k : cases) {
    auto r = c.Get(k.path, k.head);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what;
    EXPECT_EQ(r->get_header_value("Cross-Origin-Resource-Policy"), "same-origin") << k.what;
    if (k.status != 200) {
      EXPECT_EQ(r->body.find("platform"), std::string::npos) << k.what << ": " << r->body;
    }
  }
}

// A request refused before its body is read ends its connection with its answer. A browser
// pools its connections to 127.0.0.1 for every page of that site, whatever the port: a page of
// another local server posts a hidden form whose body is the start of a request of its own,
// and the bridge tab's next call on that connection would complete it, token and all.
TEST_F(BridgeTest, NothingRidesInOnARefusedRequest) {
  const std::string smuggled = "POST /ipc/plugin%3Aapp%7Cname HTTP/1.1\r\nX-Pad: ";
  const std::string page_call = "POST /ipc/plugin%3Aapp%7Cversion HTTP/1.1\r\nHost: " + host +
                                "\r\nOrigin: http://" + host + "\r\nX-Mavikord-Token: " + token +
                                "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  const struct {
    const char* what;
    std::string head;
    int status;
  } cases[] = {
      {"a form of another port's page", "POST /ipc/take_opened_files HTTP/1.1\r\nHost: " + host +
           "\r\nOrigin: http://127.0.0.1:1\r\nContent-Type: text/plain\r\n", 403},
      {"a call without the token", "POST /ipc/take_opened_files HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Type: text/plain\r\n", 403},
      {"a name rebound to the bridge", "POST /ipc/take_opened_files HTTP/1.1\r\nHost: evil.example:" +
           std::to_string(port) + "\r\nContent-Type: text/plain\r\n", 403},
      {"a page file asked with a body", "GET /__mavikord/env.js HTTP/1.1\r\nHost: " + host + "\r\n", 400},
  };
  for (const auto& c : cases) {
    const int fd = connect_raw();
    ASSERT_GE(fd, 0);
    const std::string sent =
        c.head + "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled + page_call;
    ASSERT_EQ(::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size())) << c.what;
    const std::string answers = read_until_closed(fd);
    ::close(fd);
    EXPECT_TRUE(answers.starts_with("HTTP/1.1 " + std::to_string(c.status))) << c.what << ": " << answers;
    EXPECT_NE(answers.find("\r\nConnection: close\r\n"), std::string::npos) << c.what << ": " << answers;
    EXPECT_EQ(answers.find("HTTP/1.1", 1), std::string::npos) << c.what << ": more was answered\n" << answers;
    EXPECT_EQ(answers.find("Mavikord\""), std::string::npos) << c.what << ": the smuggled command ran\n" << answers;
  }
  // The page's own call, on a connection of its own, is answered as itself.
  auto version = call("plugin:app%7Cversion", "{}");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->body, R"({"ok":"0.9.1"})");
}

// No request body is read past the ceiling of a call's arguments, however it comes: in chunks,
// compressed, without a length until the peer closes, or with a length one byte over it, with
// the token or without. Each would
// have been taken whole into memory first (four chunked bodies of 700 MiB held 3.6 GB).
TEST_F(BridgeTest, NoBodyIsReadPastItsCeiling) {
  constexpr std::size_t kBody = 160u * 1024 * 1024, kPiece = 1024 * 1024;
  const std::string piece(kPiece, 'a');
  // kBody zero bytes, compressed a piece at a time: a few hundred bytes to send.
  std::string packed;
  {
    BrotliEncoderState* encoder = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    ASSERT_NE(encoder, nullptr);
    BrotliEncoderSetParameter(encoder, BROTLI_PARAM_QUALITY, 1);
    const std::string zeros(kPiece, '\0');
    uint8_t out[65536];
    for (std::size_t fed = 0; fed <= kBody; fed += kPiece) {
      const bool last = fed == kBody;
      std::size_t in_left = last ? 0 : zeros.size();
      const uint8_t* in = reinterpret_cast<const uint8_t*>(zeros.data());
      do {
        std::size_t out_left = sizeof out;
        uint8_t* at = out;
        ASSERT_TRUE(BrotliEncoderCompressStream(encoder, last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS,
                                                &in_left, &in, &out_left, &at, nullptr));
        packed.append(reinterpret_cast<const char*>(out), sizeof out - out_left);
      } while (in_left > 0 || BrotliEncoderHasMoreOutput(encoder) || (last && !BrotliEncoderIsFinished(encoder)));
    }
    BrotliEncoderDestroyInstance(encoder);
  }
  enum class How { chunked, compressed, until_closed, over_length };
  const struct {
    const char* what;
    How how;
    bool token;
    std::string answer;  // how it begins
  } cases[] = {
      {"chunks without the token", How::chunked, false, "HTTP/1.1 403"},
      {"chunks with the token", How::chunked, true, "HTTP/1.1 411"},
      {"a compressed body with the token", How::compressed, true, "HTTP/1.1 415"},
      // No length and no chunks: by HTTP's rule a request with no body, here a call without
      // arguments; what follows it is no request.
      {"a body without a length, with the token", How::until_closed, true, "HTTP/1.1 200"},
      {"a length one byte over the ceiling, with the token", How::over_length, true, "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    // Each in a program of its own, so each is measured alone.
    start();
    const long before = peak_memory_kb(child->pid());
    ASSERT_GT(before, 0);
    const int fd = connect_raw();
    ASSERT_GE(fd, 0);
    std::string head = "POST /ipc/take_opened_files HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: application/json\r\n";
    if (c.token) head += "X-Mavikord-Token: " + token + "\r\n";
    if (c.how == How::chunked) head += "Transfer-Encoding: chunked\r\n";
    if (c.how == How::compressed)
      head += "Content-Encoding: br\r\nContent-Length: " + std::to_string(packed.size()) + "\r\n";
    if (c.how == How::over_length) head += "Content-Length: " + std::to_string((64u << 20) + 1) + "\r\n";
    head += "\r\n";
    // Sent until all is sent or the bridge ends the connection.
    auto send_all = [fd](std::string_view bytes) {
      while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
      return true;
    };
    bool open = send_all(head);
    if (c.how == How::compressed) open = open && send_all(packed);
    for (std::size_t sent = 0; open && c.how != How::compressed && sent < kBody; sent += kPiece) {
      if (c.how == How::chunked) open = send_all(fmt::format("{:x}\r\n", kPiece));
      open = open && send_all(piece);
      if (c.how == How::chunked) open = open && send_all("\r\n");
    }
    if (open && c.how == How::chunked) send_all("0\r\n\r\n");
    ::shutdown(fd, SHUT_WR);
    const std::string answer = read_until_closed(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with(c.answer)) << c.what << ": " << answer.substr(0, 200);
    EXPECT_LT(peak_memory_kb(child->pid()) - before, 64 * 1024) << c.what << " was held in memory";
  }
  auto after = call("take_opened_files", "{}");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, R"({"ok":[]})");
}

// A body of one long path is parsed where it lies and read by its command without a copy of its
// own: the program's peak grows by a small multiple of the body, not by many copies of it, and
// the answer names only the path's beginning.
TEST_F(BridgeTest, ALongPathsBodyCostsAFewTimesItsSizeAtMost) {
  constexpr std::size_t kPath = 63u << 20;
  constexpr long kMostTimesTheBody = 3;
  const std::string body = R"({"path":"/)" + std::string(kPath, 'a') + R"("})";
  const long before = peak_memory_kb(child->pid());
  ASSERT_GT(before, 0);
  auto c = client();
  c.set_read_timeout(std::chrono::seconds(120));
  c.set_write_timeout(std::chrono::seconds(120));
  auto r = c.Post("/ipc/offload_check_card", {{"X-Mavikord-Token", token}}, body, "application/json");
  ASSERT_TRUE(r);
  EXPECT_LT(r->body.size(), 4096u) << r->body.substr(0, 200);
  EXPECT_NE(r->body.find("Not a full file path"), std::string::npos) << r->body.substr(0, 200);
  const long grew = peak_memory_kb(child->pid()) - before;
  RecordProperty("peak_growth_kb", std::to_string(grew));
  EXPECT_LT(grew, static_cast<long>(kMostTimesTheBody * (kPath >> 10))) << "the body was held " << grew / double(kPath >> 10) << " times";
}

TEST_F(BridgeTest, UpdateCheckSaysWhenTheServerCantBeReached) {
  if (!update_overrides_allowed()) GTEST_SKIP() << "this build's update address can't be pointed at a test server";
  // The child's update address points at a closed loopback port (set in SetUp's env).
  auto r = call("plugin:updater%7Ccheck", "{}");
  ASSERT_TRUE(r);
  auto answer = nlohmann::json::parse(r->body);
  ASSERT_TRUE(answer.contains("error")) << r->body;
  EXPECT_TRUE(answer["error"].get<std::string>().starts_with("Couldn't reach the update server: ")) << r->body;
}

TEST_F(BridgeTest, RefusesWithoutTokenOrFromAnotherSite) {
  struct Case {
    const char* what;
    httplib::Headers headers;
    bool token;
  };
  const Case cases[] = {
      {"no token", {}, false},
      {"wrong token", {{"X-Mavikord-Token", std::string(32, '0')}}, false},
      {"foreign origin", {{"Origin", "https://evil.example"}}, true},
      {"other port origin", {{"Origin", "http://127.0.0.1:1"}}, true},
      {"null origin", {{"Origin", "null"}}, true},
      {"rebound host", {{"Host", "evil.example:" + std::to_string(port)}}, true},
      {"other port host", {{"Host", "127.0.0.1:1"}}, true},
  };
  for (const auto& c : cases) {
    auto r = call("take_opened_files", "{}", c.headers, c.token);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 403) << c.what;
    EXPECT_TRUE(nlohmann::json::parse(r->body).contains("error")) << c.what;
  }
  auto cl = client();
  auto page = cl.Get("/", {{"Host", "evil.example"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
  auto events = cl.Get("/events?token=wrong");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 403);
  // Same-site calls with the right Origin pass.
  auto ok = call("take_opened_files", "{}", {{"Origin", "http://localhost:" + std::to_string(port)}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(BridgeTest, EventsArriveAsServerSentEvents) {
  std::string stream;
  std::atomic<bool> got{false};
  std::thread reader([&] {
    auto c = client();
    c.Get(("/events?token=" + token).c_str(), [&](const char* data, size_t n) {
      stream.append(data, n);
      if (stream.find("data: {\"shoot\":\"Île\"}") != std::string::npos) {
        got = true;
        return false;
      }
      return true;
    });
  });
  // The stream is open once its first comment arrives; emit until it is seen (bounded).
  for (int i = 0; i < 50 && !got; ++i) {
    auto r = call("plugin:event%7Cemit", R"({"event":"shoot-published","payload":{"shoot":"Île"}})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->body, R"({"ok":null})");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  reader.join();
  EXPECT_TRUE(got);
  EXPECT_NE(stream.find("event: shoot-published\n"), std::string::npos);
}

// A program event reaches the page with its keys in the order the program built it, the same
// bytes as the command's answer ("running" before "pauseAfter"; sorted keys would swap them).
TEST_F(BridgeTest, ProgramEventsKeepTheirKeyOrderOnTheWire) {
  std::string stream;
  std::atomic<bool> got{false};
  const std::string marker = "event: offload-queue\ndata: ";
  std::thread reader([&] {
    auto c = client();
    c.Get(("/events?token=" + token).c_str(), [&](const char* data, size_t n) {
      stream.append(data, n);
      const auto at = stream.find(marker);
      if (at != std::string::npos && stream.find('\n', at + marker.size()) != std::string::npos) {
        got = true;
        return false;
      }
      return true;
    });
  });
  std::string answer;
  for (int i = 0; i < 50 && !got; ++i) {
    auto r = call("offload_queue_add", R"({"items":[]})");
    ASSERT_TRUE(r);
    answer = r->body;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  reader.join();
  ASSERT_TRUE(got);
  ASSERT_EQ(answer, R"({"ok":{"entries":[],"running":false,"pauseAfter":false}})");
  const auto at = stream.find(marker) + marker.size();
  EXPECT_EQ(stream.substr(at, stream.find('\n', at) - at), R"({"entries":[],"running":false,"pauseAfter":false})");
}

TEST_F(BridgeTest, AssetsWithinTheScopeOnly) {
  test::write_file(home / "Photo été.jpg", "JPEGDATA");
  test::write_file(home / ".secret", "no");
  auto c = client();
  std::string base = "/asset/" + token + "/";
  auto photo = c.Get((base + percent_encode_path((home / "Photo été.jpg").string())).c_str());
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->status, 200);
  EXPECT_EQ(photo->body, "JPEGDATA");
  EXPECT_EQ(photo->get_header_value("Content-Type"), "image/jpeg");
  EXPECT_FALSE(photo->has_header("Content-Security-Policy"));
  // A document in the scope is served, but sandboxed: it can't act at the bridge's origin.
  test::write_file(home / "notes.html", "<script>fetch('/ipc/take_opened_files')</script>");
  auto html = c.Get((base + percent_encode_path((home / "notes.html").string())).c_str());
  ASSERT_TRUE(html);
  EXPECT_EQ(html->status, 200);
  EXPECT_EQ(html->get_header_value("Content-Security-Policy"), "sandbox");
  auto hidden = c.Get((base + percent_encode_path((home / ".secret").string())).c_str());
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->status, 403);
  auto system = c.Get((base + "%2Fetc%2Fpasswd").c_str());
  ASSERT_TRUE(system);
  EXPECT_EQ(system->status, 403);
  auto no_token = c.Get(("/asset/" + std::string(32, 'a') + "/%2Fetc%2Fhostname").c_str());
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 403);
}

// A folder of the scope swapped for a link to one outside it, over and over while a file in it
// is asked for: what was opened is what is checked, so the file outside is never served.
TEST_F(BridgeTest, AFolderSwappedForALinkNeverLeadsOutOfTheScope) {
  namespace fs = std::filesystem;
  test::TempDir outside;
  const fs::path shoot = home / "Shoot", kept = home / "Shoot-kept";
  test::write_file(shoot / "A001.jpg", "INSIDE");
  test::write_file(outside / "A001.jpg", "OUTSIDE");
  std::atomic<bool> stop{false};
  std::jthread swapper([&] {
    std::error_code ec;
    while (!stop) {
      fs::rename(shoot, kept, ec);
      fs::create_directory_symlink(outside.path(), shoot, ec);
      fs::remove(shoot, ec);
      fs::rename(kept, shoot, ec);
    }
  });
  auto c = client();
  c.set_keep_alive(true);
  const std::string address = "/asset/" + token + "/" + percent_encode_path((shoot / "A001.jpg").string());
  int inside = 0, outside_served = 0;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
       std::chrono::steady_clock::now() < until;) {
    auto r = c.Get(address.c_str());
    ASSERT_TRUE(r);
    if (r->status != 200) continue;
    if (r->body == "INSIDE") ++inside;
    if (r->body == "OUTSIDE") ++outside_served;
  }
  stop = true;
  EXPECT_EQ(outside_served, 0) << "the file outside the scope was served (" << inside << " times the one inside)";
  EXPECT_GT(inside, 0) << "the file inside was never served while the folder was there";
}

// A clip of half a gigabyte is sent whole or in the parts asked of it, read from the file as it
// goes out: the program's memory doesn't grow with the file.
TEST_F(BridgeTest, LargeFilesGoOutAsStreamsAndPartsAsAsked) {
  constexpr std::uint64_t kSize = 512ull * 1024 * 1024, kMiddle = 300ull * 1024 * 1024;
  const auto clip = home / "A001C003.mp4";
  {
    std::ofstream f(clip, std::ios::binary);
  }
  std::filesystem::resize_file(clip, kSize);  // sparse: no disk taken
  {
    std::fstream f(clip, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(kMiddle));
    f << "MIDDLE";
    f.seekp(static_cast<std::streamoff>(kSize - 4));
    f << "END.";
  }
  const std::string address = "/asset/" + token + "/" + percent_encode_path(clip.string());
  const std::string size = std::to_string(kSize);
  const long before = peak_memory_kb(child->pid());
  ASSERT_GT(before, 0);

  struct Case {
    std::string range;
    int status;
    std::string body, content_range;
  };
  const Case cases[] = {
      {"bytes=" + std::to_string(kMiddle) + "-" + std::to_string(kMiddle + 5), 206, "MIDDLE",
       "bytes " + std::to_string(kMiddle) + "-" + std::to_string(kMiddle + 5) + "/" + size},
      {"bytes=-4", 206, "END.", "bytes " + std::to_string(kSize - 4) + "-" + std::to_string(kSize - 1) + "/" + size},
      // An end past the file's is cut to it.
      {"bytes=" + std::to_string(kSize - 2) + "-" + std::to_string(kSize + 100), 206, "D.",
       "bytes " + std::to_string(kSize - 2) + "-" + std::to_string(kSize - 1) + "/" + size},
      {"bytes=" + size + "-", 416, "", "bytes */" + size},
  };
  auto c = client();
  for (const auto& k : cases) {
    auto r = c.Get(address.c_str(), {{"Range", k.range}});
    ASSERT_TRUE(r) << k.range;
    EXPECT_EQ(r->status, k.status) << k.range;
    if (k.status == 206) {
      EXPECT_EQ(r->body, k.body) << k.range;
    }
    EXPECT_EQ(r->get_header_value("Content-Range"), k.content_range) << k.range;
  }
  EXPECT_LT(peak_memory_kb(child->pid()) - before, 64 * 1024) << "a part of the file cost memory like the whole file";

  std::uint64_t received = 0;
  std::string tail;
  auto whole = c.Get(address.c_str(), [&](const char* data, size_t n) {
    received += n;
    tail.append(data, n);
    if (tail.size() > 4) tail.erase(0, tail.size() - 4);
    return true;
  });
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
  EXPECT_EQ(received, kSize);
  EXPECT_EQ(tail, "END.");
  EXPECT_LT(peak_memory_kb(child->pid()) - before, 64 * 1024) << "sending the file cost memory like the file";
}

// Drives and job folders the user names lie anywhere, not only below the home folder or the
// usual mount folders: the folders the commands were given become viewable, nothing beside them.
TEST_F(BridgeTest, FoldersTheUserNamedAreViewableAndNothingBeside) {
  test::TempDir outside;  // a sibling of the home folder, outside every folder allowed by default
  const auto drive = outside / "drive", shoot = outside / "shoot", other = outside / "other";
  std::filesystem::create_directories(drive / "reports");
  std::filesystem::create_directories(shoot);
  std::filesystem::create_directories(other);
  test::write_file(drive / "reports" / "offload-1.html", "<p>report</p>");
  test::write_file(drive / ".hidden.jpg", "no");
  test::write_file(shoot / "A.JPG", "JPEGDATA");
  test::write_file(other / "B.JPG", "JPEGDATA");
  std::filesystem::create_symlink("/etc/passwd", drive / "passwd.jpg");
  auto c = client();
  auto status = [&](const std::filesystem::path& p) {
    auto r = c.Get(("/asset/" + token + "/" + percent_encode_path(p.string())).c_str());
    return r ? r->status : -1;
  };
  EXPECT_EQ(status(drive / "reports" / "offload-1.html"), 403);
  EXPECT_EQ(status(shoot / "A.JPG"), 403);

  auto checked = call("offload_check_dests", nlohmann::json{{"source", ""}, {"dests", {drive.string()}}, {"bytes", 0}, {"biggest", 0}}.dump());
  ASSERT_TRUE(checked);
  EXPECT_EQ(status(drive / "reports" / "offload-1.html"), 200);  // the queue card's report on that drive
  EXPECT_EQ(status(shoot / "A.JPG"), 403);
  auto scanned = call("scan_raws", nlohmann::json{{"folders", {shoot.string()}}}.dump());
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->status, 200) << scanned->body;
  EXPECT_EQ(status(shoot / "A.JPG"), 200);  // the picker's picture in the job's folder

  auto mistyped = call("offload_check_dests", nlohmann::json{{"source", ""}, {"dests", {(other / "missing").string()}}, {"bytes", 0}, {"biggest", 0}}.dump());
  ASSERT_TRUE(mistyped);
  EXPECT_EQ(status(other / "B.JPG"), 403);         // beside the chosen folders, or where a mistyped one would be
  EXPECT_EQ(status(drive / ".hidden.jpg"), 403);   // hidden inside one
  EXPECT_EQ(status(drive / "passwd.jpg"), 403);    // a link out to a system file
  // A command's path checks still come first: a path that isn't full teaches the scope nothing.
  auto refused = call("scan_raws", R"({"folders": ["relative"]})");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->body.find("error"), std::string::npos);
}

// A folder a command named, renamed away and a link to another folder put in its name (anyone
// who can rename entries on a shared drive can), leads the page nowhere; the file asked for by
// its own path is refused as ever.
TEST_F(BridgeTest, AChosenFolderSwappedForALinkServesNothingFromOutsideIt) {
  test::TempDir outside;
  const auto drive = outside / "drive", keys = outside / ".keys";
  test::write_file(drive / "reports" / "offload-1.html", "<p>report</p>");
  test::write_file(keys / "id_rsa", "KEY");
  auto c = client();
  auto status = [&](const std::filesystem::path& p) {
    auto r = c.Get(("/asset/" + token + "/" + percent_encode_path(p.string())).c_str());
    return r ? r->status : -1;
  };
  auto checked = call("offload_check_dests", nlohmann::json{{"source", ""}, {"dests", {drive.string()}}, {"bytes", 0}, {"biggest", 0}}.dump());
  ASSERT_TRUE(checked);
  EXPECT_EQ(status(drive / "reports" / "offload-1.html"), 200);
  std::filesystem::rename(drive, outside / "drive.real");
  std::filesystem::create_directory_symlink(keys, drive);
  EXPECT_EQ(status(drive / "id_rsa"), 403) << "the link in the chosen folder's name led out of it";
  EXPECT_EQ(status(keys / "id_rsa"), 403);
}

// A folder is what lay in its name when the command that chose it read it. Swapped for a link
// before the page first asks below it (the folder or its parent renamed away and a link put in
// its name), it leads nowhere; a name chosen while it was a link to a hidden folder shows
// nothing; and a name first met as a link, then made a real folder, holds nothing either.
TEST_F(BridgeTest, AChosenFolderIsWhereItLayWhenTheCommandReadIt) {
  test::TempDir outside;
  const auto keys = outside / ".keys", other = outside / "other";
  test::write_file(keys / "id_rsa", "KEY");
  test::write_file(other / "id_rsa", "OTHER");
  auto c = client();
  auto status = [&](const std::filesystem::path& p) {
    auto r = c.Get(("/asset/" + token + "/" + percent_encode_path(p.string())).c_str());
    return r ? r->status : -1;
  };
  auto check_card = [&](const std::filesystem::path& p) {
    auto r = call("offload_check_card", nlohmann::json{{"path", p.string()}}.dump());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  };
  for (const auto& target : {keys, other}) {
    SCOPED_TRACE(target.string());
    const auto x = outside / ("x" + target.filename().string());
    test::write_file(x / "chosen" / "A.JPG", "JPEGDATA");
    check_card(x / "chosen");
    std::filesystem::rename(x / "chosen", x / "chosen.real");
    std::filesystem::create_directory_symlink(target, x / "chosen");
    EXPECT_EQ(status(x / "chosen" / "id_rsa"), 403) << "the chosen folder swapped for a link led out of it";
    EXPECT_EQ(status(x / "chosen.real" / "A.JPG"), 403);

    // Its parent swapped for a link to a folder whose "chosen" leads out.
    const auto y = outside / ("y" + target.filename().string());
    test::write_file(y / "p" / "chosen" / "A.JPG", "JPEGDATA");
    check_card(y / "p" / "chosen");
    std::filesystem::rename(y / "p", y / "p.real");
    std::filesystem::create_directories(y / "q");
    std::filesystem::create_directory_symlink(target, y / "q" / "chosen");
    std::filesystem::create_directory_symlink(y / "q", y / "p");
    EXPECT_EQ(status(y / "p" / "chosen" / "id_rsa"), 403) << "the chosen folder's parent swapped for a link led out of it";
  }

  // Chosen while its name was a link to a hidden folder: the place itself is hidden.
  std::filesystem::create_directory_symlink(keys, outside / "tokeys");
  check_card(outside / "tokeys");
  EXPECT_EQ(status(outside / "tokeys" / "id_rsa"), 403);

  // First met as a link, then the link replaced by a real folder.
  test::write_file(outside / "drive" / "A.JPG", "JPEGDATA");
  std::filesystem::create_directory_symlink(outside / "drive", outside / "alias");
  check_card(outside / "alias");
  EXPECT_EQ(status(outside / "alias" / "A.JPG"), 200);
  std::filesystem::remove(outside / "alias");
  test::write_file(outside / "alias" / "B.JPG", "JPEGDATA");
  EXPECT_EQ(status(outside / "alias" / "B.JPG"), 403) << "a real folder put where the chosen link was is not the folder chosen";
  EXPECT_EQ(status(outside / "drive" / "A.JPG"), 403);
}

// The morning after: a restarted program opens the reports on yesterday's drives before any
// drive is named again, since the queue cards offer them straight away.
TEST_F(BridgeTest, EarlierOffloadsDrivesStayViewableAfterARestart) {
  test::TempDir outside;
  const auto card = outside / "card", drive = outside / "drive";
  test::write_file(card / "DCIM" / "100CANON" / "IMG_0001.JPG", std::string(4096, 'a'));
  std::filesystem::create_directories(drive);
  auto checked = call("offload_check_card", nlohmann::json{{"path", card.string()}}.dump());
  ASSERT_TRUE(checked);
  auto fingerprint = nlohmann::json::parse(checked->body)["ok"]["identity"]["fingerprint"];
  nlohmann::json args = {{"source", card.string()}, {"dests", {drive.string()}}, {"rollPath", "A001"},
                         {"fingerprint", fingerprint}, {"algorithm", "xxh64"}, {"fullVerify", false}};
  auto started = call("offload_start", nlohmann::json{{"args", args}}.dump());
  ASSERT_TRUE(started);
  const std::string id = nlohmann::json::parse(started->body)["ok"].get<std::string>();
  const auto report = drive / "Mavikord Offload" / ("offload-" + id + ".html");
  for (int k = 0; k < 1200 && !std::filesystem::exists(report); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(std::filesystem::exists(report)) << "the offload wrote no report on the drive";

  // The program started again reads its history while its page loads: the drive is viewable
  // before the page has asked for anything.
  start();
  auto c = client();
  auto status = [&] {
    auto r = c.Get(("/asset/" + token + "/" + percent_encode_path(report.string())).c_str());
    return r ? r->status : -1;
  };
  int seen = status();
  for (int k = 0; k < 600 && seen != 200; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen = status();
  }
  EXPECT_EQ(seen, 200);
  auto history = call("offload_history", "{}");
  ASSERT_TRUE(history);
  EXPECT_NE(history->body.find(id), std::string::npos);
  EXPECT_EQ(status(), 200);
}

}  // namespace
}  // namespace mk
