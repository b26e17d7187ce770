#pragma once
// The update channel: the release manifest at the configured address, the package it names,
// its minisign signature checked against the program's update key before anything changes,
// and the program file replaced in one step.
//
// Manifest (JSON): {"version": "1.2.3", "notes": "…", "pub_date": "…",
//   "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<.minisig text or base64 of it>"}}}
// A top-level "url" and "signature" serve when there is no entry for this platform.
#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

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

// How far a package download is: the bytes received so far and the length the server
// announced (none when it announced none). Called on the downloading thread.
// The event a page window hears while it downloads an update:
// {"received": <bytes so far>, "total": <the announced length or null>}.
inline constexpr std::string_view kUpdateProgressEvent = "update-progress";

using DownloadProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// The version a package's signed trusted comment names: the comment reads
// "mavikord <version>", optionally followed by a blank or tab and more text. None otherwise.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Reads one manifest text against the current version: none when it offers nothing newer.
// Fails with "The update information can't be read." and the like.
Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view text, const std::string& current_version);

class Updater {
 public:
  explicit Updater(UpdaterOptions options) : options_(std::move(options)) {}

  // Fetches the manifest. Blocking, with a time limit; any thread. Without a manifest
  // address (the check turned off) answers no offer and connects to nothing.
  Result<std::optional<UpdateOffer>> check() const;

  // Downloads the offer's package, verifies its signature and only then replaces the
  // program file. A signature that doesn't verify fails with its sentence and changes nothing.
  // `progress` hears of the download at most every 100 ms and once at its end.
  Status download_and_install(const UpdateOffer& offer, const DownloadProgress& progress = {}) const;

  // Downloads the offer's package without installing it; `progress` as above.
  Result<std::string> download(const UpdateOffer& offer, const DownloadProgress& progress = {}) const;

  // Verifies `package` for `offer` and installs it; the second half of download_and_install.
  // The signed trusted comment must name the offered version, and that version must be newer
  // than the running one, so an older signed package offered as newer is refused:
  //   "The update package is signed as version <v>, not as the <offered> on offer."
  //   "The update package is signed as version <v>, which is not newer than this <current>."
  //   "The update package's signature names no version."
  Status install(const UpdateOffer& offer, const std::string& package) const;

  const UpdaterOptions& options() const { return options_; }

 private:
  UpdaterOptions options_;
};

// GET of one address through the shared HTTP client (TLS checks, busy answers retried) with a
// time limit; plain HTTP only to a loopback address, also after redirects. Fails with
// "Couldn't reach the update server: <reason>", "The update server answered <status>." or
// "The update server sent more than expected.". `progress` as for download_and_install.
Result<std::string> http_get(const std::string& url, std::chrono::seconds limit, std::size_t max_bytes,
                             const DownloadProgress& progress = {});

}  // namespace mk
