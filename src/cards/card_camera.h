#pragma once
// Which camera filled a card: the oldest clip, still and sound file of the card are asked,
// ffprobe first for the clip and the sound, exiftool in one run for what is still missing.
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "offload/io/io.h"
#include "tools/clip_text.h"  // split_make_model, which the camera reader shares with the clip scan

namespace mk {

// JSON keys kind, file, make, model, serial; all texts, empty when unknown.
struct CardSample {
  std::string kind;  // "clip", "still", "sound"
  std::string file;  // below the card folder, "/"-joined; "" when not below it
  std::string make;
  std::string model;
  std::string serial;
};
void to_json(nlohmann::ordered_json& j, const CardSample& s);

struct SampleFile {
  std::string kind;
  std::string path;  // the card folder joined with the entry's rel
  std::string rel;
};

// At most one sample per kind, in kind order: the oldest file (whole seconds, then rel in
// byte order) of the kind that is no proxy, thumbnail or sub-clip.
std::vector<SampleFile> card_listing_kind(const Io& io, const std::string& card);

// Positions of the samples whose model or serial is empty.
std::vector<size_t> list_incomplete_samples(const std::vector<CardSample>& samples);

// The files worth sampling: files of more than 0 bytes that are no system entries.
std::vector<Entry> retain_offload_sources(const std::vector<Entry>& listing);

// The samples of the card that told anything, in kind order. Never fails: a card that can't
// be listed, a missing ffprobe or exiftool and unreadable answers leave fields empty.
std::vector<CardSample> card_camera_identity(const Io& io, const std::string& card);

}  // namespace mk
