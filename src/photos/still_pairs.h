#pragma once
// Cameras set to raw + JPEG write two files per shot; the photo screens show them as one.
// A pure computation on the texts the page sends: no file is looked at.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.h"

namespace mk {

// One photo of the page's list, as an object {path, serial, captured} (other keys ignored)
// or an array of at most three values in that order. `path` is required; `serial` may be
// missing (empty) but not null; `captured` is a text or null.
struct PairInput {
  std::string path;
  std::string serial;
  std::optional<std::string> captured;
};
strict::Check read_value(strict::Value v, PairInput& out);
void from_json(const nlohmann::json& j, PairInput& out);

// One pair: {"raw", "jpeg"}, both paths exactly as given.
struct StillPair {
  std::string raw;
  std::string jpeg;
};
void to_json(nlohmann::ordered_json& j, const StillPair& p);
bool operator==(const StillPair& a, const StillPair& b);

// The pairs among `items`: a raw and a JPEG of one shot (same parent folder text, same stem
// after full lower-casing), the only raw and the only JPEG of that shot, taken at most 2 s
// apart by their capture texts (zones ignored), with equal serials once trimmed of Unicode
// white space. Sorted by `raw` in byte order.
std::vector<StillPair> still_pairs(const std::vector<PairInput>& items);

}  // namespace mk
