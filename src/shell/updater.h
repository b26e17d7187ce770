#pragma once
// The update channel: the release manifest at the configured address, the package it names,
// its minisign signature checked against the program's update key before anything changes,
// and the program file replaced in one step.
//
// Manifest (JSON): {"version": "1.2.3", "notes": "…", "pub_date": "…",
//   "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<.minisig text or base64 of it>"}}}
// A top-level "url" and "signature" serve when there is no entry for this platform.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace mk {

struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::string date;
  std::string body;
  std::string url;
  std::string signature;
};
void to_json(nlohmann::json& j, const UpdateOffer& o);  // what the page sees (no url or signature)

struct UpdaterOptions {
  std::string manifest_url;
  std::string pubkey;           // as configured: base64 of a minisign public-key file
  std::string current_version;  // "0.9.1"
  std::filesystem::path install_path;  // the program file an update replaces
  std::chrono::seconds time_limit{60};    // for the manifest; the package gets ten times it
  std::size_t max_package_bytes = 512u * 1024u * 1024u;
};

// Reads one manifest text against the current version: none when it offers nothing newer.
// Fails with "The update information can't be read." and the like.
Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view text, const std::string& current_version);

class Updater {
 public:
  explicit Updater(UpdaterOptions options) : options_(std::move(options)) {}

  // Fetches the manifest. Blocking, with a time limit; any thread.
  Result<std::optional<UpdateOffer>> check() const;

  // Downloads the offer's package, verifies its signature and only then replaces the
  // program file. A signature that doesn't verify fails with its sentence and changes nothing.
  Status download_and_install(const UpdateOffer& offer) const;

  // Verifies `package` for `offer` and installs it; the second half of download_and_install.
  Status install(const UpdateOffer& offer, const std::string& package) const;

  const UpdaterOptions& options() const { return options_; }

 private:
  UpdaterOptions options_;
};

// GET of one address with TLS certificate checks and a time limit; plain HTTP only to a
// loopback address. Fails with "Couldn't reach the update server: <reason>" or
// "The update server answered <status>.".
Result<std::string> http_get(const std::string& url, std::chrono::seconds limit, std::size_t max_bytes);

}  // namespace mk
