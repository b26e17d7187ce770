#include "metadata/still_sidecars.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "cards/card_camera.h"
#include "common/path_checks.h"
#include "metadata/metadata_write.h"
#include "metadata/per_file_runs.h"
#include "metadata/still_files.h"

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

// exiftool reads the name after -tagsfromfile as a pattern only when it holds one of its codes
// ("%d", "%-2f", "%.3e", …); without one it takes the text as it is, "%%" included, so doubling
// every "%" there would name a file that isn't.
bool has_name_code(std::string_view s) {
  auto digits = [&](size_t& i) {
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  };
  for (size_t at = s.find('%'); at != std::string_view::npos; at = s.find('%', at + 1)) {
    size_t i = at + 1;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    digits(i);
    if (i < s.size() && (s[i] == '.' || s[i] == ':')) ++i;
    digits(i);
    if (i < s.size() && (s[i] == 'l' || s[i] == 'u')) ++i;
    if (i < s.size() && std::string_view("dDfFeEtgso").find(s[i]) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string tagsfromfile_path_arg(const std::string& path) {
  return has_name_code(path) ? exiftool_path_arg(path) : path;
}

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
                                   tagsfromfile_path_arg(raw),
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
  for (const auto& p : paths)
    if (is_raw_still(p) && is_file(p)) raws.push_back(p);
  if (raws.empty()) {
    ExifRun none;
    none.ok = true;
    none.out = "No raw files that need a sidecar.";
    return none;
  }
  std::vector<std::string> read = {"-j", "-XMP-dc:Subject"};
  for (const auto& r : raws) {
    read.push_back(r);
    if (auto side = with_xmp_extension(r); is_file(side)) read.push_back(side);
  }
  MK_ASSIGN(run, run_exiftool(read, per_file_time_limit(read.size())));
  std::unordered_map<std::string, std::vector<std::string>> keywords;
  if (!trim_white_space(run.out).empty()) {
    nlohmann::json parsed;
    try {
      parsed = nlohmann::json::parse(run.out);
    } catch (const nlohmann::json::exception& e) {
      return fail(std::string("ExifTool's answer didn't read as JSON: ") + e.what());
    }
    if (!parsed.is_array()) return fail("ExifTool's answer wasn't a JSON list.");
    for (const auto& e : parsed) {
      std::string key;
      nlohmann::json subject;
      if (e.is_object()) {
        if (auto s = e.find("SourceFile"); s != e.end()) key = json_text(*s);
        if (auto s = e.find("Subject"); s != e.end()) subject = *s;
      }
      keywords[slashed(std::move(key))] = json_text_list(subject);
    }
  }
  auto listed = [&](const std::string& path) {
    auto it = keywords.find(slashed(path));
    return it == keywords.end() ? std::vector<std::string>{} : it->second;
  };
  std::vector<ExifItem> jobs;
  for (const auto& r : raws) {
    std::string side = with_xmp_extension(r);
    jobs.push_back({side, still_sidecar_args(r, merged_keywords(listed(side), listed(r)))});
  }
  return run_exiftool_per_file(jobs);
}

}  // namespace mk
