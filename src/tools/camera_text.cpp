/*
 * Tells captions written by a device from those written by a person, and gives back the trimmed
 * caption or an empty string. The tests work on a lower-case copy, so the caption returned keeps
 * its own case. Stock phrases, path shapes and angle brackets count at any length; the camera's
 * name and the brand test count only for one to five words, as a longer text may well mention a
 * camera.
 */
#include "tools/camera_text.h"

#include <algorithm>
#include <array>

#include "common/text.h"

namespace mk {
namespace {

// Compared with the caption's first word in lower case, so an entry must be lower case and hold no
// white space.
constexpr std::array<std::string_view, 42> kMakeWords = {
    "casio", "minolta", "konica", "asahi", "kyocera", "sanyo", "hp", "hewlett-packard", "polaroid", "benq", "oneplus",
    "nokia", "lg", "htc", "sony", "nikon", "canon", "fujifilm", "fuji", "panasonic", "olympus", "om", "dji", "gopro",
    "apple", "samsung", "leica", "hasselblad", "ricoh", "pentax", "kodak", "blackmagic", "red", "arri", "insta360",
    "arashi", "google", "huawei", "xiaomi", "motorola", "phase", "sigma"};

// Matched against the whole caption: "photo" is dropped, "photo of us" stays.
constexpr std::array<std::string_view, 20> kStockCaptions = {
    "hdr", "dcim", "image", "photo", "picasa", "camera", "default", "digimax", "picture", "untitled", "sony dsc",
    "panorama", "screenshot", "digital camera", "exif_jpeg_picture", "lg digital camera", "olympus digital camera",
    "minolta digital camera", "samsung digital camera", "kodak digital still camera"};

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// DCIM\100CANON\IMG_0001.JPG or C:\Photos\trip.jpg, not C:\My Photos\trip.jpg.
bool looks_like_path(std::string_view low) {
  if (low.starts_with("dcim")) return true;
  if (low.find_first_of("/\\") == std::string_view::npos) return false;
  if (low.find(' ') != std::string_view::npos) return false;
  size_t dot = low.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = low.substr(dot + 1);
  return ext.size() <= 4 && std::ranges::all_of(ext, is_ascii_alnum);
}

}  // namespace

std::string clean_camera_text(std::string_view caption, std::string_view camera) {
  std::string c(trim_unicode_white_space(caption));
  if (c.empty()) return "";
  if (count_unicode_alphabetic(c) < 3) return "";
  std::string low = full_lower_utf8(c);
  if (std::ranges::find(kStockCaptions, low) != kStockCaptions.end() || looks_like_path(low)) return "";
  if (c.starts_with('<') && c.ends_with('>')) return "";
  auto words = split_unicode_white_space(low);
  if (!words.empty() && words.size() <= 5) {
    std::string cam = full_lower_utf8(camera);
    // The empty test is needed because every text ends with an empty one, which would drop each
    // short caption of an unknown camera.
    if (!cam.empty() && (low == cam || cam.ends_with(low) || low.ends_with(cam))) return "";
    bool make_word = std::ranges::find(kMakeWords, words.front()) != kMakeWords.end();
    bool capitals = c == full_upper_utf8(c);
    bool digit = std::ranges::any_of(words, [](std::string_view w) {
      return std::ranges::any_of(w, [](char ch) { return ch >= '0' && ch <= '9'; });
    });
    // All three are needed: "RED 2" is dropped, but "RED BARN" has no digit and "Red barn 2" has
    // small letters, so both stay.
    if (make_word && capitals && digit) return "";
  }
  return c;
}

}  // namespace mk
