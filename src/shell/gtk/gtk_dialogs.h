#pragma once
// The native dialogs the page asks for: open or save a file, and a message with its buttons.
#include <string>

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "app/services.h"
#include "shell/shell.h"

namespace mk {

// The text argument `key`, empty when it is missing or not a text.
std::string arg_text(const nlohmann::json& args, const char* key);

// The native open or save dialog; answers the chosen path (a list when several may be
// chosen), or null when the user cancels. What is chosen is passed to `chosen` (none: nowhere)
// to become viewable in the page.
void show_file_dialog(bool save, const nlohmann::json& args, GtkWindow* parent, const ChosenFolders* chosen,
                      Reply reply);

// A modal message with OK, OK and Cancel, or Yes and No; answers whether OK (or Yes) was chosen.
void show_message_dialog(const nlohmann::json& args, GtkWindow* parent, Reply reply);

}  // namespace mk
