/*
 * Runs a scripted HTTP server on a thread of its own and answers as the phone would, from what a
 * test has set. GET, POST and PUT requests all end in serve, which logs the request, looks for a
 * scripted answer, then tries the computed proof, the token check and the shared folder, and falls
 * back to 404. The setters, the log and that choice share one mutex, so a test can change the
 * script while the server runs. A scripted answer is copied and sent after the lock is released,
 * because timed and stalled bodies take the same mutex to wait. Closing has to wake those waits
 * before it stops the server and joins the thread.
 */
#include "fakes/fake_phone.h"

#include <httplib.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace mk::test {

// `mutex` guards the members from `stopping` down to `proves`, as the server's handlers and the
// test's own thread both use them. prove and listing don't lock: serve calls them with the mutex
// held.
struct FakePhone::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  // Keyed by "info" or "pair" for those two routes, otherwise by the method, a blank and the path,
  // such as "PUT /v1/pack".
  std::map<std::string, PhoneAnswer> answers;
  std::vector<PhoneRequest> seen;
  std::optional<std::filesystem::path> shared;
  // By path relative to the shared folder, with forward slashes. It changes only what the listing
  // says; the file itself is served with its size on disk.
  std::map<std::string, std::uint64_t> listed_sizes;
  std::string token;
  // Kept apart from `token`, so a proof can be given without the other requests having to carry
  // the token.
  std::string proof_token;
  std::filesystem::path device_pem;
  bool proves = true;

  static std::string b64(const unsigned char* p, std::size_t n) {
    // EVP_EncodeBlock writes a closing NUL after the text, hence one byte more: 33 bytes need 44 +
    // 1. The resize below drops it again.
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(len));
    return out;
  }
  static std::string hmac(const std::string& key, const std::string& message, std::size_t keep = 32) {
    unsigned char md[32];
    std::size_t len = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                   reinterpret_cast<const unsigned char*>(message.data()), message.size(), md, sizeof md, &len))
      return {};
    return std::string(reinterpret_cast<char*>(md), std::min(len, keep));
  }
  // {"deviceKey": compressed SEC1 in base64, "sig": r‖s in base64} of `message` with the PEM's key.
  static std::optional<std::pair<std::string, std::string>> device_signature(const std::filesystem::path& pem,
                                                                             const std::string& message) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(pem.c_str(), "rb"), &std::fclose);
    if (!f) return std::nullopt;
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr),
                                                        &EVP_PKEY_free);
    if (!key) return std::nullopt;
    unsigned char point[65];
    std::size_t point_len = 0;
    // Asks for the uncompressed point, a lead byte with x and y. Another length, as from a key on
    // a larger curve or one set to the compressed form, ends without a signature.
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &point_len) != 1 ||
        point_len != 65)
      return std::nullopt;
    // The compressed form, as the phone names its key in hello.json: the parity of y, then x.
    point[0] = (point[64] & 1) ? 3 : 2;
    // The lead byte and x; y stays in the buffer but isn't encoded.
    point_len = 33;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::size_t der_len = 0;
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &der_len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
      return std::nullopt;
    // The call without a buffer gave only an upper bound. The second call sets der_len to the true
    // length, which varies with r and s, and that is what the parser below gets.
    std::vector<unsigned char> der(der_len);
    if (EVP_DigestSign(ctx.get(), der.data(), &der_len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
      return std::nullopt;
    // d2i_ECDSA_SIG moves the pointer it is given past what it has read, so it gets one of its
    // own.
    const unsigned char* at = der.data();
    std::unique_ptr<ECDSA_SIG, void (*)(ECDSA_SIG*)> sig(d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(der_len)), &ECDSA_SIG_free);
    if (!sig) return std::nullopt;
    unsigned char rs[64];
    // Pads with zeros on the left to 32 bytes, so that s begins at byte 32 even when r is a short
    // number.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), rs, 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), rs + 32, 32);
    return std::pair{b64(point, point_len), b64(rs, sizeof rs)};
  }

  // The app's answer to POST /v1/prove, written from the app's side of the contract: the
  // pairing named by an HMAC of its token, the answer an HMAC of "Mavikord Field proof v1",
  // the phone's id and the challenge, one a line, keyed with the token.
  void prove(const httplib::Request& req, httplib::Response& res) {
    // With exceptions off, bad JSON gives a discarded value, which the test below turns into a
    // 401.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    auto scripted = answers.find("info");
    // The id that goes into the proof is read from the scripted info answer, so both agree. With
    // no info scripted, the empty text doesn't parse and the request gets a 401.
    auto info = nlohmann::json::parse(scripted == answers.end() ? std::string() : scripted->second.body, nullptr, false);
    std::string pairing;
    // The first 16 bytes of the HMAC as 32 lower-case hex digits: a byte 0xA7 adds "a7".
    for (unsigned char c : hmac(proof_token, "Mavikord Field pairing", 16)) {
      static constexpr char kHex[] = "0123456789abcdef";
      pairing += kHex[c >> 4];
      pairing += kHex[c & 15];
    }
    // The order counts: value() and the lookups by name need an object, so the type checks come
    // first.
    if (body.is_discarded() || !body.is_object() || !body.contains("challenge") || !body["challenge"].is_string() ||
        body.value("pairing", std::string()) != pairing || info.is_discarded() || !info.is_object()) {
      res.status = 401;
      res.set_content(R"({"error":"not paired"})", "application/json");
      return;
    }
    const std::string message =
        "Mavikord Field proof v1\n" + info.value("id", std::string()) + "\n" + body["challenge"].get<std::string>();
    const std::string mac = hmac(proof_token, message);
    nlohmann::json answer = {{"mac", b64(reinterpret_cast<const unsigned char*>(mac.data()), mac.size())}};
    if (!device_pem.empty()) {
      // If the key can't be read or used, the answer still goes out, with the HMAC alone.
      if (auto signed_by = device_signature(device_pem, message)) {
        answer["deviceKey"] = signed_by->first;
        answer["sig"] = signed_by->second;
      }
    }
    res.set_content(answer.dump(), "application/json");
  }

  std::string listing() const {
    std::string out = R"({"files":[)";
    bool first = true;
    std::error_code ec;
    // The error_code forms don't throw, so a folder that can't be opened gives an empty list.
    // `shared` must be set, which serve checks before it calls.
    for (auto it = std::filesystem::recursive_directory_iterator(*shared, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename().string().starts_with(".")) {
        // Skipping the entry alone would still walk into a hidden folder and list what is in it.
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file()) continue;
      std::string rel = std::filesystem::relative(it->path(), *shared).generic_string();
      auto size = it->file_size();
      if (auto l = listed_sizes.find(rel); l != listed_sizes.end()) size = l->second;
      // Seconds of the file clock, whose epoch is up to the library, so the count may be negative;
      // the listing gives it without the sign.
      auto mtime = std::chrono::duration_cast<std::chrono::seconds>(it->last_write_time().time_since_epoch()).count();
      out += (first ? "" : ",") + std::string(R"({"path":")") + rel + R"(","size":)" + std::to_string(size) +
             R"(,"mtime":)" + std::to_string(mtime < 0 ? -mtime : mtime) + "}";
      first = false;
    }
    return out + "]}";
  }

  // A shared file streamed from disk, so a test of hundreds of megabytes holds none of it.
  void serve_file(const std::filesystem::path& file, httplib::Response& res) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    // The provider runs after this function has returned and is held in a std::function, which
    // must be copyable, so the open stream is shared with it.
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    res.status = 200;
    res.set_content_provider(static_cast<std::size_t>(size), "application/octet-stream",
                             [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // At most 1 MiB a call. The server calls again with the offset
                               // moved on, so a file of 2.5 MiB takes three calls.
                               static constexpr std::size_t kPiece = 1 << 20;
                               std::string buf(std::min(length, kPiece), '\0');
                               in->seekg(static_cast<std::streamoff>(offset));
                               in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                               if (in->gcount() <= 0) return false;  // shorter on disk than when listed
                               return sink.write(buf.data(), static_cast<std::size_t>(in->gcount()));
                             });
  }

  // Waits `d` unless the fake is closing; false when it is.
  bool pause(std::chrono::milliseconds d) {
    // The wait gives up the mutex while it lasts, so other requests go on being served. The caller
    // must not hold the mutex already.
    std::unique_lock lock(mutex);
    return !stopping_cv.wait_for(lock, d, [&] { return stopping; });
  }

  void serve(const std::string& route, const httplib::Request& req, httplib::Response& res) {
    PhoneAnswer a;
    {
      std::lock_guard lock(mutex);
      // Logged before any answer is chosen, so requests that end in 401 or 404 are in the log too.
      PhoneRequest r{req.method, req.path, req.body, {}};
      for (const auto& [k, v] : req.headers) {
        std::string name = k;
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF.
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        r.headers.emplace(name, v);
      }
      seen.push_back(std::move(r));
      auto it = answers.find(route);
      // The route's own name is tried first, so an answer set with info() wins over one set for
      // "GET /v1/info".
      if (it == answers.end()) it = answers.find(req.method + " " + req.path);
      // Comes after the scripted answers, so a test can replace the proof with one of its own.
      // Without a proof token the request falls through to the 404.
      if (it == answers.end() && req.method == "POST" && req.path == "/v1/prove" && proves && !proof_token.empty()) {
        prove(req, res);
        return;
      }
      // Checked even when a scripted answer was found, so a request without the token gets 401 in
      // its place.
      if (!token.empty() && req.path != "/v1/info" && req.path != "/v1/prove" &&
          req.get_header_value("Authorization") != "Bearer " + token) {
        res.status = 401;
        res.set_content(R"({"error":"not paired"})", "application/json");
        return;
      }
      if (it == answers.end() && shared && req.method == "GET") {
        if (req.path == "/v1/files") {
          res.set_content(listing(), "application/json");
          return;
        }
        if (req.path.starts_with("/v1/files/")) {
          // Cuts off the 10 characters of "/v1/files/", so "/v1/files/a/b.jpg" gives "a/b.jpg"
          // below the folder.
          auto file = *shared / req.path.substr(10);
          if (std::filesystem::is_regular_file(file)) return serve_file(file, res);
        }
      }
      if (it == answers.end()) {
        res.status = 404;
        res.set_content(R"({"error":"no scripted answer"})", "application/json");
        return;
      }
      // A copy, so that the script may change once the lock is gone while this answer is still
      // being sent.
      a = it->second;
    }
    res.status = a.status;
    if (a.declared_length) {
      std::string body = a.body;
      const bool close = a.close_after_body;
      res.set_content_provider(*a.declared_length, a.content_type,
                               [this, body, close](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // With a declared length of 100 and a body of 10, the first call
                                 // sends all 10 bytes and the next comes with offset 10. That one
                                 // waits, or with `close` doesn't, and then returns false, which
                                 // ends the connection short of the promised length.
                                 if (offset < body.size()) return sink.write(body.data() + offset, body.size() - offset);
                                 if (!close) pause(std::chrono::hours(1));  // the rest never comes
                                 return false;
                               });
      return;
    }
    if (!a.chunks.empty()) {
      auto chunks = a.chunks;
      auto every = a.chunk_every;
      // Shared, so that copies of the provider count through the same list of pieces.
      auto next = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider(a.content_type, [this, chunks, every, next](std::size_t, httplib::DataSink& sink) {
        if (*next == chunks.size()) {
          sink.done();
          return true;
        }
        // The wait comes before each piece, the first included, and none follows the last. When
        // the fake closes, the body is cut off without its end mark.
        if (!pause(every)) return false;
        const std::string& c = chunks[(*next)++];
        return sink.write(c.data(), c.size());
      });
      return;
    }
    res.set_content(a.body, a.content_type);
  }
};

FakePhone::FakePhone(const std::string& address) : impl_(std::make_unique<Impl>()), address_(address) {
  impl_->server.Get("/v1/info", [this](const httplib::Request& q, httplib::Response& r) { impl_->serve("info", q, r); });
  impl_->server.Post("/v1/pair", [this](const httplib::Request& q, httplib::Response& r) { impl_->serve("pair", q, r); });
  auto other = [this](const httplib::Request& q, httplib::Response& r) { impl_->serve("other", q, r); };
  // The server takes the first pattern that matches, so the catch-alls must be registered after
  // the two named routes.
  impl_->server.Get(".*", other);
  impl_->server.Post(".*", other);
  impl_->server.Put(".*", other);
  // Bound here and not on the thread, so the port is known when the constructor returns and a
  // failure is thrown to the test before any thread exists.
  port_ = impl_->server.bind_to_any_port(address);
  if (port_ <= 0) throw std::runtime_error("the fake phone could not listen on " + address);
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // Waits up to about a second, 500 times 2 ms, for the server to run, so that an early request or
  // stop finds it running.
  for (int i = 0; i < 500 && !impl_->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakePhone::~FakePhone() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the lock, so a waiter can't miss it between its test and its sleep. Without it,
    // the join below could wait out a stall of an hour.
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void FakePhone::info(PhoneAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers["info"] = std::move(answer);
}

void FakePhone::pair(PhoneAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers["pair"] = std::move(answer);
}

std::string FakePhone::info_body(const std::string& id, const std::string& device, int v, const std::string& version) {
  return R"({"v":)" + std::to_string(v) + R"(,"id":")" + id + R"(","name":"Anna","device":")" + device +
         R"(","platform":"android","app":"Mavikord Field","version":")" + version + R"("})";
}

void FakePhone::answer(const std::string& method, const std::string& path, PhoneAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  // The key has to be built just as serve builds it for its lookup. A second answer for the same
  // method and path replaces the first.
  impl_->answers[method + " " + path] = std::move(answer);
}

void FakePhone::share(const std::filesystem::path& folder, std::map<std::string, std::uint64_t> listed_sizes) {
  std::lock_guard lock(impl_->mutex);
  impl_->shared = folder;
  impl_->listed_sizes = std::move(listed_sizes);
}

void FakePhone::require_token(const std::string& token) {
  std::lock_guard lock(impl_->mutex);
  impl_->token = token;
  // Also replaces a token set earlier with prove_with, so to have the two differ, call prove_with
  // afterwards.
  impl_->proof_token = token;
}

void FakePhone::prove_with(const std::string& token) {
  std::lock_guard lock(impl_->mutex);
  impl_->proof_token = token;
}

void FakePhone::device_key(const std::filesystem::path& pem) {
  std::lock_guard lock(impl_->mutex);
  // Only the path is kept; the file is opened anew for each proof, so it has to stay in place.
  impl_->device_pem = pem;
}

void FakePhone::proves(bool answers) {
  std::lock_guard lock(impl_->mutex);
  impl_->proves = answers;
}

std::vector<std::string> FakePhone::request_lines() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  for (const PhoneRequest& r : impl_->seen) out.push_back(r.method + " " + r.path);
  return out;
}

std::vector<PhoneRequest> FakePhone::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returned as a copy made under the lock, so the caller can go through it while further requests
  // come in.
  return impl_->seen;
}

}  // namespace mk::test
