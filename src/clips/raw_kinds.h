#pragma once
// Small questions every clip feature asks: which camera raw kind a clip is, whether an .r3d
// file is a later span of a clip, which file is a clip's low-resolution proxy, and how a
// timecode text is told or decoded. Plain functions of their inputs and of what the file
// system shows; nothing is cached or written, and none of them fails.
#include <optional>
#include <string>
#include <string_view>

namespace mk {

// The raw kind ("Blackmagic RAW", "RED R3D", "Nikon N-RAW", "Canon Cinema RAW Light",
// "ProRes RAW", "ARRIRAW", "Sony X-OCN", "Camera raw") of a clip with this extension, ffprobe
// codec name and maker (each compared in ASCII lower case); none for an ordinary clip.
std::optional<std::string> raw_format_name(std::string_view extension, std::string_view codec, std::string_view maker);

// The text after the last "." of the final name, ASCII lower case; "" when there is none
// (also for ".hidden" and a name ending in its only dot).
std::string lowercase_extension(std::string_view path);

// A later span of a RED clip: extension r3d and a stem of at least 5 bytes ending "_" and
// three digits other than "001".
bool is_r3d_continuation(std::string_view path);

// The stem in ASCII lower case with proxy and span suffixes ("_proxy", "_p", "_001",
// "S03" after a digit, …) taken off, pass after pass, never below a few characters.
std::string proxy_stem(std::string_view stem);

// The clip's proxy: the first mp4/mov/mxf file of the same `proxy_stem` found one level deep
// in the proxy folders ("low res", "lowres", "sub", "prx", names holding "proxy") of the
// clip's folder and the one above it, then in those two folders themselves; never the clip.
std::optional<std::string> find_proxy(const std::string& clip);

// Exactly HH:MM:SS:FF or HH:MM:SS;FF in ASCII digits (no range check).
bool is_timecode_text(std::string_view text);

// HH:MM:SS:FF from a DNG TimeCodes value of four "."-separated hexadecimal bytes holding a
// SMPTE time address in binary-coded decimal; none for anything else or a time out of range.
std::optional<std::string> dng_timecode_text(std::string_view text);

}  // namespace mk
