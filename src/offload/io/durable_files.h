#pragma once
// The one way many written files are put on their drive together, through an Io: the drive's
// whole flush where it offers one (Io::drive_flush: one call forces every file and name and
// reports every write the system failed on its own), else each file flushed by itself and then
// each folder that received one of their names. The engine's batches and records, the crew's
// intake and the phone pull all go through it, so a fault Io reaches each of their fallbacks.
#include <expected>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "offload/io/io.h"

namespace mk {

// Where a flush of DurableFiles stopped.
// Carries more than a Failure: which file or folder failed, which the caller names in its sentence.
struct FlushStop {
  enum class At {
    drive,   // the drive's whole flush; `path` is the folder the DurableFiles was made for
    file,    // the flush of the file `path`
    folder,  // the flush of the folder `path`
  };
  At at = At::drive;
  std::string path;
  Failure error;
};
using FlushResult = std::expected<void, FlushStop>;

// The files one task writes below `folder`, made before the first of them is written: the
// drive's whole flush is opened then, so that it also answers a write the system failed on its
// own meanwhile. Used by one thread at a time.
class DurableFiles {
 public:
  enum class Whole {
    where_offered,  // the drive's whole flush where the Io offers one
    never,          // each file and folder by itself (a drive every other program writes to)
  };
  DurableFiles(const Io& io, std::string folder, Whole whole = Whole::where_offered);

  // True where one flush of the drive puts everything there: the files need no flush of their
  // own, and what is recorded below is not even kept.
  bool whole() const { return whole_ != nullptr; }

  // A file whose bytes must reach the drive; its name needn't (a part renamed later).
  void written(const std::string& path);
  // The name `path` took (a rename, a new file): its folder must reach the drive.
  void named(const std::string& path);
  // A file written or found under its name: its bytes and its name.
  void stored(const std::string& path) {
    written(path);
    named(path);
  }

  // Makes `folder` and every missing parent through the Io, and puts each new folder's name on
  // the drive at once: unless the drive is flushed whole (whose flush puts the names there with
  // the files), each made folder's parent is flushed, with whatever else is recorded. A drive
  // flushed file by file keeps a new folder's name only then, and a copy in a folder a power cut
  // can take away is no copy. Fails with the Io's error (the making's or the flush's).
  Status make_folder(const std::string& folder);
  // The same for the folders of `rel` below `root` (empty: `root` alone), made as
  // Io::make_folders_below makes them: one below the other and never through a link.
  Status make_folder_below(const std::string& root, const std::string& rel);

  // Everything recorded since the last success on the drive: the whole flush, else each file
  // in the order recorded, then each folder in the order first named. Stops at the first
  // failure and answers it; what is recorded then stays recorded.
  FlushResult on_disk();

 private:
  const Io* io_;
  std::string folder_;
  std::unique_ptr<DriveFlush> whole_;
  std::vector<std::string> files_;
  std::vector<std::string> folders_;
  std::set<std::string> seen_;  // the folders of folders_
};

// A folder made as DurableFiles::make_folder makes it, on a drive flushed file by file: for the
// callers that write with flushes of their own (write_atomic) and keep no DurableFiles.
Status make_folder_durably(const Io& io, const std::string& folder);
// The same below `root`, as DurableFiles::make_folder_below makes them.
Status make_folder_durably_below(const Io& io, const std::string& root, const std::string& rel);

}  // namespace mk
