#pragma once
// Where the page's map takes its tiles from and where the clock page lives. Built-in values,
// each replaceable through an environment variable: MAVIKORD_URL_TILES_SATELLITE,
// MAVIKORD_URL_TILES_MAP, MAVIKORD_URL_CLOCK.
#include <string>
#include <string_view>

namespace mk {

struct MapAddresses {
  std::string tiles_satellite;  // base the satellite tiles' paths are appended to, no trailing "/"
  std::string tiles_map;        // base of the street-map tiles, likewise
  std::string clock;            // the clock page a phone opens to be photographed
};

// The addresses in force. A variable that is empty, not an http or https address, or holds
// white space, quotes, "<", ">" or control characters is ignored for its built-in value, so a
// bad setting can neither break the page's policy nor reach the page as markup.
MapAddresses map_addresses();

// "scheme://host[:port]" of an http or https address; "" for anything else.
std::string url_origin(std::string_view url);

}  // namespace mk
