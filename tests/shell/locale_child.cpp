// The window's start-up in whatever locale the environment names, then the readers of what
// exiftool, ffprobe, drones and the record files write, and the writers the page and the tools
// read: one line of JSON on standard output with what each read and wrote.
#include <clocale>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "base/numbers.h"
#include "clips/clip_exiftool.h"
#include "clips/media_queries.h"
#include "clips/srt_track.h"
#include "common/strict_json.h"
#include "photos/picker_info.h"
#include "shell/asset_scope.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/page_assets.h"

namespace {

using nlohmann::ordered_json;

// What the readers make of C-locale numbers, and what the writers write.
ordered_json readers() {
  ordered_json out;
  ordered_json strict = ordered_json::array();
  if (auto tree = mk::strict::parse("[1.5, 47.123456, 0.25]"))
    for (const auto& item : tree->items) strict.push_back(item.number);
  out["strict"] = strict;

  ordered_json srt = ordered_json::array();
  for (const auto& p : mk::parse_srt_track("1\n2023-05-01 12:00:00\n[latitude: 46.25] [longitude: 7.5]\n\n"
                                           "2\n2023-05-01 12:00:20\n[latitude: 46.5] [longitude: 7.75]\n",
                                           10))
    srt.push_back({p.lat, p.lon});
  out["srt"] = srt;

  auto position = mk::parse_gps_coordinates("47.5 8.25 400");
  out["position"] = position ? ordered_json{position->first, position->second} : ordered_json();

  auto shot = mk::picker_shot_info(nlohmann::json::parse(R"({"SourceFile":"/a.jpg","FNumber":"2.8","ExposureTime":"0.004"})"));
  out["aperture"] = shot.aperture ? ordered_json(*shot.aperture) : ordered_json();
  out["shutter"] = shot.shutter ? ordered_json(*shot.shutter) : ordered_json();

  out["frames"] = mk::frame_count_from_answer(R"({"streams":[{"r_frame_rate":"25/1"}],"format":{"duration":"12.48"}})");
  out["written"] = mk::write_number(2.8, 6);
  return out;
}

}  // namespace

int main() {
  auto ctx = mk::generate_context(mk::embedded_assets());
  if (!ctx) return 2;
  mk::AssetScope scope(ctx->config.asset_allow, ctx->config.asset_deny);
  auto shell = mk::GtkShell::create(*ctx, scope);
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().c_str());
    return 3;
  }
  ordered_json out;
  out["numeric"] = std::setlocale(LC_NUMERIC, nullptr);
  out["messages"] = std::setlocale(LC_MESSAGES, nullptr);
  char printed[32];
  std::snprintf(printed, sizeof printed, "%g", 1.5);
  out["printf"] = printed;
  out["window"] = readers();
  // The readers themselves, were the numbers' locale German after all.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  out["german"] = readers();
  std::setlocale(LC_NUMERIC, "C");
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
