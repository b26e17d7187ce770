#include "photos/previews.h"

#include <algorithm>
#include <chrono>
#include <map>

#include <unistd.h>

#include <fmt/format.h>

#include "common/text.h"
#include "photos/texts.h"
#include "tools/exiftool.h"
#include "tools/file_names.h"
#include "tools/media_tools.h"
#include "tools/picture_convert.h"
#include "tools/pictures.h"

namespace mk {
namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& j, const PreviewResult& r) {
  j = nlohmann::ordered_json{
      {"raw", r.raw}, {"preview", r.preview}, {"method", r.method}, {"width", r.width}, {"height", r.height}};
}

void to_json(nlohmann::ordered_json& j, const PreviewBatchItem& r) {
  j = nlohmann::ordered_json::object();
  j["raw"] = r.raw;
  j["result"] = r.result ? nlohmann::ordered_json(*r.result) : nlohmann::ordered_json(nullptr);
  j["error"] = r.error ? nlohmann::ordered_json(*r.error) : nlohmann::ordered_json(nullptr);
}

namespace {

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

// The name's last extension without its dot ("" for none or for a name ending in a dot), and
// whether there is an extension at all.
std::pair<std::string, std::string> split_name(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string now_nanos() {
  const auto t = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t).count();
  return std::to_string(ns < 0 ? 0 : ns);
}

std::string error_text(const std::error_code& ec) { return io_error_text(ec); }

// A work folder of this call's own under `parent`: the base name, or it with "-1", "-2", …
// when another call's folder has it already (two calls in one clock tick).
Result<fs::path> make_work_folder(const fs::path& parent, const std::string& base) {
  // exiftool writes the pictures it finds under this folder: a name it would read as a copy
  // number ("%c" in the page's folder or a photo's name) would send them somewhere else.
  if (auto why = exiftool_output_path_refusal(path_text(parent / base))) return fail(*why);
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(error_text(ec));
  for (int n = 0;; ++n) {
    const fs::path dir = parent / (n == 0 ? base : base + "-" + std::to_string(n));
    if (fs::create_directory(dir, ec)) return dir;
    if (ec) return fail(error_text(ec));
  }
}

// Removes the work folder, then the shared parent when no other call still uses it.
void remove_work_folder(const fs::path& work) {
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::remove(work.parent_path(), ec);  // only succeeds when empty
}

struct Candidate {
  fs::path path;
  std::uintmax_t size = 0;
};

// The largest JPEG entry (ties to the one listed later) whose name passes `keep`.
template <class Keep>
std::optional<Candidate> largest_jpeg(const fs::path& dir, Keep keep, std::error_code& ec) {
  std::optional<Candidate> best;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string lower = ascii_lower(name);
    if (!(lower.ends_with(".jpg") || lower.ends_with(".jpeg")) || !keep(name)) continue;
    std::error_code size_ec;
    const auto size = it->file_size(size_ec);
    if (size_ec) continue;
    if (!best || size >= best->size) best = Candidate{it->path(), size};
  }
  return best;
}

// Copies `from` to `to` through a file beside `to`'s work copy, so a copy that fails midway
// never leaves a cut-off preview under the preview's name.
Status copy_into_place(const fs::path& from, const fs::path& work, const fs::path& to) {
  std::error_code ec;
  const fs::path staged = work / "sidecar-copy.jpg";
  fs::copy_file(from, staged, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(staged, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(staged, ignored);
    return fail(error_text(ec));
  }
  return {};
}

// Renders into the work folder first, so a failed or cut-off rendering never replaces a
// preview already there.
bool render_into_place(const fs::path& raw, const fs::path& work, const fs::path& to) {
  const fs::path staged = work / "rendered.jpg";
  std::error_code ec;
  if (!convert_to_jpeg(raw, staged)) {
    fs::remove(staged, ec);
    return false;
  }
  fs::rename(staged, to, ec);
  if (ec) fs::remove(staged, ec);
  return !ec;
}

std::uint32_t longer_side(const std::optional<PictureSize>& s) { return s ? std::max(s->width, s->height) : 0; }

struct Placed {
  std::string method;
  fs::path tag_source;
};

// Steps shared by both commands once the candidates are known: the embedded picture, else
// the sidecar, else a rendering. An error string means a failure of the rename or copy.
Result<std::optional<Placed>> place_preview(const fs::path& raw, const std::optional<Candidate>& chosen,
                                            const fs::path& work, const fs::path& preview) {
  std::error_code ec;
  if (chosen && chosen->size > kPreviewMinBytes) {
    fs::remove(preview, ec);
    fs::rename(chosen->path, preview, ec);
    if (ec) return fail(error_text(ec));
    return std::optional<Placed>(Placed{"embedded", raw});
  }
  if (const auto sidecar = sidecar_jpeg_for(raw)) {
    MK_TRY(copy_into_place(*sidecar, work, preview));
    return std::optional<Placed>(Placed{"sidecar", *sidecar});
  }
  if (render_into_place(raw, work, preview)) return std::optional<Placed>(Placed{"rendered", raw});
  return std::optional<Placed>();
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

std::optional<PreviewNaming> preview_naming(const fs::path& raw) {
  const std::string name = raw.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto [stem, ext] = split_name(name);
  return PreviewNaming{lossy_utf8(stem), lossy_utf8(ext), full_upper_utf8(ext), preview_folder_key(raw)};
}

std::optional<fs::path> sidecar_jpeg_for(const fs::path& raw) {
  const auto [stem, ext] = split_name(raw.filename().string());
  const std::string lower = ascii_lower(ext);
  if (raw.filename().string().find('.', 1) == std::string::npos || lower == "jpg" || lower == "jpeg")
    return std::nullopt;
  for (const char* e : {"jpg", "JPG", "jpeg", "JPEG"}) {
    const fs::path candidate = raw.parent_path() / (stem + "." + e);
    std::error_code ec;
    const auto status = fs::status(candidate, ec);
    if (ec || !fs::is_regular_file(status)) continue;
    const auto size = fs::file_size(candidate, ec);
    if (!ec && size > kPreviewMinBytes) return candidate;
  }
  return std::nullopt;
}

bool convert_to_jpeg(const fs::path& source, const fs::path& destination) {
  const auto ffmpeg = locate_ffmpeg_tool("ffmpeg");
  return picture_to_jpeg(source, destination, 0, 0, std::nullopt,
                         ffmpeg ? std::optional<fs::path>(*ffmpeg) : std::nullopt);
}

std::string preview_failure_text(const fs::path& raw, const std::string& EXT) {
  std::string text = fmt::format(photos_text::kNoPreview, path_text(raw), photos_text::kRenderer);
  if (EXT == "GPR") text += fmt::format(photos_text::kGprNote, photos_text::kRenderer);
  return text;
}

Result<PreviewResult> extract_preview(const std::string& raw_text, const std::string& out_dir, std::uint32_t max_px) {
  const fs::path raw(raw_text);
  const auto naming = preview_naming(raw);
  if (!naming) return fail(std::string(photos_text::kBadFileName));
  std::error_code ec;
  const fs::path out(out_dir);
  fs::create_directories(out, ec);
  if (ec) return fail(error_text(ec));
  const fs::path preview = out / naming->file_name();
  // exiftool given a folder extracts the pictures of every file in it, and one of those would
  // become this "photo's" preview.
  if (is_folder(raw)) return fail(preview_failure_text(raw, naming->EXT));
  MK_ASSIGN(work, make_work_folder(out / photos_text::kWorkFolder,
                                   fmt::format("{}_{}_{}-{}-{}", naming->stem, naming->EXT, naming->key, ::getpid(), now_nanos())));

  // The preview is made whole in the work folder (placed, shrunk, its orientation tag copied)
  // and only then renamed into place, so a call running at the same time for the same photo
  // never measures or answers another call's half-made file.
  const fs::path staged = work / ".preview.jpg";
  auto made = [&]() -> Result<PreviewResult> {
    MK_TRY(run_exiftool({"-a", "-b", "-W", exiftool_path_arg(path_text(work)) + "/%f.%t%-c.%s", "-preview:all", raw_text}));
    std::error_code list_ec;
    const auto chosen = largest_jpeg(work, [](const std::string&) { return true; }, list_ec);
    if (list_ec) return fail(error_text(list_ec));
    MK_ASSIGN(placed, place_preview(raw, chosen, work, staged));
    if (!placed) return fail(preview_failure_text(raw, naming->EXT));
    auto size = picture_header_size(staged);
    if (longer_side(size) > max_px) {
      shrink_picture({staged}, max_px, std::nullopt, false);
      size = picture_header_size(staged);
    }
    MK_TRY(run_exiftool({"-overwrite_original", "-tagsfromfile", exiftool_path_arg(path_text(placed->tag_source)),
                         "-Orientation", path_text(staged)}));
    std::error_code rename_ec;
    fs::rename(staged, preview, rename_ec);
    if (rename_ec) return fail(error_text(rename_ec));
    return PreviewResult{raw_text, path_text(preview), placed->method, size ? size->width : 0u, size ? size->height : 0u};
  }();
  remove_work_folder(work);
  return made;
}

Result<std::vector<PreviewBatchItem>> extract_previews(const std::vector<std::string>& raws, const std::string& out_dir,
                                                       std::uint32_t max_px) {
  std::error_code ec;
  const fs::path out(out_dir);
  fs::create_directories(out, ec);
  if (ec) return fail(error_text(ec));
  MK_ASSIGN(work, make_work_folder(out / photos_text::kWorkFolder, fmt::format("batch-{}-{}", ::getpid(), now_nanos())));

  // Photos grouped by the text of their folder, groups numbered in order of first sight.
  std::map<std::string, size_t> group_of_folder;
  std::vector<std::vector<size_t>> groups;
  std::vector<size_t> group_index(raws.size(), 0);
  std::vector<bool> is_dir(raws.size(), false);
  std::vector<std::optional<std::string>> refused(raws.size());
  for (size_t i = 0; i < raws.size(); ++i) {
    const fs::path raw(raws[i]);
    // Never handed to exiftool: it would wait in a FIFO's open or read a device without end.
    // A folder is said to be one, as every command taking a file says it.
    const HandedPaths handed = regular_files_for_exiftool({raws[i]});
    if (!handed.refused.empty()) refused[i] = handed.refused.front().message;
    is_dir[i] = refused[i] || is_folder(raw);
    const std::string folder = raw.has_relative_path() ? path_text(raw.parent_path()) : std::string();
    auto [it, added] = group_of_folder.emplace(folder, groups.size());
    if (added) groups.emplace_back();
    group_index[i] = it->second;
    if (!is_dir[i]) groups[it->second].push_back(i);
  }
  std::vector<std::string> args;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].empty()) continue;
    for (const char* a : {"-a", "-b", "-W"}) args.emplace_back(a);
    args.push_back(exiftool_path_arg(path_text(work)) + "/g" + std::to_string(g) + "/%f_%e.%t%-c.%s");
    args.emplace_back("-preview:all");
    for (size_t i : groups[g]) args.push_back(raws[i]);
    args.emplace_back("-execute");
  }
  if (!args.empty()) {
    if (auto run = run_exiftool(args); !run) {
      remove_work_folder(work);
      return fail(run.error());
    }
  }

  std::vector<PreviewBatchItem> rows;
  std::vector<std::pair<fs::path, size_t>> made;  // preview, row
  std::vector<std::pair<fs::path, fs::path>> orientation_copies;
  for (size_t i = 0; i < raws.size(); ++i) {
    const fs::path raw(raws[i]);
    PreviewBatchItem row{raws[i], std::nullopt, std::nullopt};
    const auto naming = preview_naming(raw).value_or(
        PreviewNaming{"", split_name(raw.filename().string()).second, "", preview_folder_key(raw)});
    const fs::path preview = out / naming.file_name();
    if (is_dir[i]) {
      row.error = refused[i] ? *refused[i] : preview_failure_text(raw, naming.EXT);
      rows.push_back(std::move(row));
      continue;
    }
    const std::string prefix = naming.stem + "_" + naming.ext + ".";
    std::error_code list_ec;
    const fs::path group_dir = work / ("g" + std::to_string(group_index[i]));
    const auto chosen = largest_jpeg(group_dir, [&](const std::string& name) { return name.starts_with(prefix); }, list_ec);
    auto placed = place_preview(raw, list_ec ? std::nullopt : chosen, work, preview);
    if (!placed) {
      row.error = placed.error();
    } else if (!*placed) {
      row.error = preview_failure_text(raw, naming.EXT);
    } else {
      row.result = PreviewResult{raws[i], path_text(preview), (*placed)->method, 0, 0};
      made.emplace_back(preview, rows.size());
      orientation_copies.emplace_back((*placed)->tag_source, preview);
    }
    rows.push_back(std::move(row));
  }
  remove_work_folder(work);

  std::vector<fs::path> too_large;
  for (const auto& [preview, row] : made)
    if (longer_side(picture_header_size(preview)) > max_px) too_large.push_back(preview);
  shrink_picture(too_large, max_px, std::nullopt, false);
  if (!orientation_copies.empty()) {
    std::vector<std::string> tag_args;
    for (const auto& [source, preview] : orientation_copies) {
      for (const char* a : {"-overwrite_original", "-tagsfromfile"}) tag_args.emplace_back(a);
      tag_args.push_back(exiftool_path_arg(path_text(source)));
      tag_args.emplace_back("-Orientation");
      tag_args.push_back(path_text(preview));
      tag_args.emplace_back("-execute");
    }
    (void)run_exiftool(tag_args);
  }
  for (const auto& [preview, row] : made) {
    const auto size = picture_header_size(preview);
    rows[row].result->width = size ? size->width : 0;
    rows[row].result->height = size ? size->height : 0;
  }
  return rows;
}

}  // namespace mk
