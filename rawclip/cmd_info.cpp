// `info`: what the decoder knows about one clip.
#include <cstdio>

#include "rawclip/answer.h"
#include "rawclip/commands.h"
#include "rawclip/r3d_loader.h"
#include "rawclip/session.h"

namespace rawclip {
namespace {

// Any kind other than the two tested is answered as plain R3D, including values not known here.
std::string format_of_kind(std::int32_t kind) {
  if (kind == kClipKindNraw) return "N-RAW";
  if (kind == kClipKindR3dNe) return "R3D NE";
  return "R3D";
}

// Works on its own copy of the name and ignores ASCII case, so "NIKON" anywhere in it gives
// "Nikon". Every other name, an empty one included, gives "RED".
std::string make_of_sensor(std::string sensor) {
  for (char& c : sensor) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return sensor.find("nikon") != std::string::npos ? "Nikon" : "RED";
}

MetadataMap read_metadata(R3dClip clip) {
  MetadataMap map;
  // The count is asked again after every item, so a list that shrinks while read is never
  // overrun.
  for (std::size_t i = 0; i < sdk().metadata_count(clip); ++i) {
    const char* key = sdk().metadata_key(clip, i);
    // The key is copied before the decoder is called again, so nothing depends on how long its
    // text stays valid. A null key or value becomes an empty text.
    std::string k = key ? key : "";
    const char* value = sdk().metadata_text_at(clip, i);
    // When a key comes up twice, the later value replaces the earlier one.
    map[k] = value ? value : "";
  }
  return map;
}

}  // namespace

// Collects everything into pairs and prints at the end, so a failed start or open leaves the error
// as the single answer line. The pairs keep their order in the answer.
int cmd_info(const std::string& clip_path) {
  mk::Failure error;
  if (!start_raw_sdk(error)) return print_error_json(error);
  // Asked by path, not by handle, so it needs the started decoder but no open clip.
  std::int32_t kind = sdk().clip_kind(clip_path.c_str());
  auto clip = OpenClip::open(clip_path, error);
  if (!clip) return print_error_json(error);
  R3dClip h = clip->handle();

  AnswerPairs pairs;
  push_bool_pair(pairs, "ok", true);
  push_string_pair(pairs, "decoder", "R3D SDK " + loaded_version_text());
  push_string_pair(pairs, "format", format_of_kind(kind));
  push_integer_pair(pairs, "width", sdk().width(h));
  push_integer_pair(pairs, "height", sdk().height(h));
  push_integer_pair(pairs, "frames", sdk().video_frame_count(h));
  // Six significant digits shorten this: 24000/1001 is written as 23.976. The exact rate is in the
  // two integers below.
  push_number_pair(pairs, "fps", static_cast<double>(sdk().frame_rate(h)));
  std::string numerator = clip_metadata_text(h, "framerate_numerator");
  std::string denominator = clip_metadata_text(h, "framerate_denominator");
  // Both parts or neither: a fraction with one half missing would be of no use to the reader.
  if (!numerator.empty() && !denominator.empty()) {
    push_signed_pair(pairs, "fpsNum", integer_of(numerator));
    push_signed_pair(pairs, "fpsDen", integer_of(denominator));
  }
  // Left out of the answer when the decoder has none, unlike the texts below, which are written
  // even when empty.
  if (const char* timecode = sdk().timecode(h, 0)) push_string_pair(pairs, "timecode", timecode);
  push_string_pair(pairs, "make", make_of_sensor(clip_metadata_text(h, "sensor_name")));
  push_string_pair(pairs, "model", clip_metadata_text(h, "camera_model"));
  push_string_pair(pairs, "serial", clip_metadata_text(h, "camera_pin"));
  push_string_pair(pairs, "reel", clip_metadata_text(h, "reel_id"));
  push_string_pair(pairs, "lens", clip_metadata_text(h, "lens_name"));
  push_string_pair(pairs, "localDate", clip_metadata_text(h, "local_date"));
  push_string_pair(pairs, "localTime", clip_metadata_text(h, "local_time"));
  push_string_pair(pairs, "gmtDate", clip_metadata_text(h, "gmt_date"));
  push_string_pair(pairs, "gmtTime", clip_metadata_text(h, "gmt_time"));
  std::uint32_t mask = 0;
  push_bool_pair(pairs, "hasAudio", sdk().sound_channel_count(h, &mask) != 0);
  // Already a JSON object, so it is pushed raw; push_string_pair would quote it into a text.
  push_raw_pair(pairs, "metadata", json_object_from_map(read_metadata(h)));

  std::printf("%s\n", json_object_from_pairs(pairs).c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace rawclip
