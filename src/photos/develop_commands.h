#pragma once
// The develop commands of the touch-up screen and the browse grid, built on the helper
// client: each builds its request, asks the helper and answers what it said.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_args.h"
#include "base/result.h"
#include "metadata/trashed.h"
#include "photos/develop_client.h"

namespace mk {

// A per-item result of a command that writes files for the page: path, ok, to, error.
using ItemMoveResult = Trashed;

// An argument that may be any JSON value, null included, passed on unchanged.
struct AnyJson {
  nlohmann::json value;
};
inline void from_json(const nlohmann::json& j, AnyJson& a) { a.value = j; }

// The request objects, exactly as they go to the helper.
nlohmann::json probe_request(const std::string& path);
nlohmann::json auto_request(const std::string& path, const nlohmann::json& params);
nlohmann::json neutral_request(const std::string& path, const nlohmann::json& params, double x, double y);
nlohmann::json render_request(const std::string& path, const nlohmann::json& params, std::uint32_t max_px, bool draft,
                              const std::string& out);

// The picture of the touch-up screen, written as the next render file of the work folder;
// this process's renders older than the six newest numbers are deleted first.
Result<nlohmann::ordered_json> develop_render(const std::string& path, const nlohmann::json& params, std::uint32_t max_px,
                                      bool draft, const DevelopTimeLimits& limits = {});
// The browse grid's developed picture (900 px, not a draft); once the helper says it made
// it, the path's older thumbnails go. Thumbnails of one path are made one at a time.
Result<nlohmann::ordered_json> develop_thumb(const std::string& path, const nlohmann::json& params,
                                     const DevelopTimeLimits& limits = {});

// One picture to export; read from {"path","params","meta","name"} or [path, params, meta, name].
struct DevelopItem {
  std::string path;
  nlohmann::json params;
  std::vector<std::string> meta;
  std::string name;
};
void from_json(const nlohmann::json& j, DevelopItem& item);
// Every item's path in order, then every meta entry, item by item.
Status check_full_paths(const std::vector<DevelopItem>& items);

// The file base name: safe_file_name of `name`, or "Developed" when that is blank or dots.
std::string develop_base_name(const std::string& name);

// Full JPEGs of `items` in `out_dir`, never replacing a file, one result per item; the
// metadata of each developed picture is copied in by one exiftool run.
Result<std::vector<ItemMoveResult>> develop_export(const std::vector<DevelopItem>& items, const std::string& out_dir,
                                                   double quality, const DevelopTimeLimits& limits = {});

}  // namespace mk
