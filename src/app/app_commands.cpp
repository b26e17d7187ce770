// The app files the page keeps its settings in.
#include "app/commands.h"
#include "common/app_files.h"

namespace mk {

void register_app_commands(CommandTable& t, Services&) {
  t.bind("load_app_file", [](std::string name) { return load_app_file(name); });
  t.bind("save_app_file", [](std::string name, std::string contents) { return save_app_file(name, contents); });
}

}  // namespace mk
