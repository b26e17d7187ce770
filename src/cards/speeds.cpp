/*
 * Keeps the measured speeds as one JSON document that is read strictly: a single bad record makes
 * the whole document count as unreadable. Loading treats that like a missing file, while storing
 * has to tell the two apart so as not to write over data it couldn't read. A store reads, merges
 * and writes back under two locks, so whatever another store saved before it is carried over.
 */
#include "cards/speeds.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "common/atomic_write.h"
#include "common/text.h"
#include "history/history_index.h"
#include "offload/timestamp.h"

namespace mk {
namespace fs = std::filesystem;

namespace {

struct SpeedsDocument {
  DeviceSpeeds records;
};

// Names and values lie in two parallel lists, so the same index serves both. The first record that
// fails ends the reading with its error.
strict::Check read_document(strict::Value v, SpeedsDocument& out) {
  out = SpeedsDocument{};
  if (v->kind != strict::Kind::object) return strict::invalid_type(v, "a map");
  for (size_t i = 0; i < v->items.size(); ++i) {
    DeviceSpeed d;
    auto r = read_value(v.child(v->items[i]), d);
    if (!r) return r;
    out.records[v->keys[i]] = std::move(d);  // a later record of the same key wins
  }
  return {};
}

// `missing` lets a store begin a new document, while `bad` makes it move the old one aside first.
enum class FileState { missing, good, bad };

// `out` changes only when the result is `good`.
FileState read_file(const fs::path& p, DeviceSpeeds& out) {
  std::error_code ec;
  // A failed look counts as `bad`, not `missing`: otherwise a store would replace a document that
  // is there but can't be reached.
  if (!fs::exists(p, ec)) return ec ? FileState::bad : FileState::missing;
  std::ifstream in(p, std::ios::binary);
  if (!in) return FileState::bad;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return FileState::bad;
  std::string text = ss.str();
  if (!is_valid_utf8(text)) return FileState::bad;
  auto doc = strict::from_text_with<SpeedsDocument>(text, read_document);
  if (!doc) return FileState::bad;
  out = std::move(doc->records);
  return FileState::good;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const DeviceSpeed& d) {
  auto opt = [](const std::optional<double>& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
  j = nlohmann::ordered_json::object();
  j["name"] = d.name;
  j["readMbS"] = opt(d.readMbS);
  j["writeMbS"] = opt(d.writeMbS);
  j["readBackMbS"] = opt(d.readBackMbS);
  j["at"] = d.at;
}

// Clearing `out` first keeps a reused record from holding on to earlier speeds when the new text
// leaves them out.
strict::Check read_value(strict::Value v, DeviceSpeed& out) {
  out = DeviceSpeed{};
  return strict::read_record(v, "DeviceSpeed",
                             {strict::required("name", out.name), strict::optional("readMbS", out.readMbS),
                              strict::optional("writeMbS", out.writeMbS), strict::optional("readBackMbS", out.readBackMbS),
                              strict::required("at", out.at)});
}

DeviceSpeeds load_device_speeds(const std::string& folder) {
  DeviceSpeeds out;
  if (read_file(fs::path(folder) / kSpeedsFileName, out) != FileState::good) return {};
  return out;
}

// The map is sorted by key, so equal records give equal text. With the `replace` handler a name
// that isn't valid UTF-8 gets substitute characters; the default handler would throw.
std::string device_speeds_text(const DeviceSpeeds& speeds) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [key, d] : speeds) {
    nlohmann::ordered_json r;
    to_json(r, d);
    doc[key] = std::move(r);
  }
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void store_device_speeds(const std::string& folder, const std::vector<std::pair<std::string, DeviceSpeed>>& pairs) {
  if (pairs.empty()) return;
  // This lock holds off other threads and the next one other programs. Both last until the
  // function returns; released between reading and writing, they would let another store's records
  // be lost.
  auto guard = history_lock().lock();
  auto between_programs = take_history_file_lock(folder);
  if (!between_programs) {
    std::fprintf(stderr, "mavikord: the drives' speeds weren't kept: %s\n", between_programs.error().c_str());
    return;
  }
  const fs::path path = fs::path(folder) / kSpeedsFileName;
  DeviceSpeeds map;
  if (read_file(path, map) == FileState::bad) {
    // One bad record would otherwise cost every other device its record at this save.
    std::error_code ec;
    fs::path aside = path;
    aside += fmt::format(".damaged-{}", utc_now());
    fs::rename(path, aside, ec);
    if (ec) return;  // can't keep the old document safe: leave it as it is
    map.clear();
  }
  // A stored write speed of 200 and read-back of 210, met by a new record with just a write speed
  // of 180, become 180 and 210. A key that occurs twice in `pairs` merges with its own earlier
  // entry.
  for (const auto& [key, fresh] : pairs) {
    DeviceSpeed merged = fresh;
    if (auto it = map.find(key); it != map.end()) {
      if (!merged.readMbS) merged.readMbS = it->second.readMbS;
      if (!merged.writeMbS) merged.writeMbS = it->second.writeMbS;
      if (!merged.readBackMbS) merged.readBackMbS = it->second.readBackMbS;
    }
    map[key] = std::move(merged);
  }
  (void)write_file_locked(path.string(), device_speeds_text(map));
}

}  // namespace mk
