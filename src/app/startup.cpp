#include "app/startup.h"

#include <cstdlib>
#include <system_error>

#include "app/commands.h"
#include "common/text.h"
#include "platform/folders.h"

namespace mk {

namespace fs = std::filesystem;

bool is_opened_track_arg(std::string_view arg) {
  if (!full_lower_utf8(arg).ends_with(".gpx")) return false;
  if (arg.empty() || arg[0] != '/' || arg.find('\0') != std::string_view::npos) return false;
  std::error_code ec;
  auto st = fs::status(fs::path(std::string(arg)), ec);  // follows links
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

std::vector<std::string> opened_track_args(const std::vector<std::string>& argv) {
  std::vector<std::string> kept;
  for (size_t i = 1; i < argv.size(); ++i) {
    // A name that isn't valid UTF-8 becomes text that names no file, so it is dropped,
    // exactly as the page could never have handed it back to a command.
    std::string text = lossy_utf8(argv[i]);
    if (is_opened_track_arg(text)) kept.push_back(std::move(text));
  }
  return kept;
}

void on_opened_files(const std::vector<std::string>& argv, OpenedFiles& opened, EventSink& events,
                     const std::function<void()>& raise_main) {
  auto kept = opened_track_args(argv);
  if (!kept.empty()) {
    opened.with([&](auto& list) { list.insert(list.end(), kept.begin(), kept.end()); });
    try {
      events.emit(event::open_files, nlohmann::ordered_json(kept));
    } catch (...) {
      // The paths stay in the list for the page's next take_opened_files.
    }
  }
  if (raise_main) raise_main();
}

void register_startup_commands(CommandTable& t, Services& services) {
  t.bind("take_opened_files", [&opened = services.opened_files]() -> Result<Answer> {
    auto list = opened.with([](auto& l) { return std::exchange(l, {}); });
    return Answer(list);
  });
  t.bind("offshoot_script", []() -> Result<Answer> {
    auto dir = resource_dir();
    if (!dir) return Answer(nullptr);
    fs::path script = *dir / "offshoot" / "Send to Mavikord.applescript";
    std::error_code ec;
    auto st = fs::status(script, ec);
    if (ec || !fs::exists(st) || fs::is_directory(st)) return Answer(nullptr);
    return Answer(lossy_utf8(script.string()));
  });
}

}  // namespace mk
