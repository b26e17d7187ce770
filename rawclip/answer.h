#pragma once
// The helper's one answer line: JSON text built by hand, byte for byte as the caller reads
// it, plus the small text rules the commands share (number reading, the clip's extension,
// the frame file pattern).
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace rawclip {

// Every sentence an answer's `error` can hold, apart from the decoder's start and open
// failures, which carry numbers and are worded where they happen. A missing decoder (no
// Blackmagic RAW in this build, or an SDK that won't start) is answered with kind
// notInstalled.
namespace text {
inline constexpr const char* kNoBraw = "this build of the raw decoder has no Blackmagic RAW";
inline constexpr const char* kNotRawClip = "not a RED, Nikon or Blackmagic RAW clip";
inline constexpr const char* kUnknownCommand = "unknown command";
inline constexpr const char* kOutOfMemory = "out of memory";
inline constexpr const char* kNoFrame = "R3D SDK couldn't decode a frame";
inline constexpr const char* kNoSound = "this clip has no sound";
inline constexpr const char* kCouldntWrite = "couldn't write ";
inline constexpr const char* kNoSoundDecoded = "R3D SDK couldn't decode the sound";
inline constexpr const char* kUsage =
    "usage: mavikord-rawclip info <clip> | frames <clip> <maxPx> <count> <outPattern> | "
    "audio <clip> <out.wav> [maxSeconds] | version";
}  // namespace text

// Keys in the order appended; each value is already complete JSON.
using AnswerPairs = std::vector<std::pair<std::string, std::string>>;
// Keys in byte-wise ascending order (as unsigned bytes), one value each.
using MetadataMap = std::map<std::string, std::string>;

// Escapes a text for a JSON string, byte by byte: \t \n \r \" \\, other bytes below 0x20
// as \u00XX in lower-case hex, every other byte (UTF-8 included) unchanged.
std::string json_escape(const std::string& text);

void push_raw_pair(AnswerPairs& pairs, const std::string& key, std::string json);
void push_string_pair(AnswerPairs& pairs, const std::string& key, const std::string& text);
void push_integer_pair(AnswerPairs& pairs, const std::string& key, std::uint64_t value);
void push_signed_pair(AnswerPairs& pairs, const std::string& key, std::int64_t value);
void push_number_pair(AnswerPairs& pairs, const std::string& key, double value);
void push_bool_pair(AnswerPairs& pairs, const std::string& key, bool value);

// The C "%.6g" form of a number.
std::string format_number(double value);

std::string json_object_from_pairs(const AnswerPairs& pairs);
std::string json_object_from_map(const MetadataMap& map);

// Writes {"ok":false,"error":"<escaped words>"} and a line feed to standard output, with
// ,"kind":"<kind name>" after the words when the failure's kind isn't other (the program
// decides by the kind, never by the words); answers 1, the exit code of every error answer.
int print_error_json(const mk::Failure& failure);

// atoi's reading of a text (leading white space, a sign, digits up to the first other
// character, 0 without digits), but defined for every text: values beyond int saturate.
int integer_of(const std::string& text);
// atof's reading of a text (0 for no number); out-of-range values give strtod's answer.
double number_of(const std::string& text);

// The lower-cased text after the last "." of the path, empty when there is none or a slash
// or backslash comes after it.
std::string clip_extension(const std::string& path);

// The pattern with its first "{n}" replaced by the number; unchanged without one.
std::string expand_frame_pattern(const std::string& pattern, std::uint64_t number);

}  // namespace rawclip
