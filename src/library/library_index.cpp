#include "library/library_index.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "library/volume_rule.h"

namespace mk {

namespace {

constexpr const char* kInsertJob = "INSERT INTO jobs (job_file, name, client, indexed_at) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* kInsertFile =
    "INSERT INTO files (job_id, path, file_name, volume, kind, day, place, estate, town, country, lat, lon, camera, "
    "stars, keywords, caption, headline, summary, preview)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)";
constexpr const char* kInsertText =
    "INSERT INTO files_text (rowid, file_name, keywords, caption, headline, place, summary, transcript) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

std::string joined_keywords(const std::vector<std::string>& keywords) {
  std::string out;
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    if (i) out += ", ";
    out += keywords[i];
  }
  return out;
}

// Writes one file's row and its full-text row. The texts are bound without copies (they all
// live until both statements have run) and both statements are reset before this returns, so
// neither keeps a pointer into them.
Status write_file(Statement& files, Statement& text, const LibraryDb& db, std::int64_t job_id, const LibraryFile& f,
                  const VolumeRule& volume_rule) {
  const std::string keywords = joined_keywords(f.keywords);
  const std::string volume = volume_rule(f.path);
  const std::string place_text = library_place_text(f);
  const std::int64_t stars = std::clamp<std::int64_t>(f.stars, 0, 5);
  struct Reset {
    Statement& files;
    Statement& text;
    ~Reset() {
      files.reset();
      text.reset();
    }
  } reset_both{files, text};
  MK_TRY(files.bind(1, job_id));
  MK_TRY(files.bind_kept(2, f.path));
  MK_TRY(files.bind_kept(3, f.fileName));
  MK_TRY(files.bind_kept(4, volume));
  MK_TRY(files.bind_kept(5, f.kind.empty() ? std::string_view("still") : std::string_view(f.kind)));
  MK_TRY(files.bind_kept(6, f.day));
  MK_TRY(files.bind_kept(7, f.place));
  MK_TRY(files.bind_kept(8, f.estate));
  MK_TRY(files.bind_kept(9, f.town));
  MK_TRY(files.bind_kept(10, f.country));
  MK_TRY(files.bind(11, f.lat));
  MK_TRY(files.bind(12, f.lon));
  MK_TRY(files.bind_kept(13, f.camera));
  MK_TRY(files.bind(14, stars));
  MK_TRY(files.bind_kept(15, keywords));
  MK_TRY(files.bind_kept(16, f.caption));
  MK_TRY(files.bind_kept(17, f.headline));
  MK_TRY(files.bind_kept(18, f.summary));
  MK_TRY(files.bind_kept(19, f.preview));
  MK_TRY(files.run());
  const std::int64_t file_id = sqlite3_last_insert_rowid(db.get());

  MK_TRY(text.bind(1, file_id));
  MK_TRY(text.bind_kept(2, f.fileName));
  MK_TRY(text.bind_kept(3, keywords));
  MK_TRY(text.bind_kept(4, f.caption));
  MK_TRY(text.bind_kept(5, f.headline));
  MK_TRY(text.bind_kept(6, place_text));
  MK_TRY(text.bind_kept(7, f.summary));
  MK_TRY(text.bind_kept(8, f.transcript));
  return text.run();
}

Status run_with_id(const LibraryDb& db, const char* sql, std::int64_t id) {
  MK_ASSIGN(s, Statement::prepare(db, sql));
  MK_TRY(s.bind(1, id));
  return s.run();
}

// Whether the statistics no longer describe the library: there are none yet, the number of
// jobs has moved by an eighth since they were taken, or this job alone adds an eighth to the
// files they counted. The counts are the largest row count the statistics give for each table
// (0 when there are none) and the jobs there are now, asked in one statement.
Result<bool> statistics_stale(const LibraryDb& db, std::int64_t files_written) {
  {
    MK_ASSIGN(has, Statement::prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_stat1'"));
    MK_ASSIGN(found, has.step());
    if (!found) return true;
  }
  MK_ASSIGN(counts, Statement::prepare(db,
                                       "SELECT (SELECT ifnull(max(CAST(stat AS INTEGER)), 0) FROM sqlite_stat1 WHERE tbl = 'jobs'), "
                                       "(SELECT ifnull(max(CAST(stat AS INTEGER)), 0) FROM sqlite_stat1 WHERE tbl = 'files'), "
                                       "(SELECT count(*) FROM jobs)"));
  MK_ASSIGN(row, counts.step());
  if (!row) return true;
  MK_ASSIGN(jobs_counted, counts.integer(0));
  MK_ASSIGN(files_counted, counts.integer(1));
  MK_ASSIGN(jobs_now, counts.integer(2));
  if (jobs_counted == 0 || files_counted == 0) return true;
  return std::abs(jobs_now - jobs_counted) * 8 > jobs_counted || files_written * 8 > files_counted;
}

// Keeps the planner's statistics roughly current so searches keep walking the indexes in answer
// order instead of sorting every file. A sampled ANALYZE of the two plain tables costs
// milliseconds even on a large library, and runs only once the library has grown or shrunk
// by an eighth since the last one: indexing two thousand jobs one after another takes it about
// seventy times in all. It runs inside the job's own transaction, so it adds no commit (and no wait
// for the disk) of its own.
Status refresh_statistics(const LibraryDb& db, std::int64_t files_written) {
  MK_ASSIGN(stale, statistics_stale(db, files_written));
  if (!stale) return {};
  return db.exec("PRAGMA analysis_limit = 400; ANALYZE jobs; ANALYZE files;");
}

}  // namespace

std::string library_now_text() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return std::to_string(seconds < 0 ? 0 : seconds);
}

VolumeRule current_volume_rule() {
  return [finder = std::make_shared<const VolumeFinder>(read_mounts())](std::string_view path) { return (*finder)(path); };
}

std::string library_place_text(const LibraryFile& f) { return f.place + " " + f.estate + " " + f.town + " " + f.country; }

Status delete_library_job_rows(const LibraryDb& db, std::string_view job_file) {
  MK_ASSIGN(find, Statement::prepare(db, "SELECT id FROM jobs WHERE job_file = ?1"));
  MK_TRY(find.bind(1, job_file));
  MK_ASSIGN(found, find.step());
  if (!found) return {};
  MK_ASSIGN(id, find.integer(0));
  MK_TRY(run_with_id(db, "DELETE FROM files_text WHERE rowid IN (SELECT id FROM files WHERE job_id = ?1)", id));
  MK_TRY(run_with_id(db, "DELETE FROM files WHERE job_id = ?1", id));
  return run_with_id(db, "DELETE FROM jobs WHERE id = ?1", id);
}

Result<std::int64_t> index_library_job(const LibraryDb& db, const LibraryJob& job, const std::string& now,
                                       const VolumeRule& volume_rule) {
  MK_ASSIGN(tx, WriteTransaction::begin(db));
  MK_TRY(delete_library_job_rows(db, job.jobFile));
  {
    MK_ASSIGN(insert, Statement::prepare(db, kInsertJob));
    MK_TRY(insert.bind(1, job.jobFile));
    MK_TRY(insert.bind(2, job.name));
    MK_TRY(insert.bind(3, job.client));
    MK_TRY(insert.bind(4, now));
    MK_TRY(insert.run());
  }
  std::int64_t job_id = sqlite3_last_insert_rowid(db.get());
  {
    MK_ASSIGN(files, Statement::prepare(db, kInsertFile));
    MK_ASSIGN(text, Statement::prepare(db, kInsertText));
    for (const LibraryFile& f : job.files) MK_TRY(write_file(files, text, db, job_id, f, volume_rule));
  }
  MK_TRY(refresh_statistics(db, static_cast<std::int64_t>(job.files.size())));
  MK_TRY(tx.commit());
  return static_cast<std::int64_t>(job.files.size());
}

Status remove_library_job(const LibraryDb& db, std::string_view job_file) {
  MK_ASSIGN(tx, WriteTransaction::begin(db));
  MK_TRY(delete_library_job_rows(db, job_file));
  return tx.commit();
}

}  // namespace mk
