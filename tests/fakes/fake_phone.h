#pragma once
// A stand-in for the companion phone app on loopback: /v1/info and /v1/pair answer what the
// test scripts (statuses, bodies, a Content-Length that lies, chunks on a timer, stalls), and
// every request is logged. The rest of /v1 answers per method and path as scripted; with a
// folder to share, GET /v1/files lists it and GET /v1/files/<path> serves its files; with a
// token, every request but /v1/info and /v1/prove without "Bearer <token>" gets 401. POST
// /v1/prove is answered as the app answers it: an HMAC of the challenge keyed with the token
// (and a signature with the device key when it has one); without a token it is an app that
// doesn't know the check (404). Listens on 127.0.0.1 by default, or on another loopback address
// (127.0.0.2 is outside the HTTP client's built-in no-proxy list).
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mk::test {

struct PhoneAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Sent as Content-Length; the body is then `body` followed by a stall (no more bytes), or
  // with `close_after_body` by the connection closed.
  std::optional<std::size_t> declared_length;
  bool close_after_body = false;
  // A chunked body: these pieces, one every `chunk_every`, the first after that wait too.
  std::vector<std::string> chunks;
  std::chrono::milliseconds chunk_every{0};
};

struct PhoneRequest {
  std::string method, path, body;
  std::multimap<std::string, std::string> headers;  // names lower-cased
};

class FakePhone {
 public:
  explicit FakePhone(const std::string& address = "127.0.0.1");
  ~FakePhone();
  FakePhone(const FakePhone&) = delete;
  FakePhone& operator=(const FakePhone&) = delete;

  int port() const { return port_; }
  const std::string& address() const { return address_; }

  // The answer to every GET /v1/info and POST /v1/pair from now on.
  void info(PhoneAnswer answer);
  void pair(PhoneAnswer answer);
  // A well-formed info body.
  static std::string info_body(const std::string& id = "0123456789abcdef", const std::string& device = "Anna's Pixel",
                               int v = 2, const std::string& version = "1.4");

  // The answer to `method` `path` (exact, without the query) from now on, over the shared folder.
  void answer(const std::string& method, const std::string& path, PhoneAnswer answer);
  // Shares the files below `folder` (names beginning with "." skipped): sizes and mtimes as
  // the disk has them now, unless `listed` gives a path's listed size.
  void share(const std::filesystem::path& folder, std::map<std::string, std::uint64_t> listed_sizes = {});
  // The token every request but /v1/info and /v1/prove must carry, and the key of the proof;
  // empty: none checked, and no proof given.
  void require_token(const std::string& token);
  // The pairing token the proof is keyed with, without checking it on other requests (the
  // program form, whose pairings aren't scripted).
  void prove_with(const std::string& token);
  // The device key (a PEM file of a P-256 key) the proof is also signed with; empty: none.
  void device_key(const std::filesystem::path& pem);
  // false: POST /v1/prove gets a 404, as from an app older than the check.
  void proves(bool answers);

  std::vector<PhoneRequest> requests() const;
  // "METHOD PATH" of every request so far.
  std::vector<std::string> request_lines() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::string address_;
  int port_ = 0;
};

}  // namespace mk::test
