#include "library/library_records.h"

#include <fmt/format.h>

namespace mk {

using namespace strict;

namespace {

// Reads a record by the strict rules, and names an array form longer than its record for what
// it is rather than as stray text after the record.
Check read_library_record(Value v, std::string_view name, std::initializer_list<Field> fields) {
  auto r = read_record(v, name, fields);
  if (!r && v->kind == Kind::array && v->items.size() > fields.size())
    return refuse(fmt::format("invalid length {}, expected struct {} with at most {} elements", v->items.size(), name,
                              fields.size()),
                  r.error().at);
  return r;
}

}  // namespace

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

Check read_value(Value v, LibraryQuery& q) {
  q = LibraryQuery{};
  return read_library_record(v, "LibraryQuery",
                             {defaulted("text", q.text), defaulted("client", q.client), defaulted("place", q.place),
                              defaulted("camera", q.camera), defaulted("minStars", q.minStars),
                              defaulted("from", q.from), defaulted("to", q.to),
                              defaulted("limit", q.limit)});
}

void from_json(const nlohmann::json& j, LibraryJob& out) { from_json_or_throw(j, out); }
void from_json(const nlohmann::json& j, LibraryQuery& out) { from_json_or_throw(j, out); }

nlohmann::ordered_json hit_json(LibraryHit&& h) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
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
