#pragma once
// The photographer's selects leave as a folder of preview JPEGs named after the photos.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace mk {

class Io;

// One select: the preview JPEG to copy and the photo's file name its copy is named after.
struct SelectItem {
  std::string path;  // the preview, a full path
  std::string name;  // only supplies the output name; never read
};
// Read from a list of exactly two texts.
void from_json(const nlohmann::json& j, SelectItem& item);

// The stem of a file name by the Windows path rules: its last component ("\" and "/" both
// separate, a leading "X:" is a drive), less the text from its last dot; ".hidden" stays
// whole. The whole text when there is no last component (empty, "..").
std::string select_stem(std::string_view name);

// The command `copy_selects`: creates `dest` and copies each preview to "<stem>.jpg", or
// "<stem> N.jpg" with the first free N from 2, the stem cleaned of unsafe characters. A name
// is only ever created, never replaced (a file that appears under it first moves the copy
// on to the next number), and a copy that fails midway is removed. Answers how many were
// copied; fails only when `dest` can't be created, with the system's text. Files are read
// and made through the system's Io, or through `io` (a test's failing one).
Result<std::uint32_t> copy_selects(const std::vector<SelectItem>& items, const std::string& dest);
Result<std::uint32_t> copy_selects(const Io& io, const std::vector<SelectItem>& items, const std::string& dest);

}  // namespace mk
