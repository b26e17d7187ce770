#include "shell/updater.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/config.h"
#include "platform/sys_error.h"
#include "shell/minisign.h"

namespace mk {

namespace fs = std::filesystem;

void to_json(nlohmann::json& j, const UpdateOffer& o) {
  j = {{"version", o.version}, {"currentVersion", o.current_version}, {"date", o.date}, {"body", o.body}};
}

namespace {

bool is_loopback_http(const std::string& url) {
  for (const char* p : {"http://127.", "http://localhost:", "http://localhost/", "http://[::1]"})
    if (url.starts_with(p)) return true;
  return false;
}

struct Sink {
  std::string data;
  std::size_t max;
  bool too_big = false;
};

size_t on_data(char* ptr, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  if (s->data.size() + size * n > s->max) {
    s->too_big = true;
    return 0;
  }
  s->data.append(ptr, size * n);
  return size * n;
}

const char* platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux";
#endif
}

}  // namespace

Result<std::string> http_get(const std::string& url, std::chrono::seconds limit, std::size_t max_bytes) {
  if (!url.starts_with("https://") && !is_loopback_http(url))
    return fail("The update address must use HTTPS: " + url);
  static const bool inited = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  if (!inited) return fail("Couldn't reach the update server: the network library didn't start.");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return fail("Couldn't reach the update server: the network library didn't start.");
  Sink sink{{}, max_bytes};
  char err[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, static_cast<long>(limit.count()));
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_USERAGENT, "Mavikord updater");
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, err);
  CURLcode rc = curl_easy_perform(h.get());
  if (sink.too_big) return fail("The update server sent more than expected.");
  if (rc != CURLE_OK) return fail(std::string("Couldn't reach the update server: ") + (*err ? err : curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return fail("The update server answered " + std::to_string(status) + ".");
  return std::move(sink.data);
}

Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view text, const std::string& current_version) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("version") || !j["version"].is_string())
    return fail("The update information can't be read.");
  auto offered = parse_semver(j["version"].get<std::string>());
  auto current = parse_semver(current_version);
  if (!offered || !current) return fail("The update information can't be read.");
  if (!semver_newer(*offered, *current)) return std::optional<UpdateOffer>{};
  UpdateOffer o;
  o.version = j["version"].get<std::string>();
  if (o.version.starts_with("v")) o.version.erase(0, 1);
  o.current_version = current_version;
  auto text_of = [](const nlohmann::json& obj, const char* key) {
    return obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : std::string();
  };
  o.date = text_of(j, "pub_date");
  o.body = text_of(j, "notes");
  const nlohmann::json* entry = &j;
  if (j.contains("platforms") && j["platforms"].is_object() && j["platforms"].contains(platform_key()))
    entry = &j["platforms"][platform_key()];
  o.url = text_of(*entry, "url");
  o.signature = text_of(*entry, "signature");
  if (o.url.empty() || o.signature.empty()) return fail("The update offers no package for this computer.");
  return std::optional<UpdateOffer>(std::move(o));
}

Result<std::optional<UpdateOffer>> Updater::check() const {
  MK_ASSIGN(text, http_get(options_.manifest_url, options_.time_limit, 1u << 20));
  return read_update_manifest(text, options_.current_version);
}

Status Updater::download_and_install(const UpdateOffer& offer) const {
  MK_ASSIGN(package, http_get(offer.url, options_.time_limit * 10, options_.max_package_bytes));
  return install(offer, package);
}

Status Updater::install(const UpdateOffer& offer, const std::string& package) const {
  MK_ASSIGN(key, parse_minisign_public_key(options_.pubkey));
  MK_TRY(minisign_verify(key, package, offer.signature));

  // Only a verified package gets near the program file: write it beside the target under a
  // private name, make it executable, flush it, then rename it over in one step.
  const fs::path target = options_.install_path;
  const fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".update-" + std::to_string(::getpid()));
  auto failed = [&](int err) {
    ::unlink(tmp.c_str());
    return fail("The update can't be installed in " + target.parent_path().string() + ": " + os_error_text(err));
  };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) return fail("The update can't be installed in " + target.parent_path().string() + ": " + os_error_text(errno));
  size_t done = 0;
  while (done < package.size()) {
    ssize_t n = ::write(fd, package.data() + done, package.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return failed(e);
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return failed(e);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return failed(errno);
  if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok();
}

}  // namespace mk
