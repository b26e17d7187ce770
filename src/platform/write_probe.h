#pragma once
// Asking a folder whether it takes a new file, by making one.
#include <string>

namespace mk {

// Creates an empty probe file ".mavikord-write-test-<pid>-<random>" in `folder` and removes it
// again; answers 0 when the folder took it, else the errno of the creation (EACCES, EROFS,
// ENOSPC, …). The probe is made with O_CREAT|O_EXCL|O_NOFOLLOW, so a file or link already at
// that name is never opened, emptied or removed: only a probe this call made is removed.
// Safe for concurrent use by multiple threads.
int probe_folder_write(const std::string& folder);

// The probe names begin with this.
inline constexpr const char* kWriteProbePrefix = ".mavikord-write-test-";

}  // namespace mk
