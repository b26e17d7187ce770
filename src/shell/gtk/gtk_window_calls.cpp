// The page's calls on the window system: dialogs, a new job window, and its own window's
// title, focus, full screen, closing, state and size.
#include <string>

#include "app/dispatcher.h"
#include "common/text.h"
#include "shell/gtk/gtk_dialogs.h"
#include "shell/gtk/gtk_window.h"

namespace mk {

namespace {

// The window the page asks for, with the sizes it gave; the label is checked by the caller.
PageWindowRequest page_window_request(const nlohmann::json& args) {
  // Starts from the defaults of PageWindowRequest; a field the page left out, or sent as empty
  // text or the wrong type, keeps its default.
  PageWindowRequest r;
  r.label = arg_text(args, "label");
  if (std::string u = arg_text(args, "url"); !u.empty()) r.url = u;
  if (std::string t = arg_text(args, "title"); !t.empty()) r.title = t;
  // The key is checked first because reading a missing key from a const JSON object is undefined.
  // Fractions are cut, so 800.7 becomes 800; the text "800" is no number and is ignored.
  if (args.contains("width") && args["width"].is_number()) r.width = args["width"].get<int>();
  if (args.contains("height") && args["height"].is_number()) r.height = args["height"].get<int>();
  if (args.contains("minWidth") && args["minWidth"].is_number()) r.min_width = args["minWidth"].get<int>();
  if (args.contains("minHeight") && args["minHeight"].is_number()) r.min_height = args["minHeight"].get<int>();
  return r;
}

// The page's calls on its own window: title, focus, full screen, closing and the questions
// about its state and size.
void window_call(GtkShell& shell, const std::string& name, const nlohmann::json& args, GtkShell::Window& w,
                 Reply reply) {
  // The answer of calls that succeed without a value.
  const nlohmann::json null = nullptr;
  GtkWindow* gw = GTK_WINDOW(w.toplevel);
  if (name == "plugin:window|set_title") {
    gtk_window_set_title(gw, arg_text(args, "title").c_str());
    return reply(null);
  }
  // GTK gives null for a window without a title, which is answered as empty text.
  if (name == "plugin:window|title") return reply(nlohmann::json(lossy_utf8(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "")));
  if (name == "plugin:window|request_user_attention") {
    // Any text asks for attention; null or a missing value clears the hint.
    bool on = args.contains("value") && args["value"].is_string();
    gtk_window_set_urgency_hint(gw, on);
    return reply(null);
  }
  if (name == "plugin:window|set_focus") {
    gtk_window_present(gw);
    return reply(null);
  }
  if (name == "plugin:window|set_fullscreen") {
    // A missing value counts as false and leaves full screen.
    if (args.value("value", false)) gtk_window_fullscreen(gw);
    else gtk_window_unfullscreen(gw);
    return reply(null);
  }
  if (name == "plugin:window|close") {
    // Answered first, while the page that waits for the reply is still there. Closing then goes
    // through delete_event, which may ask the page and keep the window.
    reply(null);
    gtk_window_close(gw);
    return;
  }
  if (name == "plugin:window|destroy") {
    // The reply has to come first: destroying runs forget before it returns, which deletes w, and
    // it skips the question delete_event would put to the page. Nothing may use w after that.
    reply(null);
    gtk_widget_destroy(w.toplevel);
    return;
  }
  if (name == "plugin:window|is_focused") return reply(nlohmann::json(static_cast<bool>(gtk_window_is_active(gw))));
  if (name == "plugin:window|is_visible") return reply(nlohmann::json(static_cast<bool>(gtk_widget_get_visible(w.toplevel))));
  if (name == "plugin:window|is_fullscreen") {
    // Null until the toplevel is realized; the answer is then false.
    GdkWindow* g = gtk_widget_get_window(w.toplevel);
    return reply(nlohmann::json(g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_FULLSCREEN)));
  }
  if (name == "plugin:window|is_minimized") {
    GdkWindow* g = gtk_widget_get_window(w.toplevel);
    return reply(nlohmann::json(g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED)));
  }
  if (name == "plugin:window|is_maximized") return reply(nlohmann::json(static_cast<bool>(gtk_window_is_maximized(gw))));
  if (name == "plugin:window|inner_size" || name == "plugin:window|outer_size") {
    int width = 0, height = 0;
    // Both names get the same measure, in the toolkit's units before scaling: at scale factor 2, a
    // width of 800 covers 1600 device pixels.
    gtk_window_get_size(gw, &width, &height);
    return reply(nlohmann::json{{"width", width}, {"height", height}});
  }
  if (name == "plugin:window|scale_factor") return reply(nlohmann::json(gtk_widget_get_scale_factor(w.toplevel)));
  if (name == "plugin:webview|get_all_webviews" || name == "plugin:window|get_all_windows")
    return reply(nlohmann::json(shell.window_labels()));
  // Each branch above returns after its reply, so only an unknown name gets here and reply is used
  // once.
  reply(fail(command_not_found(name)));
}

}  // namespace

// Uses windows_ and GTK directly, without on_loop, so it must be called on the event-loop thread.
// Dialogs and new windows are handled before the check for w, because they can do without the
// calling window; a dialog then simply has no parent.
void GtkShell::window_facility(const std::string& name, const nlohmann::json& args, const std::string& label,
                               Reply reply) {
  Window* w = find(label);
  GtkWindow* parent = w ? GTK_WINDOW(w->toplevel) : nullptr;
  if (name == "plugin:dialog|open" || name == "plugin:dialog|save")
    return show_file_dialog(name == "plugin:dialog|save", args, parent, chosen_folders_, std::move(reply));
  if (name == "plugin:dialog|message") return show_message_dialog(args, parent, std::move(reply));
  if (name == "plugin:webview|create_webview_window") {
    PageWindowRequest r = page_window_request(args);
    // "job-7" passes; "main" or an empty label is refused, so a page can't take a name outside its
    // own group.
    if (!r.label.starts_with("job-")) return reply(fail("A new window's label must begin with \"job-\"."));
    auto made = make_page_window(r.label, r.url, r.title, r.width, r.height, r.min_width, r.min_height);
    return reply(made ? Result<nlohmann::json>(nullptr) : fail("Couldn't open the window: " + made.error()));
  }
  // The window may have closed since the page made its call; the calls below need its toplevel.
  if (!w) return reply(fail("The window " + label + " is gone."));
  window_call(*this, name, args, *w, std::move(reply));
}

}  // namespace mk
