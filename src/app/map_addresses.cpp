/*
 * Gives the map and relay addresses in force by setting an environment value, once checked, over a
 * built-in one. Each lookup runs through setting, which asks clean_address, and that in turn rests
 * on url_origin for the shape of the address. Nothing is cached, so a changed variable shows at
 * the next call.
 */
#include "app/map_addresses.h"

#include <cstdlib>

#include "platform/opening.h"

namespace mk {
namespace {

constexpr std::string_view kSatelliteTiles = "https://server.arcgisonline.com";
constexpr std::string_view kMapTiles = "https://tile.openstreetmap.org";
constexpr std::string_view kCrewRelay = "https://relay.querbalt.com";

bool clean_address(std::string_view s) {
  if (url_origin(s).empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`')
      return false;
  return true;
}

std::string setting(const char* name, std::string_view built_in) {
  std::string v(built_in);
  if (const char* e = std::getenv(name); e && clean_address(e)) v = e;
  while (v.size() > url_origin(v).size() && v.back() == '/') v.pop_back();
  return v;
}

}  // namespace

std::string url_origin(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) rest = url.substr(8);
  else if (url.starts_with("http://")) rest = url.substr(7);
  else return "";
  auto end = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, end);
  if (host.empty() || host.find('@') != std::string_view::npos) return "";
  return std::string(url.substr(0, url.size() - rest.size())) + std::string(host);
}

MapAddresses map_addresses() {
  const std::string clock = "https://" + opening_settings().site_host + "/clock";
  return {setting("MAVIKORD_URL_TILES_SATELLITE", kSatelliteTiles), setting("MAVIKORD_URL_TILES_MAP", kMapTiles),
          setting("MAVIKORD_URL_CLOCK", clock)};
}

std::string crew_relay_address() { return setting("MAVIKORD_URL_CREW_RELAY", kCrewRelay); }

}  // namespace mk
