/*
 * Opens and drives the program's windows on GTK 3 and WebKitGTK. create prepares the toolkit and
 * one web context, which the web views share; open_main, open_page_window and open_report_window
 * add windows to windows_, and run turns the event loop until the last one goes or an exit is
 * asked for. GTK, WebKit and windows_ belong to the thread that constructed the shell, so the
 * calls meant for other threads pass their work through on_loop or on_loop_wait. Other threads
 * read only labels_, a copy of the window names kept under a mutex. A window leaves through its
 * "destroy" signal, which ends in forget.
 */
#include "shell/gtk/gtk_shell.h"

#include <chrono>
#include <clocale>
#include <csignal>
#include <future>
#include <variant>

#include <glib-unix.h>

#include "common/compact_json.h"
#include "platform/folders.h"
#include "shell/gtk/gtk_window.h"
#include "shell/page_assets.h"

namespace mk {

namespace fs = std::filesystem;

GtkShell::GtkShell(const AppContext& ctx, AssetScope& scope, GtkShellOptions options)
    : ctx_(ctx), scope_(scope), options_(std::move(options)), loop_thread_(std::this_thread::get_id()) {}

// The order matters: the toolkit must be up before its settings or a web context can be touched,
// and the shell object must exist before the schemes are registered with its address. Failures
// come back as a Result, so the caller can report them.
Result<std::unique_ptr<GtkShell>> GtkShell::create(const AppContext& ctx, AssetScope& scope, GtkShellOptions options) {
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as unset; either one with a value is enough to go on.
  if ((!x || !*x) && (!wl || !*wl)) return fail("no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  if (!gtk_init_check(nullptr, nullptr)) return fail("the display couldn't be opened");
  // GTK takes the whole locale from the environment, numbers included; under de_DE the C
  // library and every library on it would then read "2.8" as 2 and write 2,8, while exiftool,
  // ffprobe, the record files and the page all write 2.8. Texts and dates keep the user's
  // locale. Set at once, before the program starts threads of its own, as setlocale needs.
  std::setlocale(LC_NUMERIC, "C");
  // Unattended printing only needs the file printer; asking a print server that isn't
  // there would hold the print up.
  if (options.print_to_pdf) g_object_set(gtk_settings_get_default(), "gtk-print-backends", "file", nullptr);
  // The constructor is private, so std::make_unique can't reach it. The options are moved away
  // here, so print_to_pdf has to be read before this line.
  std::unique_ptr<GtkShell> self(new GtkShell(ctx, scope, std::move(options)));

  // The page's storage lives with the program's other files.
  std::string data = (app_data_dir().value_or(fs::temp_directory_path()) / "webview").string();
  std::string cache = (local_data_dir().value_or(fs::temp_directory_path()) / "webview").string();
  WebKitWebsiteDataManager* store = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                    "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* wc = webkit_web_context_new_with_website_data_manager(store);
  // The context holds its own reference to the data manager, so ours can go.
  g_object_unref(store);
  self->web_context_ = wc;
  const std::string page(kPageScheme), asset(kAssetScheme);
  // The callbacks get the shell's bare address. It stays the same when the unique_ptr is returned,
  // but the shell must outlive any request on these schemes.
  webkit_web_context_register_uri_scheme(wc, page.c_str(), GtkShellCallbacks::page_scheme, self.get(), nullptr);
  webkit_web_context_register_uri_scheme(wc, asset.c_str(), GtkShellCallbacks::asset_scheme, self.get(), nullptr);
  // Secure, so WebCrypto and the clipboard are there; CORS-enabled, so module scripts load.
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(wc);
  for (const auto& s : {page, asset}) {
    webkit_security_manager_register_uri_scheme_as_secure(sm, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, s.c_str());
  }
  return self;
}

GtkShell::~GtkShell() {
  // Disconnecting comes before destroying: otherwise the "destroy" signal would reach forget,
  // which erases from windows_ while this loop is walking it.
  for (auto& [label, w] : windows_) {
    if (w->toplevel) {
      g_signal_handlers_disconnect_by_data(w->toplevel, w.get());
      gtk_widget_destroy(w->toplevel);
    }
  }
  windows_.clear();
  // The header keeps the context as a void pointer so that it needs no WebKit include; the cast
  // restores the type. The context goes after the windows whose views use it.
  if (web_context_) g_object_unref(static_cast<WebKitWebContext*>(web_context_));
}

// Work handed over on the loop's own thread runs before this returns, so it overtakes anything
// other threads have queued. From another thread the call returns at once, and fn must own
// whatever it uses.
void GtkShell::on_loop(std::function<void()> fn) {
  if (std::this_thread::get_id() == loop_thread_) {
    fn();
    return;
  }
  // GLib carries only a pointer, so the function moves to the heap; the destroy notifier below
  // deletes it once the source is removed.
  auto* heap = new std::function<void()>(std::move(fn));
  // Always queued: invoking the context directly would run fn on this thread whenever the
  // loop's thread happens not to hold the context, and WebKit must only be used from there.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        // Removing the source makes fn run once; keeping it would run fn again on each idle turn.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

template <class T>
Result<T> GtkShell::on_loop_wait(std::function<Result<T>()> fn) {
  // Queuing and then waiting on the loop's own thread would block the very thread that has to run
  // fn, until the time ran out.
  if (std::this_thread::get_id() == loop_thread_) return fn();
  // Shared, because after a timeout this call returns while the queued work still holds the
  // promise and sets it later. std::function also needs a copyable capture, which a bare promise
  // is not.
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  on_loop([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  // Giving up does not cancel fn: it stays queued and may still take effect after the caller was
  // told of a failure. So fn must not capture references to the caller's locals.
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return fail("the window system didn't answer in time");
  return future.get();
}

// Event-loop thread only. The pointer is good until forget erases the window, so queued work
// should keep the label and look it up again.
GtkShell::Window* GtkShell::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Must follow each change to windows_, or window_labels would answer with stale names. The labels
// come out in the map's sorted order.
void GtkShell::update_labels() {
  std::lock_guard lock(labels_mutex_);
  labels_.clear();
  for (const auto& [label, w] : windows_) labels_.push_back(label);
}

// Called from the "destroy" signal; w is deleted here and must not be used afterwards.
void GtkShell::forget(Window* w) {
  // A copy, since erasing the entry destroys the Window and the label inside it.
  std::string label = w->label;
  windows_.erase(label);
  update_labels();
  // gtk_main_quit is only valid while a main loop runs; windows may also close before run or after
  // it.
  if (windows_.empty() && running_) gtk_main_quit();
}

// Event-loop thread only. Both refusals come before anything is created, so a failed call leaves
// nothing to undo.
Status GtkShell::make_page_window(const std::string& label, const std::string& url, const std::string& title, int w,
                                  int h, int min_w, int min_h) {
  if (find(label)) return fail("a window \"" + label + "\" is open already");
  std::string address = std::string(kPageOrigin) + "/" + url;
  if (url.find("://") != std::string::npos || url.starts_with("/")) return fail("the page address must be relative");
  auto win = std::make_unique<Window>();
  win->shell = this;
  win->label = label;
  win->kind = WindowKind::page;
  win->content = webkit_user_content_manager_new();
  // Injected at document start, so the environment is in place before the page's own scripts run,
  // and in the top frame only.
  std::string env = page_environment_script(ctx_, label, "webkit", kAssetBase);
  WebKitUserScript* script = webkit_user_script_new(env.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(win->content, script);
  webkit_user_script_unref(script);
  // The name must match both the signal detail below and the handler name the page posts to. No
  // view exists yet, so no message can arrive before the signal is connected.
  webkit_user_content_manager_register_script_message_handler_with_reply(win->content, "mavikord", nullptr);
  g_signal_connect(win->content, "script-message-with-reply-received::mavikord",
                   G_CALLBACK(GtkShellCallbacks::message), win.get());
  WebKitSettings* settings = webkit_settings_new();
  // Only the variable's presence counts: even an empty value turns the tools on.
  webkit_settings_set_enable_developer_extras(settings, std::getenv("MAVIKORD_DEVTOOLS") != nullptr);
  // Page console lines on standard output help when a page file fails to load.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("MAVIKORD_PAGE_CONSOLE") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The web context and the content manager can only be given at construction, hence g_object_new
  // with properties.
  win->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                           win->content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(win->content);  // the view holds it

  win->toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win->toplevel), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win->toplevel), w, h);
  // Both minimums must be positive: 400 by 0 sets neither.
  if (min_w > 0 && min_h > 0) {
    // The request holds the toolkit to the minimum; the hints tell the window manager.
    gtk_widget_set_size_request(win->toplevel, min_w, min_h);
    GdkGeometry g{};
    g.min_width = min_w;
    g.min_height = min_h;
    gtk_window_set_geometry_hints(GTK_WINDOW(win->toplevel), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(win->toplevel), GTK_WIDGET(win->view));
  // The signal handlers need the address after win has been moved into the map; moving the
  // unique_ptr leaves the Window where it is.
  Window* raw = win.get();
  g_signal_connect(win->view, "decide-policy", G_CALLBACK(GtkShellCallbacks::decide_policy), raw);
  g_signal_connect(win->view, "load-changed", G_CALLBACK(GtkShellCallbacks::load_changed), raw);
  g_signal_connect(win->view, "drag-motion", G_CALLBACK(GtkShellCallbacks::drag_motion), raw);
  g_signal_connect(win->view, "drag-leave", G_CALLBACK(GtkShellCallbacks::drag_leave), raw);
  g_signal_connect(win->view, "drag-drop", G_CALLBACK(GtkShellCallbacks::drag_drop), raw);
  g_signal_connect(win->view, "drag-data-received", G_CALLBACK(GtkShellCallbacks::drag_data), raw);
  g_signal_connect(win->toplevel, "delete-event", G_CALLBACK(GtkShellCallbacks::delete_event), raw);
  g_signal_connect(win->toplevel, "destroy", G_CALLBACK(GtkShellCallbacks::destroyed), raw);
  // Stored before loading starts, so callbacks that look the label up find the window.
  windows_[label] = std::move(win);
  update_labels();
  webkit_web_view_load_uri(raw->view, address.c_str());
  gtk_widget_show_all(raw->toplevel);
  gtk_window_present(GTK_WINDOW(raw->toplevel));
  return ok();
}

// Takes the first configured window and throws std::out_of_range when there is none. raise_main
// looks for the label "main", so this entry must carry it to be raised.
Status GtkShell::open_main() {
  const WindowConfig& c = ctx_.config.windows.at(0);
  return make_page_window(c.label, c.url, c.title, c.width, c.height, c.min_width, c.min_height);
}

int GtkShell::run() {
  // Set before the loop starts, so an exit request queued earlier by another thread still quits it
  // on the first turn.
  running_ = true;
  // Without a window the loop isn't entered, as no closing window would ever end it.
  if (!windows_.empty()) gtk_main();
  running_ = false;
  return exit_code_;
}

void GtkShell::stop_on_signals() {
  for (int sig : {SIGTERM, SIGINT})
    g_unix_signal_add(
        sig,
        [](gpointer d) -> gboolean {
          // GLib calls this from the event loop, not from inside the signal handler, so ordinary
          // code may run here. The loop ends directly with code 0; the pages aren't asked whether
          // they may close.
          static_cast<GtkShell*>(d)->request_exit(0, false);
          return G_SOURCE_CONTINUE;
        },
        this);
}

void GtkShell::iterate() { g_main_context_iteration(nullptr, FALSE); }

// The call is built as script text. Name and payload are written as JSON, which quotes and escapes
// them: "saved" with {"n":1} becomes window.__mavikordEvent("saved",{"n":1}). The && in front
// makes it do nothing on a page that hasn't defined the function yet, so such an event is lost,
// not kept.
void GtkShell::deliver(Window& w, std::string_view name, const nlohmann::ordered_json& payload) {
  if (w.kind != WindowKind::page) return;  // a report window has no bridge and hears nothing
  std::string script = "window.__mavikordEvent&&window.__mavikordEvent(" + compact_json(nlohmann::json(std::string(name))) +
                       "," + compact_json(payload) + ")";
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  // Name and payload are captured by value, because the caller's view and reference may be gone
  // when the queued work runs.
  on_loop([this, n = std::string(name), payload] {
    for (auto& [label, w] : windows_) deliver(*w, n, payload);
  });
}

void GtkShell::emit_to(const std::string& label, std::string_view name, const nlohmann::ordered_json& payload) {
  on_loop([this, label, n = std::string(name), payload] {
    // Looked up when the work runs, so a window closed in the meantime is skipped without an
    // error.
    if (Window* w = find(label)) deliver(*w, n, payload);
  });
}

std::vector<std::string> GtkShell::window_labels() {
  std::lock_guard lock(labels_mutex_);
  return labels_;
}

Status GtkShell::open_page_window(const PageWindowRequest& r) {
  // The request is copied into the work, which may outlive this call after a timeout. The
  // monostate stands for success without a value.
  auto done = on_loop_wait<std::monostate>([this, r]() -> Result<std::monostate> {
    MK_TRY(make_page_window(r.label, r.url, r.title, r.width, r.height, r.min_width, r.min_height));
    return std::monostate{};
  });
  if (!done) return fail(done.error());
  return ok();
}

// Differs from a page window: the address is loaded as given, with decide_policy deciding what may
// load, and no "delete-event" handler is connected, so it closes without asking. The finished load
// starts the print through load_changed.
Status GtkShell::open_report_window(const ReportWindowRequest& r) {
  auto done = on_loop_wait<std::monostate>([this, r]() -> Result<std::monostate> {
           if (find(r.label)) return fail("a window \"" + r.label + "\" is open already");
           auto win = std::make_unique<Window>();
           win->shell = this;
           win->label = r.label;
           win->kind = WindowKind::report;
           // A report is a document: none of its scripts run and it has no bridge.
           WebKitSettings* settings = webkit_settings_new();
           webkit_settings_set_enable_javascript(settings, FALSE);
           webkit_settings_set_enable_javascript_markup(settings, FALSE);
           webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
           WebKitUserContentManager* content = webkit_user_content_manager_new();
           win->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                    "user-content-manager", content, "settings", settings, nullptr));
           g_object_unref(content);
           g_object_unref(settings);
           win->toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
           gtk_window_set_title(GTK_WINDOW(win->toplevel), r.title.c_str());
           gtk_window_set_default_size(GTK_WINDOW(win->toplevel), r.width, r.height);
           gtk_container_add(GTK_CONTAINER(win->toplevel), GTK_WIDGET(win->view));
           Window* raw = win.get();
           g_signal_connect(win->view, "decide-policy", G_CALLBACK(GtkShellCallbacks::decide_policy), raw);
           g_signal_connect(win->view, "load-changed", G_CALLBACK(GtkShellCallbacks::load_changed), raw);
           g_signal_connect(win->toplevel, "destroy", G_CALLBACK(GtkShellCallbacks::destroyed), raw);
           windows_[r.label] = std::move(win);
           update_labels();
           webkit_web_view_load_uri(raw->view, r.url.c_str());
           gtk_widget_show_all(raw->toplevel);
           return std::monostate{};
         });
  if (!done) return fail(done.error());
  return ok();
}

void GtkShell::close_window(const std::string& label) {
  on_loop([this, label] {
    // Acts like the user's close button: the request passes through delete_event, so a page may
    // keep its window open.
    if (Window* w = find(label)) gtk_window_close(GTK_WINDOW(w->toplevel));
  });
}

void GtkShell::raise_main() {
  on_loop([this] {
    Window* w = find("main");
    // A missing or hidden main window is left alone; presenting a hidden one would show it.
    if (!w || !gtk_widget_get_visible(w->toplevel)) return;
    gtk_window_deiconify(GTK_WINDOW(w->toplevel));
    gtk_window_present(GTK_WINDOW(w->toplevel));
  });
}

void GtkShell::request_exit(int code, bool restart) {
  // Stored before the quit is queued, so run reads the new code. The last code wins but a restart
  // sticks: (3, true) followed by (0, false) ends with code 0 and a restart.
  exit_code_ = code;
  if (restart) restart_ = true;
  on_loop([this] {
    if (running_) gtk_main_quit();
  });
}

}  // namespace mk
