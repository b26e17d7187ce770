#pragma once
// A shapefile's members for the page, which parses geometry and attributes itself: the .shp
// and .dbf as base64, the .prj and .cpg as text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace mk {

// The largest layer (.shp plus .dbf) handed to the page: both travel in one answer.
inline constexpr std::uint64_t kShapefileLimit = 256ull * 1024 * 1024;

struct ShapefileFiles {
  std::string shp;                 // base64
  std::optional<std::string> dbf;  // base64; none without a .dbf
  std::optional<std::string> prj;  // none when missing or not UTF-8
  std::optional<std::string> cpg;
};
void to_json(nlohmann::ordered_json& j, const ShapefileFiles& f);

// Of the names in one folder, the member of `stem` (lower-cased) for each lower-cased
// extension. Names tying on the lower-cased stem prefer the one whose stem is `exact_stem`
// as written, else the first in byte order.
std::vector<std::pair<std::string, std::string>> shapefile_members(const std::vector<std::string>& names,
                                                                   const std::string& exact_stem);

// Reads the .shp at `path` and its .dbf, .prj and .cpg. Fails with "No folder", "The shapefile
// <path> isn't there any more (moved, renamed or deleted): choose it again.", "Mavikord
// couldn't read <file>. The system said: <text>", "<file> isn't a regular file.", or "<file> and its table are too large to open here
// (<n> MB; at most 256 MB).". Blocking; safe for concurrent use.
Result<ShapefileFiles> shapefile_files(const std::string& path);

// The whole regular file as base64, or the read error's text.
Result<std::string> file_to_base64(const std::string& path);

}  // namespace mk
