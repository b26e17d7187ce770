#include "platform/opening.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "platform/long_wait.h"
#include "platform/process.h"

namespace mk {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDefaultSiteHost = "mavikord.querbalt.com";
constexpr const char* kDefaultDownloadHost = "releases.querbalt.com";
constexpr const char* kDefaultSupportAddress = "support@querbalt.com";
constexpr std::size_t kProblemReportLimit = 8000;

// How long an opener is watched for an immediate failure before it counts as handed on.
constexpr auto kOpenerWatch = 3s;
// The file manager answers ShowItems at once; starting one by D-Bus activation takes longer.
constexpr auto kShowItemsLimit = 8s;

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

// The next code point of UTF-8 text, advancing `i`; none for an ill-formed sequence.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + len > s.size()) return std::nullopt;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3f);
  }
  i += len;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// True when every character passes: no white space, no control character, none of `banned`.
bool clean_text(std::string_view s, std::string_view banned) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto cp = next_code_point(s, i);
    if (!cp || is_white_space(*cp) || is_control(*cp)) return false;
    if (*cp < 0x80 && banned.find(static_cast<char>(*cp)) != std::string_view::npos) return false;
  }
  return true;
}

std::string opener_program() { return env_or("MAVIKORD_OPENER", "xdg-open"); }

}  // namespace

OpeningSettings opening_settings() {
  return {env_or("MAVIKORD_SITE_HOST", kDefaultSiteHost),
          env_or("MAVIKORD_DOWNLOAD_HOST", kDefaultDownloadHost),
          env_or("MAVIKORD_SUPPORT_ADDRESS", kDefaultSupportAddress)};
}

Status check_site_url(std::string_view url, const OpeningSettings& settings) {
  std::string site = "https://" + settings.site_host + "/";
  std::string download = "https://" + settings.download_host + "/";
  if ((url.starts_with(site) || url.starts_with(download)) && clean_text(url, "\"\\")) return ok();
  return fail(fmt::format("Only {} pages can be opened from here.", settings.site_host));
}

Status check_https_url(std::string_view url) {
  // Blanks, quotes and control characters are refused too: no link the page builds holds
  // them unencoded, and handlers differ in how they split or quote such a text.
  if (url.starts_with("https://") && clean_text(url, "\"'")) return ok();
  return fail("Only https links can be opened.");
}

Status check_problem_report_url(std::string_view url, const OpeningSettings& settings) {
  std::string prefix = "mailto:" + settings.support_address + "?";
  if (url.starts_with(prefix) && url.size() <= kProblemReportLimit &&
      url.find('\n') == std::string_view::npos && url.find('\0') == std::string_view::npos)
    return ok();
  return fail(fmt::format("Only a report to {} can be opened.", settings.support_address));
}

Status shell_open(const std::string& target) {
  // A NUL would cut the argument short: what opened would not be what was checked. A
  // leading "-" would read as an option; no checked target starts with one.
  if (target.empty() || target.find('\0') != std::string::npos || target.starts_with('-'))
    return fail(fmt::format("This computer couldn't open {} (error 1).", target));
  // Up to the watch time on the caller's thread: a long wait, so the lane starts another
  // worker for the bodies behind this one.
  LongWaitScope waiting;
  MK_ASSIGN(started, start_watched({opener_program(), target}, kOpenerWatch));
  if (started.exit_code && *started.exit_code != 0) {
    int code = started.term_signal ? 128 + started.term_signal : *started.exit_code;
    return fail(fmt::format("This computer couldn't open {} (error {}).", target, code));
  }
  return ok();
}

std::string file_uri(std::string_view path) {
  std::string out = "file://";
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

Status reveal_in_file_manager(const std::string& path) {
  if (path.find('"') != std::string::npos || path.find('\0') != std::string::npos)
    return fail("Bad file name");
  // The URI is percent-encoded, so the GVariant text around it cannot be broken out of.
  std::string items = "['" + file_uri(path) + "']";
  LongWaitScope waiting;  // the file manager may take seconds to start
  auto shown = run_process({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                            "--object-path", "/org/freedesktop/FileManager1", "--method",
                            "org.freedesktop.FileManager1.ShowItems", items, ""},
                           {.time_limit = kShowItemsLimit, .output_cap = 64 * 1024});
  if (shown && shown->succeeded()) return ok();

  // No file manager on the bus: open the folder that holds the path, or the nearest one
  // above it that exists.
  std::string folder = path;
  for (;;) {
    auto slash = folder.find_last_of('/');
    folder = slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
    struct stat st {};
    if (folder == "/" || (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) break;
  }
  MK_ASSIGN(started, start_watched({opener_program(), folder}, kOpenerWatch));
  (void)started;  // like a file manager that can't find the path, a failed open is not seen
  return ok();
}

}  // namespace mk
