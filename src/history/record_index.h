#pragma once
// Lists the offload code keeps in a form other features share: the records of one metadata
// tool run filed by the file they describe, and paths turned into texts for the page.
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace mk {

// The records of one exiftool JSON answer filed under their "SourceFile": its text (a
// missing member or null gives "", a string is taken as it is, any other value as its compact
// JSON) with every backslash replaced by "/". When two records have one key the later one
// is kept. Never fails.
std::unordered_map<std::string, nlohmann::json> index_by_source_file(std::vector<nlohmann::json> records);

// The texts of `paths` in order; bytes that are not valid UTF-8 become U+FFFD. Never fails.
std::vector<std::string> paths_to_strings(const std::vector<std::string>& paths);

}  // namespace mk
