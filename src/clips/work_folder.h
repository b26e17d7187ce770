#pragma once
// Fresh, private work folders for one run of an outside tool.
//
// Each folder is made by mkdtemp (mode 0700, a name no one can guess or plant beforehand)
// inside this program's own temporary folder, "mavikord-<uid>" in the system temporary
// folder, which is made 0700 and used only while it is a real folder owned by this user with
// no access for others; otherwise the work folder goes straight into the system temporary
// folder, still through mkdtemp. The private folder is removed again with the last work folder
// in it.
#include <filesystem>
#include <string>

#include "base/result.h"

namespace mk {

// The program's private temporary folder, made when missing. Fails with a sentence when it
// can't be made or isn't private.
Result<std::filesystem::path> private_temp_dir();

// Makes a new work folder "mavikord-<tool>-XXXXXX" for one run of `tool` ("arrimeta",
// "arriframe", "arrisound", "rawsound"). Fails with "Couldn't make a work folder: <error>".
// Safe for concurrent use: two calls never get the same folder.
Result<std::filesystem::path> tool_temp_dir(const std::string& tool);

// Removes `folder` with everything in it, and the private folder holding it when nothing else is
// left there (failures ignored).
void remove_work_folder(const std::filesystem::path& folder);

// A work folder removed with everything in it when this goes out of scope (failures ignored),
// as remove_work_folder does.
class WorkFolder {
 public:
  explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace mk
