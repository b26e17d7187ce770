#pragma once
// Starting the program again after an update. The update replaces the program file by
// renaming a new one over it, so /proc/self/exe then names the old, deleted file; the
// restart runs the path the program was started from instead.
#include <filesystem>
#include <string>
#include <vector>

namespace mk {

// The program file this process was started from, resolved on the first call (call it at
// start-up, before an update can replace the file) and the same on every later call. Empty
// when it could not be resolved. Any thread.
const std::filesystem::path& installed_program_path();

// Replaces this process with `program` run with `argv` (argv[0] first) and the same
// environment. Returns only when that failed, having written the reason to standard error.
// An empty `program` runs /proc/self/exe.
void restart_program(const std::filesystem::path& program, const std::vector<std::string>& argv);

}  // namespace mk
