#pragma once
// The records the library's commands read from the page and answer with. Each readable record
// comes as an object (keys exact, any order, unknown keys skipped, absent keys taking their
// defaults, null refused except for a position) or as an array of its values in field order,
// which may stop early but not run past the record.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.h"

namespace mk {

struct LibraryFile {
  std::string path;
  std::string fileName;
  std::string kind;
  std::string day;  // "YYYY-MM-DD" or empty
  std::string place;
  std::string estate;
  std::string town;
  std::string country;
  std::optional<double> lat;
  std::optional<double> lon;
  std::string camera;
  std::int64_t stars = 0;  // as sent; indexing clamps it to 0..5
  std::vector<std::string> keywords;
  std::string caption;
  std::string headline;
  std::string summary;
  std::string transcript;
  std::string preview;
  friend bool operator==(const LibraryFile&, const LibraryFile&) = default;
};

struct LibraryJob {
  std::string jobFile;  // the job's identity in the library
  std::string name;
  std::string client;
  std::vector<LibraryFile> files;
  friend bool operator==(const LibraryJob&, const LibraryJob&) = default;
};

struct LibraryQuery {
  std::string text;
  std::string client;
  std::string place;
  std::string camera;
  std::int64_t minStars = 0;
  std::string from;
  std::string to;
  std::int64_t limit = 0;
};

// One matching file as the page receives it.
struct LibraryHit {
  std::string jobFile;
  std::string job;
  std::string client;
  std::string path;
  std::string fileName;
  std::string volume;
  std::string kind;
  std::string day;
  std::string place;
  std::string camera;
  std::int64_t stars = 0;
  std::string keywords;
  std::string caption;
  std::string preview;
};

// One job of the library's job list.
struct LibraryJobRow {
  std::string jobFile;
  std::string name;
  std::string client;
  std::int64_t files = 0;
  std::string indexedAt;
};

strict::Check read_value(strict::Value v, LibraryFile& out);
strict::Check read_value(strict::Value v, LibraryJob& out);
strict::Check read_value(strict::Value v, LibraryQuery& out);
// For the dispatcher's argument reading; refusals carry the reader's reason.
void from_json(const nlohmann::json& j, LibraryJob& out);
void from_json(const nlohmann::json& j, LibraryQuery& out);

void to_json(nlohmann::ordered_json& j, const LibraryHit& h);
// The same, taking the hit's texts over instead of copying them.
nlohmann::ordered_json hit_json(LibraryHit&& h);
void to_json(nlohmann::ordered_json& j, const LibraryJobRow& r);

}  // namespace mk
