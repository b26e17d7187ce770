#include "app/config.h"

#include <cctype>
#include <tuple>

#include <fmt/format.h>

#include "app/map_addresses.h"

namespace mk {

namespace {

bool read_number(std::string_view& s, std::uint64_t& out) {
  if (s.empty() || s[0] < '0' || s[0] > '9') return false;
  if (s.size() > 1 && s[0] == '0' && s[1] >= '0' && s[1] <= '9') return false;  // no leading zeros
  out = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (out > (UINT64_MAX - 9) / 10) return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  s.remove_prefix(i);
  return true;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

std::string policy(bool dev, const std::string& dev_url) {
  const std::string asset_origin(kAssetBase.substr(0, kAssetBase.size() - 1));
  std::string dev_ws = "ws" + dev_url.substr(dev_url.find(':'));
  std::vector<std::string> d;
  std::vector<std::string> def = {"'self'", "asset:", asset_origin};
  if (dev) def.push_back(dev_url);
  d.push_back("default-src " + join(def, " "));
  // https tiles are covered by "https:"; a tile server set to plain http (a local one) is let in by origin.
  std::string img = "img-src 'self' asset: " + asset_origin + " data: blob: https:";
  const MapAddresses map = map_addresses();
  for (const auto& base : {map.tiles_satellite, map.tiles_map}) {
    std::string origin = url_origin(base);
    if (origin.starts_with("http://") && img.find(" " + origin) == std::string::npos) img += " " + origin;
  }
  d.push_back(img);
  d.push_back("media-src 'self' asset: " + asset_origin + " blob:");
  d.push_back("style-src 'self' 'unsafe-inline'");
  d.push_back(dev ? "script-src 'self' 'unsafe-inline' " + dev_url : std::string("script-src 'self'"));
  std::string connect = "connect-src 'self' ipc: " + std::string(kPageOrigin) + " https:";
  // Likewise a crew relay set to plain http (a local one) joins the fetch policy by origin.
  if (std::string origin = url_origin(crew_relay_address()); origin.starts_with("http://")) connect += " " + origin;
  if (dev) connect += " " + dev_ws + " " + dev_url;
  d.push_back(connect);
  d.push_back("font-src 'self' data:");
  return join(d, "; ");
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view s) {
  if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  SemVer v;
  if (!read_number(s, v.major) || s.empty() || s[0] != '.') return std::nullopt;
  s.remove_prefix(1);
  if (!read_number(s, v.minor) || s.empty() || s[0] != '.') return std::nullopt;
  s.remove_prefix(1);
  if (!read_number(s, v.patch)) return std::nullopt;
  if (!s.empty() && s[0] == '+') s = {};  // build metadata does not order
  if (!s.empty()) {
    if (s[0] != '-' || s.size() < 2) return std::nullopt;
    auto plus = s.find('+');
    v.pre = std::string(s.substr(1, plus == std::string_view::npos ? plus : plus - 1));
    for (char c : v.pre)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return std::nullopt;
  }
  return v;
}

bool semver_newer(const SemVer& a, const SemVer& b) {
  if (std::tie(a.major, a.minor, a.patch) != std::tie(b.major, b.minor, b.patch))
    return std::tie(a.major, a.minor, a.patch) > std::tie(b.major, b.minor, b.patch);
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty();
  return a.pre > b.pre;
}

Result<AppContext> generate_context(std::span<const EmbeddedAsset> assets) {
  AppContext ctx;
  Config& c = ctx.config;
  c.windows.push_back(WindowConfig{});
  c.dev_url = "http://localhost:1420";
  c.csp = policy(false, c.dev_url);
  c.dev_csp = policy(true, c.dev_url);
  // Linux form of the scope: the program's own folders, the home folder and mounted volumes
  // stand where the drive letters would; system folders are refused outright.
  c.asset_allow = {"$APPCACHE/**", "$APPCONFIG/**", "$APPDATA/**", "$APPLOCALDATA/**", "$HOME/**",
                   "/media/**",    "/mnt/**",       "/run/media/**"};
  c.asset_deny = {"/etc/**", "/proc/**", "/sys/**", "/dev/**", "/boot/**", "/usr/**", "/bin/**", "/sbin/**",
                  "/lib/**", "/lib64/**", "/var/**", "/run/user/**"};
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png"};
  // Checks turned off: no address, so the update notice never asks the server anything.
  if (!update_check_off()) c.updater.endpoints = {update_manifest_url()};
  c.updater.pubkey = update_public_key();
  c.updater.install_mode = "passive";

  auto v = parse_semver(c.version);
  if (!v) return fail("The program's version \"" + c.version + "\" is not a version number.");
  if (!c.dev_url.starts_with("http://")) return fail("The development server address is malformed.");
  ctx.package.version = *v;
  ctx.package.description = "Geotag and keyword Phase One / Leica raw files before Capture One import";
  ctx.access = build_access_table();
  ctx.assets = assets;
  return ctx;
}

}  // namespace mk
