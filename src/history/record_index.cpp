/*
 * Files metadata records under a normalised path for lookup, and turns raw paths into valid text.
 */
#include "history/record_index.h"

#include <algorithm>

#include "common/path_checks.h"
#include "common/text.h"

namespace mk {

std::unordered_map<std::string, nlohmann::json> index_by_source_file(std::vector<nlohmann::json> records) {
  std::unordered_map<std::string, nlohmann::json> index(records.size());
  for (auto& r : records) {
    // The key is a copy, so the record is moved into the index whole. Without the contains test,
    // [] would add a null member to an object lacking the key.
    nlohmann::json key = r.is_object() && r.contains("SourceFile") ? r["SourceFile"] : nlohmann::json(nullptr);
    std::string text = json_text(key);
    std::ranges::replace(text, '\\', '/');
    index[std::move(text)] = std::move(r);
  }
  return index;
}

std::vector<std::string> paths_to_strings(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(lossy_utf8(p));
  return out;
}

}  // namespace mk
