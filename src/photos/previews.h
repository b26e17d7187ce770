#pragma once
// One viewable JPEG preview per photo in a folder the page chose: the largest JPEG exiftool
// finds inside the file, else a JPEG of the same name beside it, else a rendering, shrunk to
// the page's size and given its source's orientation tag.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace mk {

// An embedded picture or a sidecar JPEG must be larger than this to be used.
inline constexpr std::uintmax_t kPreviewMinBytes = 30000;

struct PreviewResult {
  std::string raw;
  std::string preview;
  std::string method;  // "embedded", "sidecar" or "rendered"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
void to_json(nlohmann::ordered_json& j, const PreviewResult& r);

struct PreviewBatchItem {
  std::string raw;
  std::optional<PreviewResult> result;
  std::optional<std::string> error;
};
void to_json(nlohmann::ordered_json& j, const PreviewBatchItem& r);

// The parts of a photo's file name that its preview's name is made of.
struct PreviewNaming {
  std::string stem;  // the name less its last extension
  std::string ext;   // the last extension as written, without its dot; empty when none
  std::string EXT;   // the same, upper-cased
  std::string key;   // preview_folder_key of the photo
  std::string file_name() const { return stem + "_" + EXT + "_" + key + ".jpg"; }
};
// None when the path has no file name to take a stem from (it ends in "..", ".", "/").
std::optional<PreviewNaming> preview_naming(const std::filesystem::path& raw);

// A JPEG larger than kPreviewMinBytes beside the raw under its name with "jpg", "JPG",
// "jpeg" or "JPEG", in that order; none for a raw that is itself a JPEG or has no extension.
std::optional<std::filesystem::path> sidecar_jpeg_for(const std::filesystem::path& raw);

// Renders the source to a JPEG at `destination`: in process for JPEG, PNG and TIFF, else
// (or when that fails) through ffmpeg when it is found. False when neither can.
bool convert_to_jpeg(const std::filesystem::path& source, const std::filesystem::path& destination);

// "No preview in <path> and this computer couldn't render it.", with a note on GoPro's
// GPR files when EXT is "GPR".
std::string preview_failure_text(const std::filesystem::path& raw, const std::string& EXT);

// The command `extract_preview`: one photo's preview in `out_dir`, shrunk to `max_px`.
// Fails with "Bad file name", a file error's text, exiftool's runner's sentence or
// preview_failure_text. Blocks on exiftool (at most two runs) and maybe ffmpeg.
// Safe for concurrent use, also for one photo: each call works in a folder of its own.
Result<PreviewResult> extract_preview(const std::string& raw, const std::string& out_dir, std::uint32_t max_px);

// The command `extract_previews`: the same for many photos with one exiftool run for all
// pictures and one for all orientation tags; a photo that yields nothing gets its row's
// error. Fails as a whole only when a folder can't be made or exiftool can't run.
Result<std::vector<PreviewBatchItem>> extract_previews(const std::vector<std::string>& raws,
                                                       const std::string& out_dir, std::uint32_t max_px);

}  // namespace mk
