#pragma once
// Arbitrary tag assignments written into many files with one exiftool process: the page's
// credits, places, GPS positions and clip sidecars.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "tools/exiftool.h"

namespace mk {

// One assignment. A text value is written cleaned (a blank one is never written, so it never
// clears a tag); no value (JSON null) deletes the tag, which is how the page removes a
// position.
struct TagPair {
  std::string name;
  std::optional<std::string> value;
};

// One file and its assignments in order. Read from {path, tags} or from [path, tags]; each
// assignment is [name, text or null].
struct TagWrite {
  std::string path;
  std::vector<TagPair> tags;
};
void from_json(const nlohmann::json& j, TagWrite& out);

// "Not a tag name: <name>" unless the name is a plain tag name: letters, digits, "*", "+",
// "-", ":" and "_", starting with a letter or digit, and naming neither an exiftool option
// nor a tag that renames, moves, links or reads other files (the File, System and Extra
// pseudo-tags, "all"). exiftool reads "-csv=…", "-FileName=…" and the like as actions on
// files, so such a name from the page must never reach it.
Status check_tag_name(std::string_view name);
// The first refusal over all items, items and tags in order.
Status check_tag_names(const std::vector<TagWrite>& items);

// The read before a keepExisting write: "-j", "-<name>" for each distinct name that does not
// end in "+" or "-" (byte order), then every item's path in item order.
std::vector<std::string> existing_tags_read_args(const std::vector<TagWrite>& items);

// Per file (backslashes made "/"), the member names holding a non-blank value, from exiftool's
// "-j" output. Blank output gives none; output that is not a JSON array fails with the
// reader's message.
using ExistingTags = std::unordered_map<std::string, std::set<std::string>>;
Result<ExistingTags> existing_tags_from_json(std::string_view out);

// The key a name is looked up by in the file's existing tags: the part after its last ":",
// trailing "*" removed.
std::string tag_lookup_key(std::string_view name);

// The item's arguments: "-<name>=<value>" per assignment to write (a null value gives
// "-<name>=", a blank one nothing, one already present in `existing` nothing unless the name
// ends in "+" or "-" or the value is null), then "-overwrite_original" for sidecars when
// anything is written.
std::vector<std::string> tag_write_args(const TagWrite& item, const std::set<std::string>* existing, bool sidecars);

// Checks every name, reads existing values when asked, then writes all items in one run.
// `updated` counts items that needed no write as updated.
Result<ExifRun> write_tags(const std::vector<TagWrite>& items, bool keep_existing, bool sidecars);

}  // namespace mk
