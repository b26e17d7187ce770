#pragma once
// The page's files as the program carries them: looked up by path and unpacked on request.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/config.h"
#include "app/map_addresses.h"
#include "base/result.h"
#include "platform/opening.h"

namespace mk {

struct ServedAsset {
  std::string bytes;
  std::string mime;
};

// The file at `path` ("/" and "" mean "/index.html"; a query or fragment is ignored),
// unpacked. None when the page has no such file or it can't be unpacked.
std::optional<ServedAsset> page_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// The carried file at `path` (the same lookup), still Brotli-compressed; none when absent.
const EmbeddedAsset* find_page_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// Whether an Accept-Encoding header value accepts "br" (a q of 0 refuses it).
bool accepts_brotli(std::string_view accept_encoding);

// index.html with `markup` placed right after its <head> (or at the start when it has none).
std::string insert_into_head(std::string html, std::string_view markup);

// The meta element carrying the content-security policy.
std::string csp_meta(std::string_view policy);

// The maker's addresses as the page shows and opens them, from the same settings the openers
// check against: {"support": address, "site": "https://<site host>",
// "download": "https://<download host>/mavikord/"}.
nlohmann::json page_addresses(const OpeningSettings& settings);

// The map's tile bases and the clock page: {"clock", "tilesMap", "tilesSatellite"}.
nlohmann::json map_page_addresses(const MapAddresses& map);

// The script that tells the page where it runs (the object window.__MAVIKORD__), with the
// maker's addresses under "addresses" and the map's under "map".
std::string page_environment_script(const AppContext& ctx, std::string_view window, std::string_view transport,
                                    std::string_view asset_base);

}  // namespace mk
