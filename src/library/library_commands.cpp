// The page's commands of the photo library. Each call borrows a connection, does its one piece
// of work and gives the connection back before it answers; after a failure it is closed instead.
#include "app/commands.h"
#include "library/library_index.h"
#include "library/library_search.h"

#include <utility>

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

// Runs `work` on a lent connection; a failed call doesn't give its connection back to be kept.
template <typename F>
auto with_library(const Folders& folders, F work) -> decltype(work(std::declval<const LibraryDb&>())) {
  MK_ASSIGN(db, open_library_db_path(folders));
  auto r = work(db.db());
  if (!r) db.discard();
  return r;
}

}  // namespace

void register_library_commands(CommandTable& t, Services& services) {
  const Folders* folders = &services.folders;

  t.bind("library_index_job", [folders](LibraryJob job) -> Result<std::int64_t> {
    return told(*folders, with_library(*folders, [&](const LibraryDb& db) -> Result<std::int64_t> {
      return index_library_job(db, job, library_now_text(), current_volume_rule());
    }));
  });

  t.bind("library_remove_job", [folders](std::string jobFile) -> Status {
    return told(*folders, with_library(*folders, [&](const LibraryDb& db) -> Status {
      return remove_library_job(db, jobFile);
    }));
  });

  t.bind("library_search", [folders](LibraryQuery query) -> Result<nlohmann::ordered_json> {
    return told(*folders, with_library(*folders, [&](const LibraryDb& db) -> Result<nlohmann::ordered_json> {
      MK_ASSIGN(hits, search_library(db, query));
      nlohmann::ordered_json out = nlohmann::ordered_json::array();
      out.get_ref<nlohmann::ordered_json::array_t&>().reserve(hits.size());
      for (LibraryHit& h : hits) out.push_back(hit_json(std::move(h)));
      return out;
    }));
  });

  // Takes no arguments: whatever the call carries is not read.
  t.bind("library_jobs", [folders]() -> Result<nlohmann::ordered_json> {
    return told(*folders, with_library(*folders, [&](const LibraryDb& db) -> Result<nlohmann::ordered_json> {
      MK_ASSIGN(rows, list_library_jobs(db));
      nlohmann::ordered_json out = nlohmann::ordered_json::array();
      for (const LibraryJobRow& r : rows) {
        nlohmann::ordered_json one;
        to_json(one, r);
        out.push_back(std::move(one));
      }
      return out;
    }));
  });
}

}  // namespace mk
