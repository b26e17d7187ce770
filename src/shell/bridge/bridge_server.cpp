#include "shell/bridge/bridge_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/rand.h>

#include "app/worker_pool.h"
#include "common/compact_json.h"
#include "common/json_in_place.h"
#include "common/strict_json.h"
#include "shell/asset_read.h"
#include "shell/bridge/connection_front.h"
#include "shell/bridge/connection_stream.h"
#include "shell/bridge/connection_threads.h"
#include "shell/bridge/request_head.h"
#include "shell/bridge/streamed_answer.h"
#include "shell/byte_range.h"
#include "shell/page_assets.h"

namespace mk {

namespace {

constexpr auto kKeepAlive = std::chrono::seconds(15);
// A peer that neither sends nor takes anything for this long is given up.
constexpr auto kReadLimit = std::chrono::seconds(30), kWriteLimit = std::chrono::seconds(30);
// Where a request's "Range" header is kept for the routes that answer ranges: a name no
// header on the wire can have. The server's own handling of ranges is kept out of every
// answer (it reads past a file's end on a range beyond it).
constexpr char kAskedRange[] = ":range";
// A call the command never answers is given up after this.
constexpr auto kLongestCall = std::chrono::minutes(30);
constexpr std::size_t kMostConnections = 256;
// The largest body a call may carry.
constexpr std::uint64_t kMostArguments = 64u * 1024u * 1024u;
constexpr int kListenQueue = 128;
constexpr char kNotFramed[] = "; frame-ancestors 'none'";

// Command answers come ordered and are sent in their own key order.
template <class J = nlohmann::json>
void send_json(httplib::Response& res, int status, const J& body) {
  res.status = status;
  // Moved in rather than set_content's copy: an answer of hundreds of megabytes (a million
  // files' hash records) would otherwise lie in memory once more while it is sent.
  res.body = compact_json(body);
  res.set_header("Content-Type", "application/json");
}

// The page's files are the program's own: another site's page may not take them in. Without
// this a <script> of any origin could include env.js and learn that Mavikord runs here, its
// version and its addresses. The browser says where a request comes from in Sec-Fetch-Site:
// only the page itself ("same-origin") and the user ("none": typed, a bookmark, the printed
// address) may fetch them; another port of 127.0.0.1 is "same-site", and foreign all the same.
// A top-level visit from a link elsewhere still opens the page: nothing of it is readable to
// the linking page, which can't frame it either.
bool foreign_fetch(const httplib::Request& req) {
  if (!req.has_header("Sec-Fetch-Site")) return false;  // not a browser that says, or an old one
  const std::string site = req.get_header_value("Sec-Fetch-Site");
  if (site == "same-origin" || site == "none") return false;
  return !(req.get_header_value("Sec-Fetch-Mode") == "navigate" && req.get_header_value("Sec-Fetch-Dest") == "document");
}

// Every page file says it is for the page's own origin alone, so a browser holds it back from
// another site's page even where the request itself says nothing of its origin.
bool refuse_foreign(const httplib::Request& req, httplib::Response& res) {
  res.set_header("Cross-Origin-Resource-Policy", "same-origin");
  if (!foreign_fetch(req)) return false;
  send_json(res, 403, nlohmann::json{{"error", "The page's files are only for the page itself."}});
  return true;
}

// A command's answer written ahead as one text (a million hash records make hundreds of
// megabytes) is sent from where it lies, in answer_object's frame, instead of being copied
// into the response first.
void send_prewritten(httplib::Response& res, nlohmann::ordered_json answer) {
  const std::string_view head = answer_frame().head, tail = answer_frame().tail;
  auto held = std::make_shared<nlohmann::ordered_json>(std::move(answer));
  const std::size_t size = head.size() + held->get_binary().size() + tail.size();
  res.status = 200;
  res.set_content_provider(size, "application/json", [held, head, tail](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    constexpr std::size_t kPiece = 1024 * 1024;
    const auto& bytes = held->get_binary();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string_view piece;
    if (offset < head.size()) piece = head.substr(offset);
    else if (offset < head.size() + text.size()) piece = text.substr(offset - head.size(), kPiece);
    else piece = tail.substr(offset - head.size() - text.size());
    piece = piece.substr(0, std::min(piece.size(), length));
    return sink.write(piece.data(), piece.size());
  });
}

// The file, or the part of it `range` asks for, read on its own thread and sent a block at a
// time as it comes: a clip of gigabytes costs no more memory than a picture, and a drive that
// stops answering midway cuts the answer off after a while rather than holding the connection.
void send_file_part(httplib::Response& res, std::shared_ptr<AssetRead> file, const std::string& mime,
                    const std::string& range) {
  const std::uint64_t size = file->size();
  const ByteRange part = range.empty() ? ByteRange{} : asked_range(range, size);
  res.set_header("Accept-Ranges", "bytes");
  if (part.kind == ByteRange::Kind::unsatisfiable) {
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    send_json(res, 416, {{"error", "The file is shorter than the part asked of it."}});
    return;
  }
  std::uint64_t first = 0, length = size;
  if (part.kind == ByteRange::Kind::part) {
    first = part.first;
    length = part.length;
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" +
                                        std::to_string(size));
  } else {
    res.status = 200;
  }
  if (!file->ask(first, length)) {
    send_json(res, 500, {{"error", "The file couldn't be read."}});
    return;
  }
  struct Reading {
    std::shared_ptr<AssetRead> file;
    std::vector<char> block;
  };
  // A block no larger than what is sent: the page asks for small thumbnails by the hundred.
  const std::size_t block = static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 1, 256 * 1024));
  auto reading = std::make_shared<Reading>(Reading{std::move(file), std::vector<char>(block)});
  res.set_content_provider(static_cast<std::size_t>(length), mime,
                           [reading](std::size_t, std::size_t want, httplib::DataSink& sink) {
                             const int from = reading->file->socket();
                             pollfd p{from, POLLIN, 0};
                             int ready;
                             while ((ready = ::poll(&p, 1, static_cast<int>(kAssetBlockLimit.count()))) < 0 && errno == EINTR) {
                             }
                             if (ready <= 0) return false;
                             const std::size_t n = std::min(want, reading->block.size());
                             const ssize_t got = ::recv(from, reading->block.data(), n, MSG_DONTWAIT);
                             // A file cut short while it is sent ends the answer early, never padded.
                             if (got <= 0) return false;
                             return sink.write(reading->block.data(), static_cast<std::size_t>(got));
                           });
}

// An answer the command sends as it writes it goes out as one chunked body, piece by piece.
// Its type names the character set: the server compresses a chunked body of the plain JSON
// type for a client that takes Brotli (every browser), at Brotli's strongest, which took 20 s
// for a 13 MB answer (the history of 10,000 offloads) that goes out in 20 ms as it is.
void send_streamed(httplib::Response& res, std::shared_ptr<StreamedAnswer> stream) {
  res.status = 200;
  res.set_chunked_content_provider(
      "application/json; charset=utf-8",
      [stream](std::size_t, httplib::DataSink& sink) {
        std::string piece;
        switch (stream->next(piece)) {
          case StreamedAnswer::Next::piece:
            return sink.write(piece.data(), piece.size());
          case StreamedAnswer::Next::end:
            sink.done();
            return true;
          case StreamedAnswer::Next::broken:
            break;
        }
        return false;
      },
      [stream](bool) { stream->cut_off(); });
}

std::string event_text(std::string_view name, const nlohmann::ordered_json& payload) {
  // One data line: the JSON dump holds no raw line breaks.
  return "event: " + std::string(name) + "\ndata: " +
         compact_json(payload) + "\n\n";
}

}  // namespace

// Why a request is refused on its head alone, before any of its body is read.
struct Refusal {
  int status;
  std::string why;
};

// The HTTP server's routes and request handling, fed one request at a time by the front.
class BridgeHttp final : public httplib::Server {
 public:
  // Judges each request once its head is read, before its route or its body; the refused are
  // answered by the pre-routing handler (see refused()).
  void judge_heads_by(std::function<std::optional<Refusal>(const httplib::Request&)> judge) { judge_ = std::move(judge); }

  // The refusal `judge` gave `req`, if any.
  static std::optional<Refusal> refused(const httplib::Request& req) {
    if (!req.has_header(kRefusedStatus)) return std::nullopt;
    return Refusal{std::stoi(req.get_header_value(kRefusedStatus)), req.get_header_value(kRefused)};
  }

  // Answers the request whose head lies whole in `c`; true when the connection stays open.
  bool serve(FrontConnection& c) {
    ConnectionStream stream(c, kReadLimit, kWriteLimit);
    bool closed = false, looked_at = false, cut = false;
    const bool ok = process_request(stream, false, closed, [&](httplib::Request& req) {
      looked_at = true;
      if (req.has_header("Range")) {
        std::string asked = req.get_header_value("Range");
        req.headers.erase("Range");
        req.ranges.clear();
        req.set_header(kAskedRange, asked);
      }
      // A request that gives neither its length nor chunks has no body; the server would read
      // one until the peer closed.
      if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) req.set_header("Content-Length", "0");
      const std::optional<Refusal> refusal = judge_ ? judge_(req) : std::nullopt;
      if (!refusal) return;
      req.set_header(kRefusedStatus, std::to_string(refusal->status));
      req.set_header(kRefused, refusal->why);
      // A body left unread would be taken for the next request on this connection, and a
      // browser pools its connections to the bridge for every page of the site 127.0.0.1: a
      // page of another local server could have the page's next call run what its refused
      // body says. The connection ends with the answer.
      if (announces_body(req)) {
        cut = true;
        req.headers.erase("Connection");
        req.set_header("Connection", "close");
      }
    });
    // A request answered before it was looked at whole (a malformed head), or whose reading
    // broke off, leaves the connection at no request's start.
    return ok && !closed && looked_at && !cut && !stream.broken();
  }
  int listening() const { return svr_sock_; }

  static bool announces_body(const httplib::Request& req) {
    return req.has_header("Transfer-Encoding") ||
           req.get_header_value("Content-Length").find_first_not_of('0') != std::string::npos;
  }

 private:
  // Where a refusal is kept with its request: names no header on the wire can have.
  static constexpr char kRefusedStatus[] = ":refused-status", kRefused[] = ":refused";
  std::function<std::optional<Refusal>(const httplib::Request&)> judge_;
};

std::string random_token() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) std::abort();  // no token is better than a guessable one
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

BridgeShell::BridgeShell(const AppContext& ctx, AssetScope& scope)
    : ctx_(ctx), scope_(scope), server_(std::make_unique<BridgeHttp>()), token_(random_token()) {}

BridgeShell::~BridgeShell() = default;

Result<int> BridgeShell::bind(int port) {
  server_->set_payload_max_length(kMostArguments);
  if (port == 0) port_ = server_->bind_to_any_port("127.0.0.1");
  else port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  if (port_ <= 0) return fail("Couldn't listen on 127.0.0.1" + (port ? ":" + std::to_string(port) : std::string()) + ".");
  // The system's httplib listens with a queue of 5, fixed when it was built: a page opening
  // a dozen connections at once on a busy machine would have some dropped and their calls
  // unanswered.
  const int listening = server_->listening();
  if (::listen(listening, kListenQueue) != 0)
    std::fprintf(stderr, "mavikord: the bridge's listen queue stays short: %s\n", std::strerror(errno));
  // Each connection gets a thread of its own once its request has arrived: an event stream or
  // a call waiting minutes for its command must not leave the next call queued. Until then it
  // waits in the front, which holds no thread for it.
  threads_ = std::make_unique<ConnectionThreads>(kMostConnections);
  front_ = std::make_unique<ConnectionFront>(
      listening, ConnectionFront::Limits{},
      [token = token_](std::string_view head) { return head_shows_token(head, token); },
      [server = server_.get()](FrontConnection& c) { return server->serve(c); }, *threads_);
  {
    std::lock_guard lock(clients_mutex_);
    if (stopping_) front_->stop();
  }
  return port_;
}

std::string BridgeShell::address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

void BridgeShell::install_routes(IpcRouter& router) {
  refuse_foreign_requests();
  route_page();
  route_commands(router);
  route_events();
  route_assets();
}

void BridgeShell::refuse_foreign_requests() {
  const std::string p = std::to_string(port_);
  const std::vector<std::string> hosts = {"127.0.0.1:" + p, "localhost:" + p};
  const std::vector<std::string> origins = {"http://127.0.0.1:" + p, "http://localhost:" + p};

  // Every request: a loopback peer, a Host naming the bridge, and no foreign Origin. A page
  // elsewhere reaching 127.0.0.1 (or a name rebound to it) fails one of these. Judged on the
  // head: a refused request's body is never read.
  server_->judge_heads_by([=, token = token_](const httplib::Request& req) -> std::optional<Refusal> {
    if (!req.remote_addr.starts_with("127.")) return Refusal{403, "Only this computer may use the bridge."};
    std::string host = req.get_header_value("Host");
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) return Refusal{403, "The Host is not this bridge."};
    if (req.has_header("Origin")) {
      std::string origin = req.get_header_value("Origin");
      if (std::find(origins.begin(), origins.end(), origin) == origins.end())
        return Refusal{403, "Calls from another site are refused."};
    }
    if (!BridgeHttp::announces_body(req)) return std::nullopt;
    // Only a call carrying the token has its body read, and only up to the ceiling, counted
    // before a byte of it is taken: the server would read a body sent in chunks, compressed,
    // or to a route that takes none whole into memory first (four of 700 MiB held 3.6 GB), the
    // out-of-memory killer's pick on a laptop in the middle of an offload. The page always
    // sends its arguments as they are, with their length.
    if (req.method != "POST") return Refusal{400, "Only a call carries a body."};
    if (!same_token(req.get_header_value("X-Mavikord-Token"), token))
      return Refusal{403, "The bridge token is missing or wrong."};
    if (req.has_header("Transfer-Encoding")) return Refusal{411, "A call's arguments must come with their length."};
    if (const std::string coding = req.get_header_value("Content-Encoding"); !coding.empty() && coding != "identity")
      return Refusal{415, "A call's arguments must come uncompressed."};
    const std::string length = req.get_header_value("Content-Length");
    if (req.get_header_value_count("Content-Length") != 1 || length.size() > 12 ||
        length.find_first_not_of("0123456789") != std::string::npos || std::stoull(length) > kMostArguments)
      return Refusal{413, "A call's arguments may be at most 64 MiB."};
    return std::nullopt;
  });
  server_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (const auto refusal = BridgeHttp::refused(req)) {
      send_json(res, refusal->status, {{"error", refusal->why}});
      return httplib::Server::HandlerResponse::Handled;
    }
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

void BridgeShell::route_page() {
  auto serve_page = [this](const httplib::Request& req, httplib::Response& res) {
    // The files are carried Brotli-compressed: a browser that takes "br" gets them as they are
    // (unpacking and packing again per request made the first page 4.2 times slower than a
    // static server). The page itself gets markup put in, so it is always unpacked. Sent
    // through a content provider of known length, which the server doesn't compress again.
    if (refuse_foreign(req, res)) return;
    const EmbeddedAsset* stored = find_page_asset(ctx_.assets, req.path);
    res.set_header("Vary", "Accept-Encoding");
    // No other page may frame the program's: one from another loopback port could lay its own
    // look over the tab that holds the token and have the user click the program's buttons.
    // Browsers older than frame-ancestors take the header.
    res.set_header("X-Frame-Options", "DENY");
    if (stored && stored->raw_size > 0 && !stored->mime.starts_with("text/html") &&
        accepts_brotli(req.get_header_value("Accept-Encoding"))) {
      res.set_header("Content-Encoding", "br");
      res.set_content_provider(stored->size, std::string(stored->mime),
                               [stored](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(reinterpret_cast<const char*>(stored->data) + offset, length);
                               });
      return;
    }
    auto asset = page_asset(ctx_.assets, req.path);
    if (!asset) {
      send_json(res, 404, {{"error", "No such page file."}});
      return;
    }
    if (asset->mime.starts_with("text/html")) {
      asset->bytes = insert_into_head(std::move(asset->bytes),
                                      "<meta name=\"referrer\" content=\"no-referrer\">" + csp_meta(ctx_.config.csp) +
                                          "<script src=\"/__mavikord/env.js\"></script>");
      // frame-ancestors counts only in the header: a policy in the markup can't carry it.
      res.set_header("Content-Security-Policy", ctx_.config.csp + kNotFramed);
    }
    res.set_content(std::move(asset->bytes), asset->mime.c_str());
  };
  server_->Get("/", serve_page);
  server_->Get("/index.html", serve_page);
  server_->Get(R"(/assets/.*)", serve_page);
  server_->Get(R"(/[^/]+\.(svg|png|ico|json|txt|webmanifest))", serve_page);

  server_->Get("/__mavikord/env.js", [this](const httplib::Request& req, httplib::Response& res) {
    // No token here, and no other site's page may include it: see refuse_foreign.
    if (refuse_foreign(req, res)) return;
    res.set_content(page_environment_script(ctx_, "main", "http", "/asset/"), "text/javascript; charset=utf-8");
  });
}

void BridgeShell::route_commands(IpcRouter& router) {
  server_->Post(R"(/ipc/(.+))", [this, &router](const httplib::Request& req, httplib::Response& res) {
    if (!same_token(req.get_header_value("X-Mavikord-Token"), token_)) {
      send_json(res, 403, {{"error", "The bridge token is missing or wrong."}});
      return;
    }
    std::string name = req.matches[1];
    nlohmann::json args = nlohmann::json::object();
    if (!req.body.empty()) {
      // Arguments nested deeper than the strict reader takes are refused like any other bad
      // body: each command copies its arguments, and such a tree can't be copied without
      // running out of stack.
      const bool too_deep = strict::nesting_refusal(req.body).has_value();
      if (!too_deep) args = parse_json_in_place(req.body);
      // The body is read once: what it holds is in the tree now, and a long one held beside it
      // while the command runs cost as much again. The request is the server's own, handed here
      // only to read; nothing after this handler reads its body.
      std::string().swap(const_cast<httplib::Request&>(req).body);
      if (too_deep || args.is_discarded() || !args.is_object()) {
        send_json(res, 400, {{"error", "The arguments are not a JSON object."}});
        return;
      }
    }
    std::string window = req.has_header("X-Mavikord-Window") ? req.get_header_value("X-Mavikord-Window") : "main";
    auto answer = std::make_shared<std::optional<Result<nlohmann::ordered_json>>>();
    auto stream = std::make_shared<StreamedAnswer>(
        [calls = calls_] {
          std::lock_guard lock(calls->mutex);
          calls->answered.notify_all();
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kLongestCall), answer_frame().head, answer_frame().tail);
    {
      // An answer still being sent when the bridge closes is cut off, so the exit never waits
      // for a command writing a long answer.
      std::lock_guard lock(calls_->mutex);
      std::erase_if(calls_->streams, [](const std::weak_ptr<StreamedAnswer>& s) { return s.expired(); });
      calls_->streams.push_back(stream);
      if (calls_->closing) stream->cut_off();
    }
    router.handle(
        name, std::move(args), window, PageOrigin::local,
        [calls = calls_, answer, stream](Result<nlohmann::ordered_json> r) {
          // A command that fails after sending part of its answer has its answer cut off, so
          // the page sees a call that broke rather than a text that ends in the middle.
          if (!r && stream->started()) stream->cut_off();
          else stream->finish();
          std::lock_guard lock(calls->mutex);
          if (!*answer) *answer = std::move(r);
          calls->answered.notify_all();
        },
        stream);
    // Only this connection's thread waits. A hung command is given up after a time limit,
    // and every waiting call when the bridge closes, so the exit never waits for one.
    std::unique_lock lock(calls_->mutex);
    calls_->answered.wait_for(lock, kLongestCall,
                              [&] { return answer->has_value() || stream->started() || calls_->closing; });
    if (stream->started()) {
      lock.unlock();
      send_streamed(res, std::move(stream));
      return;
    }
    if (!*answer) {
      bool closing = calls_->closing;
      lock.unlock();
      stream->cut_off();  // a command that starts its answer after all is stopped at its first piece
      send_json(res, 200, {{"error", closing ? "Mavikord is closing." : "The command took too long to answer."}});
      return;
    }
    Result<nlohmann::ordered_json> r = std::move(**answer);
    lock.unlock();
    if (r && is_prewritten(*r)) {
      send_prewritten(res, std::move(*r));
      return;
    }
    send_json(res, 200, answer_object(std::move(r)));
  });
}

void BridgeShell::route_events() {
  server_->Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
    if (!same_token(req.get_param_value("token"), token_)) {
      send_json(res, 403, {{"error", "The bridge token is missing or wrong."}});
      return;
    }
    auto client = std::make_shared<Client>();
    client->window = req.has_param("window") ? req.get_param_value("window") : "main";
    {
      std::lock_guard lock(clients_mutex_);
      // A stream that reached here in the instant of a stop would never hear it: its
      // keep-alives would hold the exit, and the data folder's lock, as long as the tab stays.
      client->closed = stopping_;
      clients_.push_back(client);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [client](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(client->mutex);
          if (client->queue.empty() && !client->closed) {
            client->cv.wait_for(lock, kKeepAlive, [&] { return !client->queue.empty() || client->closed; });
          }
          if (client->closed) {
            sink.done();
            return false;
          }
          std::string out;
          if (client->queue.empty()) out = ": keep-alive\n\n";
          while (!client->queue.empty()) {
            out += client->queue.front();
            client->queue.pop_front();
          }
          lock.unlock();
          return sink.write(out.data(), out.size());
        },
        [this, client](bool) {
          std::lock_guard lock(clients_mutex_);
          std::erase(clients_, client);
        });
    // Tell the page at once that the stream is open.
    std::lock_guard lock(client->mutex);
    client->queue.push_back(": connected\n\n");
  });
}

void BridgeShell::route_assets() {
  server_->Get(R"(/asset/([0-9a-f]+)/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    if (!same_token(req.matches[1].str(), token_)) {
      send_json(res, 403, {{"error", "The bridge token is missing or wrong."}});
      return;
    }
    // The router already decoded the path once; that is the file's name.
    std::string path = req.matches[2];
    if (!path.starts_with("/")) path.insert(path.begin(), '/');
    // Opened on a thread of its own and waited for a short while only: a picture on a drive
    // that hangs is answered 503 and its connection let go, so the browser's few connections
    // to the bridge never all wait there while the page's calls and events queue behind them.
    auto opened = std::make_shared<AssetRead>(scope_, path);
    switch (opened->wait(std::chrono::steady_clock::now() + kAssetOpenLimit)) {
      case AssetRead::State::waiting:
        send_json(res, 503, {{"error", opened->give_up()}});
        return;
      case AssetRead::State::unanswered:
        send_json(res, 503, {{"error", opened->sentence()}});
        return;
      case AssetRead::State::refused:
        send_json(res, 403, {{"error", opened->sentence()}});
        return;
      case AssetRead::State::opened:
        break;
    }
    const std::string mime = opened->mime();
    for (const auto& [name, value] : asset_response_headers(mime)) res.set_header(name, value);
    send_file_part(res, std::move(opened), mime, req.get_header_value(kAskedRange));
  });
}

void BridgeShell::run(IpcRouter& router, const std::function<void()>& on_ready) {
  if (!front_) return;
  install_routes(router);
  // The front hears a stop from the moment it is made, also one asked before it runs.
  if (on_ready) on_ready();
  if (!front_->run()) std::fprintf(stderr, "mavikord: the bridge couldn't wait for connections: %s\n", std::strerror(errno));
  // No new connection waits on a program that is ending: the next bridge may take the port.
  ::close(server_->listening());
  // The requests being answered end (their calls are told the program is closing); kept
  // connections close with the front. A request whose file read waits on a drive that hangs
  // may never end: past the grace it is left behind.
  if (!threads_->shutdown_within(kExitGrace)) {
    connections_left_ = true;
    std::fprintf(stderr, "mavikord: a page request was still being answered after %llds; closing without it\n",
                 static_cast<long long>(kExitGrace.count()));
  } else if (!asset_reads_end_within(std::chrono::seconds(1))) {
    // A picture's open still waits on a drive that hangs, in the asset scope the shell lends.
    connections_left_ = true;
    std::fprintf(stderr, "mavikord: a picture on a drive that doesn't answer was still being opened; closing without it\n");
  }
}

void BridgeShell::push(const std::string& target, std::string_view name, const nlohmann::ordered_json& payload) {
  std::string text = event_text(name, payload);
  std::lock_guard lock(clients_mutex_);
  for (const auto& c : clients_) {
    if (!target.empty() && c->window != target) continue;
    {
      std::lock_guard cl(c->mutex);
      c->queue.push_back(text);
    }
    c->cv.notify_all();
  }
}

void BridgeShell::emit(std::string_view name, const nlohmann::ordered_json& payload) { push("", name, payload); }

void BridgeShell::emit_to(const std::string& label, std::string_view name, const nlohmann::ordered_json& payload) {
  push(label, name, payload);
}

std::vector<std::string> BridgeShell::window_labels() { return {"main"}; }

Status BridgeShell::open_page_window(const PageWindowRequest&) {
  return fail("The browser opens its own windows; open the address again in a new tab.");
}

Status BridgeShell::open_report_window(const ReportWindowRequest&) {
  return fail("printing needs the desktop window");
}

void BridgeShell::close_window(const std::string&) {}

void BridgeShell::window_facility(const std::string& name, const nlohmann::json&, const std::string&, Reply reply) {
  if (name.starts_with("plugin:dialog|"))
    return reply(fail("The browser can't show the program's file dialogs; type the full path instead."));
  if (name == "plugin:window|title") return reply(nlohmann::json("Mavikord"));
  // Answering null here would tell the page a window opened that never did.
  if (name == "plugin:webview|create_webview_window")
    return reply(fail("A second window isn't available in the browser. Use Mavikord's own window to work on two jobs at once."));
  reply(nlohmann::json(nullptr));
}

void BridgeShell::request_exit(int code, bool restart) {
  exit_code_ = code;
  restart_ = restart;
  {
    std::lock_guard lock(calls_->mutex);
    calls_->closing = true;
    for (const auto& s : calls_->streams)
      if (auto live = s.lock()) live->cut_off();
    calls_->answered.notify_all();
  }
  {
    std::lock_guard lock(clients_mutex_);
    stopping_ = true;
    for (const auto& c : clients_) {
      std::lock_guard cl(c->mutex);
      c->closed = true;
      c->cv.notify_all();
    }
    if (front_) front_->stop();
  }
}

}  // namespace mk
