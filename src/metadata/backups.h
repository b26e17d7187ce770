#pragma once
// Undoing or keeping the writes in whole folder trees: exiftool keeps each changed photo's
// former state as "<file>_original"; these put every still photo back from it, or delete it.
#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"
#include "tools/exiftool.h"

namespace mk {

// "-r", "-ext" and each still photo extension, `operation`, then the folders in order.
std::vector<std::string> backup_op_args(const std::string& operation, const std::vector<std::string>& folders);

// A whole card's worth of photos copied back through a slow reader stays well inside this.
inline constexpr std::chrono::milliseconds kBackupTimeLimit{std::chrono::hours(6)};

// Every still photo under the folders put back from its backup ("-restore_original").
Result<ExifRun> restore_originals(const std::vector<std::string>& folders);
// Every still photo's backup under the folders deleted, without asking ("-delete_original!").
Result<ExifRun> delete_backups(const std::vector<std::string>& folders);

}  // namespace mk
