#pragma once
// Walking the folders of the work at hand for still photos and reading them in batches, with
// progress for the page.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/events.h"
#include "base/result.h"
#include "photos/photo_record.h"

namespace mk {

inline constexpr int kStillWalkDepth = 32;          // files down to 32 levels below a folder
inline constexpr std::size_t kPhotoBatchSize = 40;  // files per exiftool run

// Appends the stills at or below `path` to `found`, in walk order. Names beginning with "."
// are skipped at every level (the given path too); a file counts by its extension alone; a
// folder is entered while `depth` lasts, unless it is one of this program's output folders,
// a proxy folder or a frame-sequence folder, and its entries are walked in byte order of
// their names. A link to a folder met inside a folder is not followed (a link back up the
// tree would list everything again and again); a given path that is such a link is walked.
// Never fails: what can't be read adds nothing.
void collect_stills(const std::string& path, std::vector<std::string>& found, int depth);

// The body of `scan_raws`: every folder walked in order into one list, files with a line
// break in their name and empty files left out with a "scan-skipped" sentence each, then
// read in batches of 40. "scan-progress" {"photos", done, total} goes out first with done 0
// and after each batch, done counting records. Batches may run side by side, but their
// records, events and failure are taken in batch order: the first batch that fails is the
// answer (its sentence), with no records and no event after it.
// Blocks until every batch has ended.
Result<std::vector<PhotoRecord>> scan_photo_folder(EventSink& events, const std::vector<std::string>& folders,
                                                   bool sidecars);

// The body of `read_photo`: the first record of `path`, or none when exiftool gives none or
// the path is a folder (exiftool would read the files inside it instead).
Result<std::optional<PhotoRecord>> read_one_photo(const std::string& path, bool sidecars);

}  // namespace mk
