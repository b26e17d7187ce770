// The page's commands of the photo library. Each call opens its own connection, does its one
// piece of work and closes the connection before it answers, whatever happened.
#include "app/commands.h"
#include "library/library_index.h"
#include "library/library_search.h"

namespace mk {

namespace {

// SQLite's words alone for a damaged or read-only library say neither where it is nor what to do.
template <typename T>
Result<T> told(const Folders& folders, Result<T> r) {
  if (r) return r;
  auto dir = folders.support_dir();
  if (!dir) return r;
  return fail(library_failure_text(*dir / kLibraryFileName, r.error()));
}

}  // namespace

void register_library_commands(CommandTable& t, Services& services) {
  const Folders* folders = &services.folders;

  t.bind("library_index_job", [folders](LibraryJob job) -> Result<std::int64_t> {
    return told(*folders, [&]() -> Result<std::int64_t> {
      MK_ASSIGN(db, open_library_db_path(*folders));
      std::string now = library_now_text();
      return index_library_job(db, job, now, current_volume_rule());
    }());
  });

  t.bind("library_remove_job", [folders](std::string jobFile) -> Status {
    return told(*folders, [&]() -> Status {
      MK_ASSIGN(db, open_library_db_path(*folders));
      return remove_library_job(db, jobFile);
    }());
  });

  t.bind("library_search", [folders](LibraryQuery query) -> Result<nlohmann::ordered_json> {
    return told(*folders, [&]() -> Result<nlohmann::ordered_json> {
      MK_ASSIGN(db, open_library_db_path(*folders));
      MK_ASSIGN(hits, search_library(db, query));
      nlohmann::ordered_json out = nlohmann::ordered_json::array();
      out.get_ref<nlohmann::ordered_json::array_t&>().reserve(hits.size());
      for (LibraryHit& h : hits) out.push_back(hit_json(std::move(h)));
      return out;
    }());
  });

  // Takes no arguments: whatever the call carries is not read.
  t.bind("library_jobs", [folders]() -> Result<nlohmann::ordered_json> {
    return told(*folders, [&]() -> Result<nlohmann::ordered_json> {
      MK_ASSIGN(db, open_library_db_path(*folders));
      MK_ASSIGN(rows, list_library_jobs(db));
      nlohmann::ordered_json out = nlohmann::ordered_json::array();
      for (const LibraryJobRow& r : rows) {
        nlohmann::ordered_json one;
        to_json(one, r);
        out.push_back(std::move(one));
      }
      return out;
    }());
  });
}

}  // namespace mk
