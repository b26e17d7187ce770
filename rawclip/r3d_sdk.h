#pragma once
// The raw decoder's operations as the helper uses them: one table, `R3dSdk`, filled from a
// decoder library found in the libraries folder (r3d_loader.h). The library exports each
// operation below as a plain C function under the name given beside it; this header is the
// whole contract between the helper and any decoder library, including the test stand-in.
//
// Texts handed in are UTF-8. A text handed back stays valid until the next call on the same
// clip (or, for the version text, until finalise).
#include <cstddef>
#include <cstdint>

namespace rawclip {

using R3dClip = void*;

// Decode modes: each decodes the picture at the clip's size divided by its divisor.
inline constexpr std::uint32_t kDecodeEighth = 0x44455247;   // divisor 8
inline constexpr std::uint32_t kDecodeQuarter = 0x44515247;  // divisor 4
inline constexpr std::uint32_t kDecodeHalf = 0x44485247;     // divisor 2
inline constexpr std::uint32_t kDecodeFull = 0x44465250;     // divisor 1

// 8 bits a channel, four bytes a pixel: blue, green, red, one ignored; rows without gaps.
inline constexpr std::uint32_t kPixelBgrx8 = 0x42524138;

// Clip kinds the helper tells apart.
inline constexpr std::int32_t kClipKindNraw = 3;
inline constexpr std::int32_t kClipKindR3dNe = 4;

// The image-processing settings record: a block of 32-bit fields at fixed byte offsets,
// filled with a clip's own settings by `default_settings`. The helper changes three of them.
inline constexpr std::size_t kSettingsRecordSize = 0x200;
inline constexpr std::size_t kSettingsColorVersion = 0x0C;  // constructed as 3
inline constexpr std::size_t kSettingsGammaCurve = 0x40;    // constructed as 15
inline constexpr std::size_t kSettingsColorSpace = 0x44;    // constructed as 1
inline constexpr std::size_t kSettingsRollOff = 0x13C;      // constructed as 1

struct alignas(8) R3dSettings {
  unsigned char bytes[kSettingsRecordSize];
};

// One frame decode: the mode, the pixel type, the output buffer (16-byte aligned) with its
// size in bytes, and the settings to apply.
struct R3dDecodeJob {
  std::uint32_t mode;
  std::uint32_t pixel_type;
  void* output;
  std::size_t output_size;
  const R3dSettings* settings;
};

extern "C" {
using R3dStartFn = std::int32_t (*)(const char* libraries_folder, std::uint32_t components);
using R3dFinaliseFn = void (*)();
using R3dVersionTextFn = const char* (*)();
using R3dClipKindFn = std::int32_t (*)(const char* clip_path);
using R3dOpenClipFn = R3dClip (*)(const char* clip_path);
using R3dClipStatusFn = std::int32_t (*)(R3dClip);
using R3dCloseClipFn = void (*)(R3dClip);
using R3dSizeFn = std::uint64_t (*)(R3dClip);
using R3dFrameRateFn = float (*)(R3dClip);
using R3dTimecodeFn = const char* (*)(R3dClip, std::int32_t which);
using R3dSoundChannelsFn = std::uint32_t (*)(R3dClip, std::uint32_t* channel_mask);
using R3dSoundSamplesFn = std::uint64_t (*)(R3dClip);
// `count` holds the samples per channel asked for and comes back as those delivered;
// samples are channel-interleaved 32-bit values, most significant byte first.
using R3dDecodeSoundFn = std::int32_t (*)(R3dClip, std::uint64_t first_sample, std::uint64_t* count,
                                          void* buffer, std::size_t buffer_size);
using R3dDefaultSettingsFn = void (*)(R3dClip, R3dSettings* settings);
using R3dDecodeFrameFn = std::int32_t (*)(R3dClip, std::uint64_t frame_index, const R3dDecodeJob* job);
using R3dMetadataCountFn = std::size_t (*)(R3dClip);
using R3dMetadataExistsFn = int (*)(R3dClip, const char* name);
using R3dMetadataKeyFn = const char* (*)(R3dClip, std::size_t index);
using R3dMetadataTextAtFn = const char* (*)(R3dClip, std::size_t index);
using R3dMetadataTextNamedFn = const char* (*)(R3dClip, const char* name);
}

// Every operation the helper calls, and nothing else.
struct R3dSdk {
  R3dStartFn start;                          // "mkr3d_start"
  R3dFinaliseFn finalise;                    // "mkr3d_finalise"
  R3dVersionTextFn version_text;             // "mkr3d_version_text"
  R3dClipKindFn clip_kind;                   // "mkr3d_clip_kind"
  R3dOpenClipFn open_clip;                   // "mkr3d_open_clip"
  R3dClipStatusFn clip_status;               // "mkr3d_clip_status"
  R3dCloseClipFn close_clip;                 // "mkr3d_close_clip"
  R3dSizeFn width;                           // "mkr3d_width"
  R3dSizeFn height;                          // "mkr3d_height"
  R3dSizeFn video_frame_count;               // "mkr3d_video_frame_count"
  R3dFrameRateFn frame_rate;                 // "mkr3d_frame_rate"
  R3dTimecodeFn timecode;                    // "mkr3d_timecode"
  R3dSoundChannelsFn sound_channel_count;    // "mkr3d_sound_channel_count"
  R3dSoundSamplesFn sound_sample_count;      // "mkr3d_sound_sample_count"
  R3dDecodeSoundFn decode_sound;             // "mkr3d_decode_sound"
  R3dDefaultSettingsFn default_settings;     // "mkr3d_default_settings"
  R3dDecodeFrameFn decode_frame;             // "mkr3d_decode_frame"
  R3dMetadataCountFn metadata_count;         // "mkr3d_metadata_count"
  R3dMetadataExistsFn metadata_exists;       // "mkr3d_metadata_exists"
  R3dMetadataKeyFn metadata_key;             // "mkr3d_metadata_key"
  R3dMetadataTextAtFn metadata_text_at;      // "mkr3d_metadata_text_at"
  R3dMetadataTextNamedFn metadata_text_named;  // "mkr3d_metadata_text_named"
};

}  // namespace rawclip
