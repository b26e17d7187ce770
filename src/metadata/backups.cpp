#include "metadata/backups.h"

#include "metadata/still_files.h"

namespace mk {

std::vector<std::string> backup_op_args(const std::string& operation, const std::vector<std::string>& folders) {
  std::vector<std::string> args{"-r"};
  // Only still photos: the backups of video files and anything else are left alone.
  for (auto ext : STILL_EXTENSIONS) {
    args.emplace_back("-ext");
    args.emplace_back(ext);
  }
  args.push_back(operation);
  args.insert(args.end(), folders.begin(), folders.end());
  return args;
}

Result<ExifRun> restore_originals(const std::vector<std::string>& folders) {
  return run_exiftool(backup_op_args("-restore_original", folders), kBackupTimeLimit);
}

Result<ExifRun> delete_backups(const std::vector<std::string>& folders) {
  return run_exiftool(backup_op_args("-delete_original!", folders), kBackupTimeLimit);
}

}  // namespace mk
