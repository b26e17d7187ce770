/*
 * Collects the sibling files of one shapefile and turns them into a single JSON-ready answer. A
 * call lists the folder, picks one name per extension, checks the combined size of the two binary
 * members, and only then reads and encodes them. Failures on the .shp or .dbf end the call with a
 * sentence for the user, while a .prj or .cpg that doesn't read is just left out. Nothing is kept
 * between calls.
 */
#include "geo/shapefile.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "common/base64.h"
#include "common/text.h"
#include "common/text_files.h"

namespace mk {
namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& j, const ShapefileFiles& f) {
  // An absent member becomes an explicit null, so all four keys are present in the object.
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(); };
  j = nlohmann::ordered_json{{"shp", f.shp}, {"dbf", opt(f.dbf)}, {"prj", opt(f.prj)}, {"cpg", opt(f.cpg)}};
}

namespace {

// The size is rounded up to whole megabytes, so one byte over the limit reads "257 MB; at most 256
// MB" rather than 256 against 256.
std::string too_large(const std::string& path, std::uint64_t size) {
  return fmt::format("{} and its table are too large to open here ({} MB; at most {} MB).", path,
                     (size + 1024 * 1024 - 1) / (1024 * 1024), kShapefileLimit / (1024 * 1024));
}

std::string missing(const std::string& path) {
  return fmt::format("The shapefile {} isn't there any more (moved, renamed or deleted): choose it again.", path);
}

std::string unreadable(const std::string& path, const std::string& why) {
  return fmt::format("Mavikord couldn't read {}. The system said: {}", path, why);
}

std::string read_failure_text(const std::string& path, const ReadFailure& f) {
  if (f.is(Kind::notRegular)) return path + " isn't a regular file.";
  if (f.is(Kind::tooLarge)) return too_large(path, f.size);
  return unreadable(path, f.words());
}

Result<std::string> read_member(const std::string& path, std::uint64_t limit) {
  auto bytes = read_regular_file(path, limit);
  if (!bytes) return fail(read_failure_text(path, bytes.error()));
  return std::move(*bytes);
}


// The size of a regular file; nothing when it isn't one or can't be read (the read then says why).
std::optional<std::uint64_t> regular_size(const std::string& path) {
  // Status follows symbolic links, so a link to a regular file is measured by its target.
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  auto n = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return n;
}

std::optional<std::string> read_utf8_member(const std::string& path) {
  auto bytes = read_regular_file(path, kShapefileLimit);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> shapefile_members(const std::vector<std::string>& names,
                                                                   const std::string& exact_stem) {
  const std::string stem = full_lower_utf8(exact_stem);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  struct Pick {
    std::string name;
    bool exact;
  };
  // Keyed by the folded extension, which also puts the result in extension order. With "Roads" as
  // the exact stem, "ROADS.shp" sorts first and is picked, "Roads.SHP" replaces it as the exact
  // match, and a later "roads.shp" changes nothing.
  std::map<std::string, Pick> picks;
  for (const std::string& name : sorted) {
    fs::path p(name);
    if (!p.has_extension()) continue;
    std::string name_stem = p.stem().string();
    if (full_lower_utf8(name_stem) != stem) continue;
    std::string ext = full_lower_utf8(p.extension().string().substr(1));
    bool exact = name_stem == exact_stem;
    auto it = picks.find(ext);
    // Byte order first; an exact-case stem beats an earlier name that only matches folded.
    if (it == picks.end()) picks.emplace(ext, Pick{name, exact});
    else if (exact && !it->second.exact) it->second = Pick{name, exact};
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [ext, pick] : picks) out.emplace_back(ext, pick.name);
  return out;
}

Result<std::string> file_to_base64(const std::string& path) {
  MK_ASSIGN(bytes, read_member(path, kShapefileLimit));
  return base64_encode(bytes);
}

Result<ShapefileFiles> shapefile_files(const std::string& path) {
  fs::path shp(path);
  std::string exact_stem = lossy_utf8(shp.filename().empty() ? std::string() : shp.stem().string());
  fs::path folder = shp.parent_path();
  if (folder.empty()) return fail("No folder");
  std::error_code ec;
  // The system's "No such file or directory" alone names neither the file nor the cause.
  if (fs::status(path, ec).type() == fs::file_type::not_found) return fail(missing(path));
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(unreadable(folder.string(), ec.message()));
  std::vector<std::string> names;
  // A listing that fails midway isn't an error: the names gathered so far are used.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  std::map<std::string, std::string> members;
  for (auto& [ext, name] : shapefile_members(names, exact_stem)) members[ext] = (folder / name).string();

  // The whole layer crosses to the page in one answer: refuse it before reading when the
  // two binary members together pass the limit.
  std::uint64_t total = regular_size(path).value_or(0);
  auto dbf_it = members.find("dbf");
  if (dbf_it != members.end()) total += regular_size(dbf_it->second).value_or(0);
  if (total > kShapefileLimit) return fail(too_large(path, total));

  ShapefileFiles out;
  // The path is read as the caller gave it, even if the folder holds another spelling of the same
  // name.
  MK_ASSIGN(shp_bytes, read_member(path, kShapefileLimit));
  if (dbf_it != members.end()) {
    // The table gets only what the .shp left over: after 200 MB, 56 MB remain. This holds the pair
    // to the limit even if a file grew after it was measured.
    MK_ASSIGN(dbf_bytes, read_member(dbf_it->second, kShapefileLimit - shp_bytes.size()));
    out.dbf = base64_encode(dbf_bytes);
  }
  out.shp = base64_encode(shp_bytes);
  if (auto p = members.find("prj"); p != members.end()) out.prj = read_utf8_member(p->second);
  if (auto c = members.find("cpg"); c != members.end()) out.cpg = read_utf8_member(c->second);
  return out;
}

}  // namespace mk
