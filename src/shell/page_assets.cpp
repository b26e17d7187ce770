/*
 * Looks up the page's embedded files and gives them out packed or unpacked; an Accept-Encoding
 * value tells whether the packed form will do. The rest builds what goes with the page: markup for
 * its head, the policy element and a script that hands it its surroundings as one frozen object.
 * Unpacked files aren't cached, so each page_asset call decompresses again.
 */
#include "shell/page_assets.h"

#include <brotli/decode.h>

#include <nlohmann/json.hpp>

#include "app/map_addresses.h"
#include "common/text.h"
#include "platform/opening.h"

namespace mk {

const EmbeddedAsset* find_page_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  // "app.js?v=2" looks up "/app.js", and "?x=1" is empty once cut, so it means the index. The
  // match is exact, including case.
  std::string key = path.empty() || path == "/" ? std::string("/index.html") : std::string(path);
  if (key[0] != '/') key.insert(key.begin(), '/');
  for (const auto& a : assets)
    if (a.path == key) return &a;
  return nullptr;
}

std::optional<ServedAsset> page_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  const EmbeddedAsset* a = find_page_asset(assets, path);
  if (!a) return std::nullopt;
  ServedAsset out;
  out.mime = std::string(a->mime);
  out.bytes.resize(a->raw_size);
  size_t size = a->raw_size;
  // An empty file skips the decoder and is served as empty bytes. The buffer holds raw_size bytes,
  // and the decoder fails if the data needs more.
  if (a->raw_size > 0 &&
      BrotliDecoderDecompress(a->size, a->data, &size, reinterpret_cast<uint8_t*>(out.bytes.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS)
    return std::nullopt;
  // The decoder has set size to the number of bytes it wrote, which may be less than raw_size.
  out.bytes.resize(size);
  return out;
}

bool accepts_brotli(std::string_view accept_encoding) {
  auto trim = [](std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
  };
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const auto semicolon = item.find(';');
    // The first "br" item decides, so "gzip, br;q=0.5" accepts; a "*" isn't taken as Brotli.
    if (ascii_lower(trim(item.substr(0, semicolon))) != "br") continue;
    if (semicolon == std::string_view::npos) return true;
    // A weight of zero ("q=0", "q=0.000") refuses; any other weight accepts.
    const std::string weight = ascii_lower(trim(item.substr(semicolon + 1)));
    if (!weight.starts_with("q=")) return true;
    // The search starts after "q=": "q=0.05" finds the 5 and accepts, while "q=0.000" finds
    // nothing and refuses.
    return weight.find_first_not_of("0.", 2) != std::string::npos;
  }
  return false;
}

std::string insert_into_head(std::string html, std::string_view markup) {
  // Only the first 4096 bytes are searched, in a lowered copy whose positions also hold in html; a
  // head tag further on counts as none.
  std::string lower = ascii_lower(html.substr(0, std::min<size_t>(html.size(), 4096)));
  auto at = lower.find("<head");
  size_t pos = 0;
  if (at != std::string::npos) {
    // Looking for the closing bracket steps over attributes of the tag.
    auto close = lower.find('>', at);
    if (close != std::string::npos) pos = close + 1;
  }
  html.insert(pos, markup);
  return html;
}

std::string csp_meta(std::string_view policy) {
  std::string escaped;
  for (char c : policy) {
    // The policy stands in a double-quoted attribute, so a raw quote would end it early; single
    // quotes, as in 'self', can stay.
    if (c == '"') escaped += "&quot;";
    else if (c == '&') escaped += "&amp;";
    else escaped += c;
  }
  return "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escaped + "\">";
}

nlohmann::json page_addresses(const OpeningSettings& settings) {
  return {{"support", settings.support_address},
          {"site", "https://" + settings.site_host},
          {"download", "https://" + settings.download_host + "/mavikord/"}};
}

nlohmann::json map_page_addresses(const MapAddresses& map) {
  return {{"tilesSatellite", map.tiles_satellite}, {"tilesMap", map.tiles_map}, {"clock", map.clock}};
}

std::string page_environment_script(const AppContext& ctx, std::string_view window, std::string_view transport,
                                    std::string_view asset_base) {
  nlohmann::json env = {{"platform", "linux"},
                        {"sep", "/"},
                        {"version", ctx.config.version},
                        {"window", std::string(window)},
                        {"transport", std::string(transport)},
                        {"assetBase", std::string(asset_base)},
                        {"addresses", page_addresses(opening_settings())},
                        {"map", map_page_addresses(map_addresses())},
                        {"crewRelay", crew_relay_address()}};
  // With the replace handler, invalid UTF-8 becomes a replacement character; by default dump would
  // throw.
  return "window.__MAVIKORD__ = Object.freeze(" + env.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         ");\n";
}

}  // namespace mk
