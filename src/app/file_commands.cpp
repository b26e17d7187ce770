// The page's file, link and folder commands: text files, file questions, work folders,
// folder signatures, logos, and opening links, reports and folders.
#include <string>
#include <vector>

#include "app/commands.h"
#include "common/folder_signature.h"
#include "common/logo.h"
#include "common/path_checks.h"
#include "common/text_files.h"
#include "platform/opening.h"

namespace mk {

void register_file_commands(CommandTable& t) {
  t.bind("read_text_file", [](std::string path) { return read_text_file(path); });
  t.bind("write_text_file",
         [](std::string path, std::string contents) { return write_text_file(path, contents); });
  t.bind("file_exists", [](std::string path) { return file_exists(path); });
  t.bind("default_work_dir", [](std::string job) { return default_work_dir(job); });
  t.bind("folder_signature", [](std::vector<std::string> targets) -> Result<FolderSignature> {
    MK_TRY(require_full_paths(targets));
    return folder_signature_body(targets);
  });
  t.bind("read_logo", [](std::string path) { return read_logo(path); });

  t.bind("open_site", [](std::string url) -> Status {
    MK_TRY(check_site_url(url, opening_settings()));
    return shell_open(url);
  });
  t.bind("open_url", [](std::string url) -> Status {
    MK_TRY(check_https_url(url));
    return shell_open(url);
  });
  t.bind("open_problem_report", [](std::string url) -> Status {
    MK_TRY(check_problem_report_url(url, opening_settings()));
    return shell_open(url);
  });
  t.bind("open_report", [](std::string path) -> Status {
    MK_TRY(require_full_path(path));
    MK_TRY(check_file_extension(path, {"html"}));
    return shell_open(path);
  });
  t.bind("reveal_in_finder", [](std::string path) -> Status {
    MK_TRY(require_full_path(path));
    return reveal_in_file_manager(path);
  });
}

}  // namespace mk
