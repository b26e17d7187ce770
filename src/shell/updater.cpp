/*
 * Fetches a release manifest, judges whether it offers a newer version, downloads the package into
 * memory and replaces the program file with it. Both downloads go through http_get, which limits
 * address, time and size. The manifest's version only decides whether there is an offer; install
 * takes the version again from the signed comment and holds it against the offer and the running
 * program before it writes. Only the options are kept between calls, so the caller carries the
 * offer from check to install.
 */
#include "shell/updater.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "app/config.h"
#include "common/atomic_write.h"
#include "common/http_client.h"
#include "platform/sys_error.h"
#include "shell/minisign.h"

namespace mk {

namespace fs = std::filesystem;

void to_json(nlohmann::json& j, const UpdateOffer& o) {
  j = {{"version", o.version}, {"currentVersion", o.current_version}, {"date", o.date}, {"body", o.body}};
}

namespace {

constexpr auto kProgressEvery = std::chrono::milliseconds(100);

bool is_loopback_http(std::string_view url) {
  for (const char* p : {"http://127.", "http://localhost:", "http://localhost/", "http://[::1]"})
    if (url.starts_with(p)) return true;
  return false;
}

bool allowed_address(std::string_view url) { return url.starts_with("https://") || is_loopback_http(url); }

// The key looked up under the manifest's "platforms". When the manifest has no such key, its
// top-level url and signature are read instead.
const char* platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux";
#endif
}

std::optional<std::uint64_t> content_length(const HttpResponse& answer) {
  auto v = answer.header("content-length");
  // At most nineteen digits keep the sum below from overflowing: 9999999999999999999 still fits in
  // 64 bits, twenty digits might not. A longer, empty or non-numeric length counts as none
  // announced.
  if (!v || v->empty() || v->size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

// Tells `progress` of the bytes as they come, at most every 100 ms, and once at the end.
class ProgressPacer {
 public:
  ProgressPacer(const DownloadProgress& progress, std::optional<std::uint64_t> total)
      : progress_(progress), total_(total) {}
  void add(std::size_t n) {
    received_ += n;
    auto now = std::chrono::steady_clock::now();
    // The first piece is told at once. With pieces at 0, 40 and 120 ms the calls come at 0 and
    // 120, and the second count includes the piece that was held back.
    if (!progress_ || (told_ && now - last_ < kProgressEvery)) return;
    told_ = true;
    last_ = now;
    progress_(received_, total_);
  }
  // Skips the pacing, so the full count is heard even when the last piece came within 100 ms of
  // the last call.
  void finish() {
    if (progress_) progress_(received_, total_);
  }

 private:
  // A reference: the callback must outlive this object.
  const DownloadProgress& progress_;
  std::optional<std::uint64_t> total_;
  std::uint64_t received_ = 0;
  bool told_ = false;
  std::chrono::steady_clock::time_point last_;
};

std::string capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

Result<std::string> http_get(const std::string& url, std::chrono::seconds limit, std::size_t max_bytes,
                             const DownloadProgress& progress) {
  if (!allowed_address(url)) return fail("The update address must use HTTPS: " + url);
  HttpClientSettings settings;
  settings.total_limit = limit;
  settings.connect_limit = std::min<std::chrono::milliseconds>(settings.connect_limit, limit);
  auto client = shared_http_client(settings);
  if (!client) return fail("Couldn't reach the update server: " + client.error());
  HttpRequest request = HttpRequest::get(url);
  request.header("User-Agent", "Mavikord updater");
  auto answer = send_with_retry(*client, std::move(request), "the update server");
  if (!answer) return fail(capitalised(answer.error()));
  // A redirect may not take the download off HTTPS.
  if (std::string where = answer->effective_url(); !where.empty() && !allowed_address(where))
    return fail("The update address must use HTTPS: " + where);
  if (answer->status() != 200) return fail("The update server answered " + std::to_string(answer->status()) + ".");

  auto total = content_length(*answer);
  // An announced length over the limit ends the download before the body is read. The check on
  // each piece below is still needed, as the length may be missing or wrong.
  if (total && *total > max_bytes) return fail("The update server sent more than expected.");
  std::string data;
  ProgressPacer pacer(progress, total);
  // Lets an oversized body keep its own sentence; going by the read's error alone, it would be
  // told as a server that couldn't be reached.
  bool too_big = false;
  auto read = read_response_to(*answer, [&](std::string_view piece) -> Status {
    if (data.size() + piece.size() > max_bytes) {
      too_big = true;
      return fail("The update server sent more than expected.");
    }
    data.append(piece);
    pacer.add(piece.size());
    return ok();
  });
  if (too_big) return fail("The update server sent more than expected.");
  if (!read) return fail("Couldn't reach the update server: " + read.error());
  pacer.finish();
  return data;
}

std::optional<std::string> signed_version(std::string_view comment) {
  constexpr std::string_view prefix = "mavikord ";
  if (!comment.starts_with(prefix)) return std::nullopt;
  comment.remove_prefix(prefix.size());
  // Without a blank or tab the search gives npos and the whole rest is taken: "mavikord 1.4.0" and
  // "mavikord 1.4.0 more" both give "1.4.0".
  std::string_view version = comment.substr(0, comment.find_first_of(" \t"));
  if (!parse_semver(version)) return std::nullopt;
  if (version.starts_with("v")) version.remove_prefix(1);
  return std::string(version);
}

Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view text, const std::string& current_version) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("version") || !j["version"].is_string())
    return fail("The update information can't be read.");
  auto offered = parse_semver(j["version"].get<std::string>());
  auto current = parse_semver(current_version);
  if (!offered || !current) return fail("The update information can't be read.");
  // Answered before the package fields are looked at, so a manifest with nothing newer is no error
  // even if it names no package for this platform.
  if (!semver_newer(*offered, *current)) return std::optional<UpdateOffer>{};
  UpdateOffer o;
  o.version = j["version"].get<std::string>();
  if (o.version.starts_with("v")) o.version.erase(0, 1);
  o.current_version = current_version;
  // A missing or non-string field reads as empty, which passes for date and notes and is caught
  // below for url and signature. The contains test must come first: operator[] on a const object
  // is undefined for a missing key.
  auto text_of = [](const nlohmann::json& obj, const char* key) {
    return obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : std::string();
  };
  o.date = text_of(j, "pub_date");
  o.body = text_of(j, "notes");
  const nlohmann::json* entry = &j;
  // The platform's entry replaces the top level as a whole: one with a url but no signature is
  // refused, not completed from the top level.
  if (j.contains("platforms") && j["platforms"].is_object() && j["platforms"].contains(platform_key()))
    entry = &j["platforms"][platform_key()];
  o.url = text_of(*entry, "url");
  o.signature = text_of(*entry, "signature");
  if (o.url.empty() || o.signature.empty()) return fail("The update offers no package for this computer.");
  return std::optional<UpdateOffer>(std::move(o));
}

Result<std::optional<UpdateOffer>> Updater::check() const {
  // No address: the user turned the check off, and nothing is asked of anyone.
  if (options_.manifest_url.empty()) return std::optional<UpdateOffer>();
  // A manifest may take 1 MiB (1 << 20 bytes) at most.
  MK_ASSIGN(text, http_get(options_.manifest_url, options_.time_limit, 1u << 20));
  return read_update_manifest(text, options_.current_version);
}

Result<std::string> Updater::download(const UpdateOffer& offer, const DownloadProgress& progress) const {
  return http_get(offer.url, options_.time_limit * 10, options_.max_package_bytes, progress);
}

Status Updater::download_and_install(const UpdateOffer& offer, const DownloadProgress& progress) const {
  MK_ASSIGN(package, download(offer, progress));
  return install(offer, package);
}

Status Updater::install(const UpdateOffer& offer, const std::string& package) const {
  MK_ASSIGN(key, parse_minisign_public_key(options_.pubkey));
  MK_ASSIGN(comment, minisign_verify(key, package, offer.signature));
  // The manifest is not signed, its version could be anything; the signed comment says
  // which release this package really is.
  auto version = signed_version(comment);
  if (!version) return fail("The update package's signature names no version.");
  auto signed_as = parse_semver(*version);
  // Being newer isn't enough: on 1.0.0, an offer of 2.0.0 whose package is signed as 1.1.0 stops
  // here.
  auto offered = parse_semver(offer.version);
  if (!offered || *signed_as != *offered)
    return fail("The update package is signed as version " + *version + ", not as the " + offer.version +
                " on offer.");
  // Compared again because an offer can reach install without passing read_update_manifest.
  auto current = parse_semver(options_.current_version);
  if (!current || !semver_newer(*signed_as, *current))
    return fail("The update package is signed as version " + *version + ", which is not newer than this " +
                options_.current_version + ".");

  // Only a verified package gets near the program file, and it appears there whole or not at
  // all: the atomic writer puts it beside the target, makes it executable, flushes it, then
  // renames it over in one step. The program's folder must already be there.
  const fs::path target = options_.install_path;
  const std::string_view bytes = package;
  auto written = write_file_atomic(target.string(), std::span<const std::string_view>(&bytes, 1),
                                   AtomicWriteOptions{.mode = 0755, .create_parents = false});
  if (!written)
    return fail("The update can't be installed in " + target.parent_path().string() + ": " +
                os_error_text(written.error().code));
  return ok();
}

}  // namespace mk
