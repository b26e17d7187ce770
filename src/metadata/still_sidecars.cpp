#include "metadata/still_sidecars.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "common/path_checks.h"
#include "history/record_index.h"
#include "metadata/metadata_write.h"
#include "metadata/per_file_runs.h"
#include "metadata/still_files.h"
#include "platform/file_reads.h"

namespace mk {

namespace {

std::string slashed(std::string s) {
  std::ranges::replace(s, '\\', '/');
  return s;
}

bool is_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// A record's member; null when it is missing or the record is no object.
nlohmann::json member(const nlohmann::json& record, const char* name) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(name);
  return it == record.end() ? nlohmann::json(nullptr) : *it;
}

// exiftool's "-j" output as its records; blank output has none.
Result<std::vector<nlohmann::json>> exiftool_json_list(const std::string& out) {
  if (trim_white_space(out).empty()) return std::vector<nlohmann::json>{};
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(out);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("ExifTool's answer didn't read as JSON: ") + e.what());
  }
  if (!parsed.is_array()) return fail("ExifTool's answer wasn't a JSON list.");
  return parsed.get<std::vector<nlohmann::json>>();
}

}  // namespace

std::vector<std::string> json_text_list(const nlohmann::json& value) {
  std::vector<std::string> out;
  if (value.is_null()) return out;
  if (value.is_array()) {
    for (const auto& e : value) {
      std::string t = json_text(e);
      if (!trim_white_space(t).empty()) out.push_back(std::move(t));
    }
    return out;
  }
  if (value.is_string()) {
    if (!trim_white_space(value.get<std::string>()).empty()) out.push_back(value.get<std::string>());
    return out;
  }
  out.push_back(value.dump());
  return out;
}

std::vector<std::string> merged_keywords(const std::vector<std::string>& sidecar, const std::vector<std::string>& raw) {
  std::vector<std::string> out = sidecar;
  for (const auto& k : raw)
    if (std::ranges::find(out, k) == out.end()) out.push_back(k);
  return out;
}

std::vector<std::string> still_sidecar_args(const std::string& raw, const std::vector<std::string>& keywords) {
  std::vector<std::string> args = {"-overwrite_original",
                                   "-tagsfromfile",
                                   exiftool_path_arg(raw),
                                   "-xmp:all",
                                   "--xmp-dc:subject",
                                   "-xmp-exif:gpslatitude<gpslatitude",
                                   "-xmp-exif:gpslongitude<gpslongitude",
                                   "-xmp-dc:title<xmp-photoshop:headline"};
  for (const auto& k : keywords)
    // A keyword that is blank once cleaned would write an empty entry; it has nothing to keep.
    if (auto v = clean_value(k)) args.push_back("-XMP-dc:Subject=" + *v);
  return args;
}

Result<ExifRun> write_still_sidecars(const std::vector<std::string>& paths) {
  std::vector<std::string> raws;
  // A raw's name on a folder, a FIFO or a device is answered for itself, never handed on.
  std::vector<ExifItem> jobs;
  for (const auto& p : paths) {
    if (!is_raw_still(p)) continue;
    if (auto refused = not_a_file_refusal(p)) jobs.push_back({p, {}, std::move(*refused)});
    else if (is_file(p)) raws.push_back(p);
  }
  if (raws.empty() && jobs.empty()) {
    ExifRun none;
    none.ok = true;
    none.out = "No raw files that need a sidecar.";
    return none;
  }
  if (raws.empty()) return run_exiftool_per_file(jobs);
  std::vector<std::string> read = {"-j", "-XMP-dc:Subject"};
  for (const auto& r : raws) {
    read.push_back(r);
    if (auto side = with_xmp_extension(r); is_file(side)) read.push_back(side);
  }
  MK_ASSIGN(run, run_exiftool(read, per_file_time_limit(read.size())));
  std::unordered_map<std::string, std::vector<std::string>> keywords;
  MK_ASSIGN(parsed, exiftool_json_list(run.out));
  for (const auto& [key, record] : index_by_source_file(std::move(parsed)))
    keywords[key] = json_text_list(member(record, "Subject"));
  auto listed = [&](const std::string& path) {
    auto it = keywords.find(slashed(path));
    return it == keywords.end() ? std::vector<std::string>{} : it->second;
  };
  for (const auto& r : raws) {
    std::string side = with_xmp_extension(r);
    jobs.push_back({side, still_sidecar_args(r, merged_keywords(listed(side), listed(r)))});
  }
  return run_exiftool_per_file(jobs);
}


void to_json(nlohmann::ordered_json& j, const SidecarsReady& r) {
  nlohmann::ordered_json sidecars = nlohmann::ordered_json::object();
  for (const auto& [raw, side] : r.sidecars) sidecars[raw] = side;
  nlohmann::ordered_json failed = nlohmann::ordered_json::array();
  for (const auto& f : r.failed) failed.push_back(f);
  j = nlohmann::ordered_json{{"sidecars", sidecars}, {"prepared", r.prepared}, {"failed", failed}};
}

std::optional<ExifItem> sidecar_date_args(const std::string& raw, const std::string& sidecar, bool exists, bool dated) {
  // The raw's own name always goes in: a raw with no XMP and no capture time (a DNG straight
  // from some phones and scanners) gives exiftool nothing else to write, it refuses with
  // "Nothing to write", and the stars and keywords meant for that sidecar are lost.
  if (!exists)
    return ExifItem{raw,
                    {"-o", exiftool_path_arg(sidecar), "-tagsfromfile", exiftool_path_arg(raw), "-xmp:all",
                     "-xmp-exif:DateTimeOriginal<exif:DateTimeOriginal", "-XMP-crs:RawFileName<FileName"}};
  if (dated) return std::nullopt;
  return ExifItem{sidecar,
                  {"-tagsfromfile", exiftool_path_arg(raw), "-xmp-exif:DateTimeOriginal<exif:DateTimeOriginal",
                   "-overwrite_original"}};
}

Result<SidecarsReady> ensure_still_sidecars(const std::vector<std::string>& paths) {
  auto pairs = sidecar_pairs(paths);
  std::vector<std::string> existing;
  std::unordered_set<std::string> existing_set;
  for (const auto& [raw, side] : pairs)
    if (is_file(side)) {
      existing.push_back(side);
      existing_set.insert(side);
    }

  std::unordered_set<std::string> dated;
  if (!existing.empty()) {
    std::vector<std::string> read = {"-j", "-XMP-exif:DateTimeOriginal"};
    read.insert(read.end(), existing.begin(), existing.end());
    MK_ASSIGN(run, run_exiftool(read, per_file_time_limit(existing.size())));
    MK_ASSIGN(parsed, exiftool_json_list(run.out));
    for (const auto& [key, record] : index_by_source_file(std::move(parsed)))
      if (!trim_white_space(json_text(member(record, "DateTimeOriginal"))).empty()) dated.insert(key);
  }

  std::vector<ExifItem> items;
  for (const auto& [raw, side] : pairs) {
    bool exists = existing_set.contains(side);
    auto item = sidecar_date_args(raw, side, exists, dated.contains(slashed(side)));
    if (!item) continue;
    if (!exists) {
      // Handed a folder or a copy-number code as its output, exiftool would write a copy of
      // the raw somewhere else and call it done.
      std::error_code ec;
      if (std::filesystem::is_directory(side, ec)) item->refused = "There's a folder where the sidecar would go: " + side;
      else if (auto why = exiftool_output_path_refusal(side)) item->refused = *why;
    }
    items.push_back(std::move(*item));
  }
  MK_ASSIGN(run, run_exiftool_per_file(items));

  SidecarsReady ready;
  for (const auto& [raw, side] : pairs) ready.sidecars[raw] = side;
  ready.prepared = static_cast<std::uint32_t>(items.size() - std::min(items.size(), run.failed.size()));
  ready.failed = std::move(run.failed);
  // A raw's name on a folder, a FIFO or a device has no sidecar to make; it is said, not dropped.
  for (const auto& p : paths)
    if (sidecar_path_for(p))
      if (auto refused = not_a_file_refusal(p)) ready.failed.push_back(FileFailure{p, std::move(*refused)});
  return ready;
}

}  // namespace mk
