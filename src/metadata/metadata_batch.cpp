/*
 * Reads JSON records into MetaWrite items and turns a list of them into at most one exiftool run.
 * from_json checks each value through the small readers and throws a JSON type error at the first
 * bad one. write_metadata_batch then builds the arguments per item, sets aside items with nothing
 * to write, refuses read-only targets and hands the rest to the per-file runner. The refusal step
 * must come before the run, because the runner only looks at the mark it leaves on an item.
 */
#include "metadata/metadata_batch.h"

#include <algorithm>

#include "metadata/metadata_write.h"
#include "metadata/per_file_runs.h"

namespace mk {

namespace {

// Throws with the offending value passed along. Being marked noreturn lets read_rating end in a
// call to it without a return value.
[[noreturn]] void refuse(const nlohmann::json& j, const std::string& why) {
  throw nlohmann::json::type_error::create(302, why, &j);
}

std::string kind_of(const nlohmann::json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  // Tested before is_number, which is true for floats as well and would call 1.5 an integer.
  if (v.is_number_float()) return "a floating point number";
  if (v.is_number()) return "an integer";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "a sequence";
  return "a map";
}

std::string read_text(const nlohmann::json& v, const char* key) {
  if (!v.is_string()) refuse(v, std::string("invalid type for `") + key + "`: " + kind_of(v) + ", expected a string");
  return v.get<std::string>();
}

std::optional<std::string> read_opt_text(const nlohmann::json& v, const char* key) {
  if (v.is_null()) return std::nullopt;
  return read_text(v, key);
}

std::vector<std::string> read_texts(const nlohmann::json& v, const char* key) {
  if (!v.is_array()) refuse(v, std::string("invalid type for `") + key + "`: " + kind_of(v) + ", expected a sequence");
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(read_text(e, key));
  return out;
}

std::optional<std::uint8_t> read_rating(const nlohmann::json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Compared at 64 bits before narrowing, so 256 is refused instead of wrapping round to 0.
    if (u <= 255) return static_cast<std::uint8_t>(u);
    refuse(v, "invalid value for `rating`: integer `" + std::to_string(u) + "`, expected u8");
  }
  // Signed values get here, so -1 is refused with its own sign in the message.
  if (v.is_number_integer()) {
    auto s = v.get<std::int64_t>();
    if (s >= 0 && s <= 255) return static_cast<std::uint8_t>(s);
    refuse(v, "invalid value for `rating`: integer `" + std::to_string(s) + "`, expected u8");
  }
  refuse(v, "invalid type for `rating`: " + kind_of(v) + ", expected u8");
}

}  // namespace

void from_json(const nlohmann::json& j, MetaWrite& out) {
  // Starts from an empty record, so optional fields that aren't given don't keep what `out` held
  // before.
  out = MetaWrite{};
  if (j.is_array()) {
    // The position decides the field here, so new fields can only go at the end. The caption's
    // place must be there but may hold null; places 4 to 7 may be left off.
    if (j.size() < 4 || j.size() > 8)
      refuse(j, "invalid length " + std::to_string(j.size()) + ", expected between 4 and 8 values");
    out.path = read_text(j[0], "path");
    out.keywords = read_texts(j[1], "keywords");
    out.remove = read_texts(j[2], "remove");
    out.caption = read_opt_text(j[3], "caption");
    if (j.size() > 4) out.rating = read_rating(j[4]);
    if (j.size() > 5) out.headline = read_opt_text(j[5], "headline");
    if (j.size() > 6 && !j[6].is_null()) out.people_add = read_texts(j[6], "peopleAdd");
    if (j.size() > 7 && !j[7].is_null()) out.people_remove = read_texts(j[7], "peopleRemove");
    return;
  }
  if (!j.is_object()) refuse(j, "invalid type: " + kind_of(j) + ", expected a map");
  auto need = [&](const char* key) -> const nlohmann::json& {
    auto it = j.find(key);
    if (it == j.end()) refuse(j, std::string("missing field `") + key + "`");
    return *it;
  };
  // A missing key and an explicit null both give nullptr, so either one leaves the field unset.
  auto opt = [&](const char* key) -> const nlohmann::json* {
    auto it = j.find(key);
    return it == j.end() || it->is_null() ? nullptr : &*it;
  };
  out.path = read_text(need("path"), "path");
  out.keywords = read_texts(need("keywords"), "keywords");
  out.remove = read_texts(need("remove"), "remove");
  if (auto v = opt("caption")) out.caption = read_text(*v, "caption");
  if (auto v = opt("rating")) out.rating = read_rating(*v);
  if (auto v = opt("headline")) out.headline = read_text(*v, "headline");
  if (auto v = opt("peopleAdd")) out.people_add = read_texts(*v, "peopleAdd");
  if (auto v = opt("peopleRemove")) out.people_remove = read_texts(*v, "peopleRemove");
}

// Adding "Ann" and removing "Ann" and "Bob" gives removals of Ann and Bob, then an addition of
// Ann: a name in both lists ends up on the photo.
std::vector<std::string> people_write_args(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
  std::vector<std::string> args;
  auto remove_once = [&](const std::string& name) {
    if (auto v = clean_value(name)) {
      std::string a = "-XMP-iptcExt:PersonInImage-=" + *v;
      // Compares whole arguments after cleaning, so "Ann" and " Ann " give one removal.
      if (std::ranges::find(args, a) == args.end()) args.push_back(std::move(a));
    }
  };
  for (const auto& n : remove) remove_once(n);
  for (const auto& n : add) remove_once(n);
  for (const auto& n : add)
    if (auto v = clean_value(n)) args.push_back("-XMP-iptcExt:PersonInImage+=" + *v);
  return args;
}

std::vector<std::string> meta_write_args(const MetaWrite& item) {
  auto args = metadata_write_args(item.keywords, item.remove, item.caption);
  // A rating of 0 is still written, as only an unset one is left out; 9 is written as 5.
  if (item.rating) args.push_back("-XMP-xmp:Rating=" + std::to_string(std::min<int>(*item.rating, 5)));
  auto people = people_write_args(item.people_add, item.people_remove);
  args.insert(args.end(), people.begin(), people.end());
  if (item.headline)
    if (auto v = clean_value(*item.headline)) {
      args.push_back("-XMP-photoshop:Headline=" + *v);
      args.push_back("-XMP-dc:Title=" + *v);
    }
  return args;
}

Result<ExifRun> write_metadata_batch(const std::vector<MetaWrite>& items) {
  std::vector<ExifItem> jobs;
  std::uint32_t skipped = 0;
  for (const auto& item : items) {
    auto args = meta_write_args(item);
    // An item is skipped when all its values are unset or blank. It never reaches the read-only
    // check, so it can't fail there.
    if (args.empty()) ++skipped;
    else jobs.push_back({item.path, std::move(args)});
  }
  refuse_read_only_targets(jobs);
  MK_ASSIGN(run, run_exiftool_per_file(jobs));
  // The runner knows nothing of the skipped items, so they are added to its count afterwards.
  run.updated += skipped;
  return run;
}

}  // namespace mk
