#pragma once
// Where the page's map takes its tiles from, where the clock page lives and which crew relay
// server a shoot goes online with. Built-in values, each replaceable through an environment
// variable: MAVIKORD_URL_TILES_SATELLITE, MAVIKORD_URL_TILES_MAP, MAVIKORD_URL_CLOCK,
// MAVIKORD_URL_CREW_RELAY.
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

// The default crew relay server, by the same rule: the page's default for a new relay shoot
// and the address a phone is sent when the stored secret names no https one.
std::string crew_relay_address();

// "scheme://host[:port]" of an http or https address; "" for anything else.
std::string url_origin(std::string_view url);

}  // namespace mk
