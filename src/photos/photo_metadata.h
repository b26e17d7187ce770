#pragma once
// Still photos into photo records: one exiftool run reads nine tags of every file, what the
// photos' XMP sidecars say is laid over them when the user keeps metadata there, and the
// records come back sorted by capture time. Nothing is changed on disk.
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "photos/photo_record.h"

namespace mk {

// The arguments of the one run over the photos (the paths follow them).
std::vector<std::string> photo_tag_arguments();
// The arguments of the run over the sidecars (the sidecar paths follow them).
std::vector<std::string> sidecar_tag_arguments();

// exiftool's standard output as its list of objects: an answer that is blank when trimmed is
// an empty list; one that is not a single JSON array fails with the JSON reader's words.
Result<std::vector<nlohmann::json>> read_exiftool_array(const std::string& out);

// The records of one answer in answer order, "._" files dropped.
std::vector<PhotoRecord> photo_records_from_answer(const std::vector<nlohmann::json>& objects);

// Lays the sidecar answers (indexed by their "SourceFile" with "/" for "\") over the records
// that carry a `sidecar`: GPS only when the sidecar has both coordinates as numbers, keywords
// when "Subject" is there and not null, the caption when the sidecar's cleans to a text.
void overlay_sidecar_answers(std::vector<PhotoRecord>& records,
                             const std::unordered_map<std::string, nlohmann::json>& index);

// Records without `captured` first, then by `captured`, then by `path`, both as bytes; stable.
void sort_photo_records(std::vector<PhotoRecord>& records);

// The records of `paths`, sorted as above: an empty list without running exiftool; fails
// with run_exiftool's sentence or the JSON reader's words for either run. With `sidecars`
// each raw's existing "<stem>.xmp" is read in a second run; no partial answer.
// Safe for concurrent use by multiple threads; blocks until exiftool has ended.
Result<std::vector<PhotoRecord>> read_photo_metadata(const std::vector<std::string>& paths, bool sidecars);

}  // namespace mk
