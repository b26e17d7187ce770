/*
 * Builds GTK dialogs from the page's JSON arguments and shows them without waiting: each show
 * function returns at once, and the answer is sent later from the dialog's "response" handler.
 * What that handler needs is moved to the heap, since the caller's frame is gone by then; the
 * handler takes ownership of it, replies, and lets go of the dialog.
 */
#include "shell/gtk/gtk_dialogs.h"

#include <cctype>
#include <filesystem>
#include <memory>

#include "common/text.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

// "*.gpx" in any case, since GTK 3's patterns are case-sensitive.
std::string any_case_pattern(const std::string& ext) {
  // "mp4" becomes "*.[mM][pP]4": letters turn into a pair in brackets, and other characters are
  // kept as they are.
  std::string p = "*.";
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      p += '[';
      p += static_cast<char>(std::tolower(c));
      p += static_cast<char>(std::toupper(c));
      p += ']';
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& args) {
  // The key is checked first because reading a missing key from a const JSON object is undefined.
  if (!args.contains("filters") || !args["filters"].is_array()) return;
  for (const auto& f : args["filters"]) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string("Files")).c_str());
    if (f.contains("extensions") && f["extensions"].is_array())
      for (const auto& e : f["extensions"])
        if (e.is_string()) gtk_file_filter_add_pattern(filter, e == "*" ? "*" : any_case_pattern(e).c_str());
    // The chooser takes ownership of the new filter, so it isn't released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}
}  // namespace

std::string arg_text(const nlohmann::json& args, const char* key) {
  return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

void show_file_dialog(bool save, const nlohmann::json& args, GtkWindow* parent, const ChosenFolders* chosen,
                      Reply reply) {
  // Saving always names a single file, so "directory" and "multiple" count only when opening.
  bool folder = !save && args.value("directory", false);
  bool multiple = !save && args.value("multiple", false);
  std::string title = arg_text(args, "title");
  GtkFileChooserNative* d = gtk_file_chooser_native_new(
      title.empty() ? (save ? "Save" : "Open") : title.c_str(), parent,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, args);
  if (std::string def = arg_text(args, "defaultPath"); !def.empty()) {
    // With an error code the checks don't throw: a path that can't be examined just counts as no
    // folder.
    std::error_code ec;
    if (fs::is_directory(def, ec)) gtk_file_chooser_set_current_folder(chooser, def.c_str());
    else {
      // For "/home/a/ride.gpx" the dialog starts in "/home/a" if that folder exists, and a save
      // dialog also offers "ride.gpx" as the name. An open dialog leaves the name out.
      fs::path p(def);
      if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  }
  struct Pending {
    const ChosenFolders* chosen;
    Reply reply;
    bool multiple;
    bool folder;
  };
  auto* pending = new Pending{chosen, std::move(reply), multiple, folder};
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     // Owns the record from here on, so it is freed when the handler returns,
                     // whatever the response was.
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     // Stays null unless the user accepts, which is how cancelling or closing the
                     // dialog is answered.
                     nlohmann::json out = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       nlohmann::json list = nlohmann::json::array();
                       for (GSList* f = files; f; f = f->next) {
                         const char* path = static_cast<const char*>(f->data);
                         // What the user chose may be shown by the page: the folder chosen,
                         // or the one that holds the file chosen.
                         if (p->chosen) p->chosen->add(p->folder ? fs::path(path) : fs::path(path).parent_path());
                         // The folder above is added from the path's original bytes; only the text
                         // for the page goes through lossy_utf8, because JSON text has to be
                         // UTF-8.
                         list.push_back(lossy_utf8(path));
                       }
                       // Both the list and the strings in it belong to this handler.
                       g_slist_free_full(files, g_free);
                       // When several may be chosen the answer is a list even for one file, so the
                       // page gets the same shape each time it asks that way.
                       if (p->multiple) out = list;
                       else if (!list.empty()) out = list[0];
                     }
                     p->reply(out);
                     // Drops the reference that gtk_file_chooser_native_new gave. A native chooser
                     // isn't a widget, so no parent owns it, and it has to live until this point.
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

void show_message_dialog(const nlohmann::json& args, GtkWindow* parent, Reply reply) {
  std::string kind = arg_text(args, "kind"), buttons = arg_text(args, "buttons");
  // A missing or unknown kind is shown as information.
  GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  // The message goes through "%s" so that a percent sign in it is shown and not read as a format.
  // GTK adds no buttons of its own, as they are added below with the page's labels.
  GtkWidget* d = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                        GTK_BUTTONS_NONE, "%s", arg_text(args, "message").c_str());
  if (std::string t = arg_text(args, "title"); !t.empty()) gtk_window_set_title(GTK_WINDOW(d), t.c_str());
  std::string ok_label = arg_text(args, "okLabel"), cancel_label = arg_text(args, "cancelLabel");
  // Labels from the page win over the defaults, and both pairs use the same two response codes, so
  // the handler needn't know which pair was shown. Any other value of "buttons" gives a single OK.
  if (buttons == "okCancel" || buttons == "yesNo") {
    bool yes = buttons == "yesNo";
    gtk_dialog_add_button(GTK_DIALOG(d), cancel_label.empty() ? (yes ? "_No" : "_Cancel") : cancel_label.c_str(),
                          GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(d), ok_label.empty() ? (yes ? "_Yes" : "_OK") : ok_label.c_str(), GTK_RESPONSE_OK);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(d), ok_label.empty() ? "_OK" : ok_label.c_str(), GTK_RESPONSE_OK);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  auto* pending = new Reply(std::move(reply));
  // Only the OK response answers true. Closing the window gives a different response code and so
  // answers false, like Cancel.
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<Reply> r(static_cast<Reply*>(data));
                     (*r)(nlohmann::json(response == GTK_RESPONSE_OK));
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   pending);
  gtk_widget_show_all(d);
}

}  // namespace mk
