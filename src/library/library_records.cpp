/*
 * Turns the JSON the page sends into library records, and hits and job rows back into JSON. A job
 * is first tried by a quick pass straight over the parsed value; when that meets anything unusual,
 * the whole job is read again by the strict rules, while a query goes to the strict rules at once.
 * The strict readers and the quick job pass each begin by blanking the record, so neither an
 * abandoned attempt nor an earlier read shows through. Answers are built as ordered objects, so
 * their keys come out in the order they are set here.
 */
#include "library/library_records.h"

#include <cstdint>

#include <fmt/format.h>

namespace mk {

using namespace strict;

namespace {

// Reads a record by the strict rules, and names an array form longer than its record for what
// it is rather than as stray text after the record.
Check read_library_record(Value v, std::string_view name, std::initializer_list<Field> fields) {
  auto r = read_record(v, name, fields);
  // The length is looked at only after the reader has refused, so this changes the wording and
  // never the verdict; the error keeps the position of the first refusal. For the eight fields of
  // LibraryQuery, an array of nine values gives "invalid length 9, expected struct LibraryQuery
  // with at most 8 elements".
  if (!r && v->kind == strict::Kind::array && v->items.size() > fields.size())
    return refuse(fmt::format("invalid length {}, expected struct {} with at most {} elements", v->items.size(), name,
                              fields.size()),
                  r.error().at);
  return r;
}

// The usual shape of a job from the page, read straight from the parsed value without building
// the strict reader's tree: objects whose known keys each hold a value of their own kind.
// Anything else answers false and the caller reads the whole job again by the strict rules,
// which accept the same values into the same record and word every refusal; so this only
// saves the copying, never changes what is accepted.
bool plain_text(const nlohmann::json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get_ref<const std::string&>();
  return true;
}

// Null clears the position, and a whole number is taken as a double, so 51 reads as 51.0.
bool plain_number(const nlohmann::json& v, std::optional<double>& out) {
  if (v.is_null()) out.reset();
  else if (v.is_number()) out = v.get<double>();
  else return false;
  return true;
}

// Fills only the keys that are there, so `f` must come in blank for absent keys to have their
// defaults. On false it may be half filled and must not be used.
bool plain_file(const nlohmann::json& j, LibraryFile& f) {
  // A file sent in the array form also ends here and sends the whole job to the strict rules.
  if (!j.is_object()) return false;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    const nlohmann::json& v = it.value();
    // Stays true when no branch below knows the key, which is how unknown keys are skipped.
    bool read = true;
    if (key == "path") read = plain_text(v, f.path);
    else if (key == "fileName") read = plain_text(v, f.fileName);
    else if (key == "kind") read = plain_text(v, f.kind);
    else if (key == "day") read = plain_text(v, f.day);
    else if (key == "place") read = plain_text(v, f.place);
    else if (key == "estate") read = plain_text(v, f.estate);
    else if (key == "town") read = plain_text(v, f.town);
    else if (key == "country") read = plain_text(v, f.country);
    else if (key == "lat") read = plain_number(v, f.lat);
    else if (key == "lon") read = plain_number(v, f.lon);
    else if (key == "camera") read = plain_text(v, f.camera);
    else if (key == "stars") {
      // is_number_integer also holds for unsigned values, and one above INT64_MAX, such as
      // 9223372036854775808, would turn negative in the int64. Those, and numbers with a fraction
      // part such as 3.0, are left to the strict rules.
      if (v.is_number_integer() && (!v.is_number_unsigned() ||
                                    v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)))
        f.stars = v.get<std::int64_t>();
      else read = false;
    } else if (key == "keywords") {
      if (!v.is_array()) return false;
      // Sized once so that each text is written straight into its place.
      f.keywords.resize(v.size());
      for (std::size_t k = 0; k < v.size(); ++k)
        if (!plain_text(v[k], f.keywords[k])) return false;
    } else if (key == "caption") read = plain_text(v, f.caption);
    else if (key == "headline") read = plain_text(v, f.headline);
    else if (key == "summary") read = plain_text(v, f.summary);
    else if (key == "transcript") read = plain_text(v, f.transcript);
    else if (key == "preview") read = plain_text(v, f.preview);
    if (!read) return false;
  }
  return true;
}

bool plain_job(const nlohmann::json& j, LibraryJob& job) {
  // Blanked before anything can fail, as the caller's record may hold an earlier job.
  job = LibraryJob{};
  if (!j.is_object()) return false;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    const nlohmann::json& v = it.value();
    if (key == "jobFile") {
      if (!plain_text(v, job.jobFile)) return false;
    } else if (key == "name") {
      if (!plain_text(v, job.name)) return false;
    } else if (key == "client") {
      if (!plain_text(v, job.client)) return false;
    } else if (key == "files") {
      if (!v.is_array()) return false;
      // The new elements are default LibraryFile records, the blank start plain_file relies on.
      job.files.resize(v.size());
      for (std::size_t k = 0; k < v.size(); ++k)
        if (!plain_file(v[k], job.files[k])) return false;
    }
  }
  return true;
}

}  // namespace

// The order of this list is also the order of the array form: the first value is the path, the
// ninth and tenth are lat and lon, the eighteenth the preview. Moving an entry changes what an
// array means, while objects are read by key.
Check read_value(Value v, LibraryFile& f) {
  f = LibraryFile{};
  return read_library_record(
      v, "LibraryFile",
      {defaulted("path", f.path), defaulted("fileName", f.fileName), defaulted("kind", f.kind), defaulted("day", f.day),
       defaulted("place", f.place), defaulted("estate", f.estate), defaulted("town", f.town),
       defaulted("country", f.country), optional("lat", f.lat), optional("lon", f.lon), defaulted("camera", f.camera),
       defaulted("stars", f.stars), defaulted("keywords", f.keywords), defaulted("caption", f.caption),
       defaulted("headline", f.headline), defaulted("summary", f.summary), defaulted("transcript", f.transcript),
       defaulted("preview", f.preview)});
}

Check read_value(Value v, LibraryJob& j) {
  j = LibraryJob{};
  return read_library_record(v, "LibraryJob",
                             {defaulted("jobFile", j.jobFile), defaulted("name", j.name), defaulted("client", j.client),
                              defaulted("files", j.files)});
}

// Here too the list gives the array order, so minStars is the fifth value and limit the eighth.
Check read_value(Value v, LibraryQuery& q) {
  q = LibraryQuery{};
  return read_library_record(v, "LibraryQuery",
                             {defaulted("text", q.text), defaulted("client", q.client), defaulted("place", q.place),
                              defaulted("camera", q.camera), defaulted("minStars", q.minStars),
                              defaulted("from", q.from), defaulted("to", q.to),
                              defaulted("limit", q.limit)});
}

void from_json(const nlohmann::json& j, LibraryJob& out) {
  // One odd value anywhere, even in the last file, means reading the job from the start again.
  if (!plain_job(j, out)) from_json_or_throw(j, out);
}
void from_json(const nlohmann::json& j, LibraryQuery& out) { from_json_or_throw(j, out); }

nlohmann::ordered_json hit_json(LibraryHit&& h) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // An ordered object keeps its members in a vector, so room for all fourteen keys up front avoids
  // moving them as it grows. Raise the number along with any key added below.
  j.get_ref<nlohmann::ordered_json::object_t&>().reserve(14);
  j["jobFile"] = std::move(h.jobFile);
  j["job"] = std::move(h.job);
  j["client"] = std::move(h.client);
  j["path"] = std::move(h.path);
  j["fileName"] = std::move(h.fileName);
  j["volume"] = std::move(h.volume);
  j["kind"] = std::move(h.kind);
  j["day"] = std::move(h.day);
  j["place"] = std::move(h.place);
  j["camera"] = std::move(h.camera);
  j["stars"] = h.stars;
  j["keywords"] = std::move(h.keywords);
  j["caption"] = std::move(h.caption);
  j["preview"] = std::move(h.preview);
  return j;
}

// Works on a copy, as hit_json empties the hit it is given; both ways thus give the same keys in
// the same order.
void to_json(nlohmann::ordered_json& j, const LibraryHit& h) { j = hit_json(LibraryHit(h)); }

void to_json(nlohmann::ordered_json& j, const LibraryJobRow& r) {
  j = nlohmann::ordered_json::object();
  j["jobFile"] = r.jobFile;
  j["name"] = r.name;
  j["client"] = r.client;
  j["files"] = r.files;
  j["indexedAt"] = r.indexedAt;
}

}  // namespace mk
