#pragma once
// The program's fixed configuration: identity, the main window, the page's content-security
// policy, the asset scope, the update channel and the page permissions, built once at start.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/permissions.h"
#include "app/update_channel.h"
#include "base/result.h"

namespace mk {

// One page file as the build embedded it: Brotli-compressed bytes and the size unpacked.
struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-1234.js"
  std::string_view mime;
  const unsigned char* data;
  std::size_t size;
  std::size_t raw_size;
};

// All page files, made by the build from the built page (or the fallback page).
std::span<const EmbeddedAsset> embedded_assets();

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // the text after "-", empty for a release
  auto operator<=>(const SemVer&) const = default;
};
// "1.2.3" or "1.2.3-rc.1" (a leading "v" is taken); none when it doesn't read.
std::optional<SemVer> parse_semver(std::string_view text);
// Release order: a pre-release sorts before its release.
bool semver_newer(const SemVer& a, const SemVer& b);  // a > b

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title = "Mavikord";
  int width = 1320, height = 860;
  int min_width = 1040, min_height = 680;
  bool center = false, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focus = true, fullscreen = false, maximized = false;
  bool always_on_top = false, skip_taskbar = false, drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // the release manifest's address
  std::string pubkey;                  // base64 of a minisign public-key file
  std::string install_mode = "passive";
};

struct Config {
  std::string product_name = "Mavikord";
  std::string version = "0.9.1";
  std::string identifier = "com.querbalt.mavikord";
  std::vector<WindowConfig> windows;
  std::string csp;
  std::string dev_csp;
  std::vector<std::string> asset_allow;  // patterns, "**" any number of folder levels
  std::vector<std::string> asset_deny;
  std::string frontend_dist = "../dist";
  std::string dev_url = "http://localhost:1420";
  std::vector<std::string> icons;
  UpdaterSettings updater;
};

struct PackageInfo {
  std::string name = "Mavikord";
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name = "mavikord";
};

// Everything start-up builds once and the shell is built from.
struct AppContext {
  Config config;
  PackageInfo package;
  AccessTable access;
  std::span<const EmbeddedAsset> assets;
  std::vector<std::string> script_hashes;  // "sha256-<base64>" of scripts the shell injects inline
};

// The origin the page is served from in the desktop window.
inline constexpr std::string_view kPageScheme = "mavikord";
inline constexpr std::string_view kPageOrigin = "mavikord://localhost";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetBase = "asset://localhost/";

// Builds the whole context. Fails with a sentence only when a fixed value is malformed.
Result<AppContext> generate_context(std::span<const EmbeddedAsset> assets);

}  // namespace mk
