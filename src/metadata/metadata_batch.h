#pragma once
// Keywords, captions, stars, people and headlines written into many photos or sidecars with
// one exiftool process.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "tools/exiftool.h"

namespace mk {

// One target and what to change in it. Read from an object, or from an array of the values
// in this order (at least the first four).
struct MetaWrite {
  std::string path;
  std::vector<std::string> keywords;
  std::vector<std::string> remove;
  std::optional<std::string> caption;
  std::optional<std::uint8_t> rating;  // written capped at 5
  std::optional<std::string> headline;  // written also as the title
  std::vector<std::string> people_add;
  std::vector<std::string> people_remove;
};
void from_json(const nlohmann::json& j, MetaWrite& out);

// Every name is removed first (once), then each name to add is added, so a name to add is
// never listed twice on the photo.
std::vector<std::string> people_write_args(const std::vector<std::string>& add, const std::vector<std::string>& remove);

// The item's exiftool arguments: keywords and caption, rating, people, headline and title.
std::vector<std::string> meta_write_args(const MetaWrite& item);

// All items in one run; items with nothing to write run nothing and count as updated.
Result<ExifRun> write_metadata_batch(const std::vector<MetaWrite>& items);

}  // namespace mk
