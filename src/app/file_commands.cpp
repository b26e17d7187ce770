// The page's file, link and folder commands: text files, file questions, work folders, logos,
// and opening links, reports and folders.
#include <string>

#include "app/commands.h"
#include "common/logo.h"
#include "common/path_checks.h"
#include "common/text_files.h"
#include "platform/opening.h"

namespace mk {

void register_file_commands(CommandTable& t, Services& services) {
  t.bind("read_text_file", [](FileOrFolderToRead<FullPath> path) { return read_text_file(path); });
  t.bind("write_text_file", [](FullPath path, std::string contents) { return write_text_file(path, contents); });
  t.bind("file_exists", [](FullPath path) { return Result<bool>(file_exists(path)); });
  t.bind("default_work_dir", [](std::string job) { return default_work_dir(job); });
  // The logo's own reader refuses what isn't a regular file with the logo's sentence.
  t.bind("read_logo", [](FullPath path) { return read_logo(path); });

  const OpeningSettings& opening = services.opening;
  t.bind("open_site", [&opening](std::string url) -> Status {
    MK_TRY(check_site_url(url, opening));
    return shell_open(url);
  });
  t.bind("open_url", [](std::string url) -> Status {
    MK_TRY(check_https_url(url));
    return shell_open(url);
  });
  t.bind("open_problem_report", [&opening](std::string url) -> Status {
    MK_TRY(check_problem_report_url(url, opening));
    return shell_open(url);
  });
  t.bind("open_report", [](FileToRead<FullPath> path) -> Status {
    MK_TRY(check_file_extension(path.str(), {"html"}));
    return shell_open(path);
  });
  t.bind("reveal_in_finder", [](FullPath path) { return reveal_in_file_manager(path); });
}

}  // namespace mk
