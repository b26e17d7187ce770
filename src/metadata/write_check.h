#pragma once
// Which files a write can't change, and why, before the write starts.
#include <functional>
#include <string>
#include <vector>

#include "tools/exiftool.h"

namespace mk {

// Makes and removes a probe in a folder: 0 when it took the file, else the errno.
using FolderProbe = std::function<int(const std::string& folder)>;

// One entry per file that can't be written, in the given order (a path given twice is
// checked twice): the file is gone (its folder too, or only the file), it is read-only (no
// write permission for anyone, as a FAT read-only attribute shows), or its folder refuses a
// new file. The three are checked in that order; a read-only file's folder is not probed.
// Each folder is probed at most once per call. `probe` defaults to probe_folder_write.
std::vector<FileFailure> check_writable(const std::vector<std::string>& files, const FolderProbe& probe = {});

// The sentence for a probe that failed with `err`.
std::string probe_failure_text(int err);

}  // namespace mk
