#include "shell/gtk/gtk_shell.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <future>
#include <variant>

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "common/compact_json.h"
#include "common/text.h"
#include "platform/folders.h"
#include "shell/page_assets.h"

namespace mk {

namespace fs = std::filesystem;

enum class WindowKind { page, report };

struct GtkShell::Window {
  GtkShell* shell = nullptr;
  std::string label;
  WindowKind kind = WindowKind::page;
  GtkWidget* toplevel = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool loaded = false;
  bool close_pending = false;   // the page was asked whether it may close
  std::atomic<bool> printed{false};
  bool drag_entered = false;
};

namespace {

GQuark error_quark() { return g_quark_from_static_string("mavikord-shell"); }

void finish_error(WebKitURISchemeRequest* req, int code, const std::string& text) {
  GError* err = g_error_new_literal(error_quark(), code, text.c_str());
  webkit_uri_scheme_request_finish_error(req, err);
  g_error_free(err);
}

// WebKit takes the scheme response's content type as the bare MIME type: with parameters
// ("text/css; charset=utf-8") under nosniff, it refuses the stylesheet.
std::string bare_mime(const std::string& mime) {
  auto cut = mime.find(';');
  std::string out = mime.substr(0, cut);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void finish_bytes(WebKitURISchemeRequest* req, std::string bytes, const std::string& mime,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* heap = new std::string(std::move(bytes));
  GBytes* b = g_bytes_new_with_free_func(heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(b);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(b)));
  webkit_uri_scheme_response_set_content_type(resp, bare_mime(mime).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With headers of its own the response takes its type from them, not from the line above.
  soup_message_headers_append(h, "Content-Type", mime.c_str());
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership of h
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(b);
}

// The part of "scheme://localhost/<rest>" after the host, or none for another host.
std::optional<std::string> path_after_host(const char* uri, std::string_view scheme) {
  std::string_view u = uri ? uri : "";
  std::string prefix = std::string(scheme) + "://localhost/";
  if (!u.starts_with(prefix)) return std::nullopt;
  std::string_view rest = u.substr(prefix.size() - 1);
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  return std::string(rest);
}

bool is_page_uri(const char* uri) {
  return uri && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/");
}

}  // namespace

// The toolkit's C callbacks, with access to the shell's insides.
struct GtkShellCallbacks {
  static void page_scheme(WebKitURISchemeRequest* req, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    auto path = path_after_host(webkit_uri_scheme_request_get_uri(req), kPageScheme);
    if (!path) return finish_error(req, 404, "No such page file.");
    auto asset = page_asset(self->ctx_.assets, *path);
    if (!asset) return finish_error(req, 404, "No such page file.");
    std::vector<std::pair<std::string, std::string>> headers = {{"X-Content-Type-Options", "nosniff"}};
    if (asset->mime.starts_with("text/html")) {
      asset->bytes = insert_into_head(std::move(asset->bytes), csp_meta(self->ctx_.config.csp));
      headers.emplace_back("Content-Security-Policy", self->ctx_.config.csp);
    }
    finish_bytes(req, std::move(asset->bytes), asset->mime, headers);
  }

  static void asset_scheme(WebKitURISchemeRequest* req, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    auto rest = path_after_host(webkit_uri_scheme_request_get_uri(req), kAssetScheme);
    if (!rest) return finish_error(req, 404, "No such file.");
    auto path = percent_decode(rest->substr(1));
    if (!path) return finish_error(req, 400, path.error());
    // What is read is the file that was opened and checked, whatever is swapped on disk meanwhile.
    auto opened = self->scope_.open(*path);
    if (!opened) return finish_error(req, 403, opened.error());
    const auto size = static_cast<gint64>(opened->size());
    const std::string mime = mime_type_for(opened->real().string());
    GInputStream* in = g_unix_input_stream_new(opened->release(), TRUE);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(in, size);
    webkit_uri_scheme_response_set_content_type(resp, bare_mime(mime).c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Type", mime.c_str());
    for (const auto& [name, value] : asset_response_headers(mime)) soup_message_headers_append(h, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership of h
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(in);
  }

  // A page's call: window.webkit.messageHandlers.mavikord.postMessage({cmd, args}), answered
  // with the text of {"ok": value} or {"error": sentence}.
  static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    GtkShell* self = w->shell;
    char* text = jsc_value_to_json(value, 0);
    auto msg = nlohmann::json::parse(text ? text : "", nullptr, false);
    g_free(text);
    JSCContext* jctx = jsc_value_get_context(value);
    webkit_script_message_reply_ref(reply);
    g_object_ref(jctx);
    // Answered exactly once, on the event-loop thread, whichever thread the command ends on.
    auto answer = [self, reply, jctx](Result<nlohmann::ordered_json> r) {
      std::string body = compact_json(answer_object(std::move(r)));
      self->on_loop([reply, jctx, body = std::move(body)] {
        // The answer goes as its JSON text, which the page parses: a reply value crossing to
        // the page's process loses the order of its keys.
        JSCValue* v = jsc_value_new_string(jctx, body.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(jctx);
      });
    };
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
      answer(fail("The call is not a {cmd, args} object."));
      return TRUE;
    }
    std::string name = msg["cmd"].get<std::string>();
    nlohmann::json args = msg.contains("args") ? msg["args"] : nlohmann::json::object();
    PageOrigin origin = is_page_uri(webkit_web_view_get_uri(w->view)) ? PageOrigin::local : PageOrigin::remote;
    if (!self->router_) {
      answer(fail("The program is still starting."));
      return TRUE;
    }
    self->router_->handle(name, args, w->label, origin, answer);
    return TRUE;
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view u = uri ? uri : "";
    bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                   (w->kind == WindowKind::page ? is_page_uri(uri) : u.starts_with(kAssetBase) || u == "about:blank");
    if (allowed) return FALSE;  // WebKit's default: go ahead
    // The page never leaves its origin in its own window; links out go through the program's
    // open-link command instead.
    std::fprintf(stderr, "mavikord: window %s kept from loading %s\n", w->label.c_str(), lossy_utf8(u).c_str());
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    w->loaded = true;
    if (w->kind != WindowKind::report) return;
    // Each report window prints once, after its first complete load.
    if (w->printed.exchange(true)) return;
    print(w);
  }

  static void print(GtkShell::Window* w) {
    GtkShell* self = w->shell;
    WebKitPrintOperation* op = webkit_print_operation_new(w->view);
    std::string label = w->label;
    struct Done {
      GtkShell* shell;
      std::string label;
    };
    auto* done = new Done{self, label};
    g_signal_connect_data(op, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer d) {
                            auto* dd = static_cast<Done*>(d);
                            if (dd->shell->options_.on_printed) dd->shell->options_.on_printed(dd->label, true);
                          }),
                          done, [](gpointer d, GClosure*) { delete static_cast<Done*>(d); }, GConnectFlags(0));
    g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* e, gpointer) {
                       std::fprintf(stderr, "mavikord: printing failed: %s\n", e ? e->message : "unknown");
                     }),
                     nullptr);
    if (self->options_.print_to_pdf) {
      GtkPrintSettings* s = gtk_print_settings_new();
      gtk_print_settings_set_printer(s, "Print to File");
      char* uri = g_filename_to_uri(self->options_.print_to_pdf->c_str(), nullptr, nullptr);
      gtk_print_settings_set(s, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
      gtk_print_settings_set(s, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
      g_free(uri);
      webkit_print_operation_set_print_settings(op, s);
      g_object_unref(s);
      webkit_print_operation_print(op);
    } else {
      webkit_print_operation_run_dialog(op, GTK_WINDOW(w->toplevel));
    }
    g_object_unref(op);
  }

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (w->kind != WindowKind::page || !w->loaded || w->close_pending) return FALSE;  // close now
    // Ask the page first: it may keep the window to save its job, and closes it itself.
    w->close_pending = true;
    const char* script =
        "(function(){try{window.__mavikordEvent&&window.__mavikordEvent('close-requested',{});}catch(e){}"
        "return !!(window.__mavikordCloseRequested&&window.__mavikordCloseRequested());})()";
    std::string label = w->label;
    GtkShell* self = w->shell;
    auto* heap = new std::pair<GtkShell*, std::string>(self, label);
    webkit_web_view_evaluate_javascript(
        w->view, script, -1, nullptr, nullptr, nullptr,
        [](GObject* obj, GAsyncResult* res, gpointer d) {
          std::unique_ptr<std::pair<GtkShell*, std::string>> p(static_cast<std::pair<GtkShell*, std::string>*>(d));
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(obj), res, &err);
          bool keep = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
          if (v) g_object_unref(v);
          if (err) g_error_free(err);
          GtkShell::Window* win = p->first->find(p->second);
          if (!win) return;
          if (keep) win->close_pending = false;
          else gtk_widget_destroy(win->toplevel);
        },
        heap);
    return TRUE;
  }

  static void destroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    w->shell->forget(w);
  }

  // Files dragged onto the window reach the page as paths, not as a navigation to the file.
  static bool offers_files(GdkDragContext* ctx) {
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
      if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    return false;
  }

  // Positions go to the page in device pixels, as on every platform the page runs on; it divides
  // by its devicePixelRatio to find the element under the pointer.
  static nlohmann::json device_position(GtkWidget* widget, gint x, gint y) {
    const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
    return {{"x", x * scale}, {"y", y * scale}};
  }

  static gboolean drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (!offers_files(ctx)) return FALSE;
    nlohmann::json payload = {{"paths", nlohmann::json::array()}, {"position", device_position(widget, x, y)}};
    if (!w->drag_entered) {
      w->drag_entered = true;
      w->shell->deliver(*w, "drag-enter", payload);
    }
    w->shell->deliver(*w, "drag-over", payload);
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void drag_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (!offers_files(ctx) || !w->drag_entered) return;
    w->drag_entered = false;
    w->shell->deliver(*w, "drag-leave", nlohmann::json::object());
  }

  static gboolean drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
    if (!offers_files(ctx)) return FALSE;
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  static void drag_data(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* sel, guint,
                        guint time, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (!offers_files(ctx)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    nlohmann::json paths = nlohmann::json::array();
    if (char** uris = gtk_selection_data_get_uris(sel)) {
      for (char** u = uris; *u; ++u)
        if (char* p = g_filename_from_uri(*u, nullptr, nullptr)) {
          w->shell->scope_.allow_folder(fs::path(p).parent_path());
          paths.push_back(lossy_utf8(p));
          g_free(p);
        }
      g_strfreev(uris);
    }
    w->drag_entered = false;
    w->shell->deliver(*w, "drag-drop", {{"paths", paths}, {"position", device_position(widget, x, y)}});
    gtk_drag_finish(ctx, TRUE, FALSE, time);
  }
};

GtkShell::GtkShell(const AppContext& ctx, AssetScope& scope, GtkShellOptions options)
    : ctx_(ctx), scope_(scope), options_(std::move(options)), loop_thread_(std::this_thread::get_id()) {}

Result<std::unique_ptr<GtkShell>> GtkShell::create(const AppContext& ctx, AssetScope& scope, GtkShellOptions options) {
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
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
  std::unique_ptr<GtkShell> self(new GtkShell(ctx, scope, std::move(options)));

  // The page's storage lives with the program's other files.
  std::string data = (app_data_dir().value_or(fs::temp_directory_path()) / "webview").string();
  std::string cache = (local_data_dir().value_or(fs::temp_directory_path()) / "webview").string();
  WebKitWebsiteDataManager* store = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                    "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* wc = webkit_web_context_new_with_website_data_manager(store);
  g_object_unref(store);
  self->web_context_ = wc;
  const std::string page(kPageScheme), asset(kAssetScheme);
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
  for (auto& [label, w] : windows_) {
    if (w->toplevel) {
      g_signal_handlers_disconnect_by_data(w->toplevel, w.get());
      gtk_widget_destroy(w->toplevel);
    }
  }
  windows_.clear();
  if (web_context_) g_object_unref(static_cast<WebKitWebContext*>(web_context_));
}

void GtkShell::on_loop(std::function<void()> fn) {
  if (std::this_thread::get_id() == loop_thread_) {
    fn();
    return;
  }
  auto* heap = new std::function<void()>(std::move(fn));
  // Always queued: invoking the context directly would run fn on this thread whenever the
  // loop's thread happens not to hold the context, and WebKit must only be used from there.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

template <class T>
Result<T> GtkShell::on_loop_wait(std::function<Result<T>()> fn) {
  if (std::this_thread::get_id() == loop_thread_) return fn();
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  on_loop([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return fail("the window system didn't answer in time");
  return future.get();
}

GtkShell::Window* GtkShell::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkShell::update_labels() {
  std::lock_guard lock(labels_mutex_);
  labels_.clear();
  for (const auto& [label, w] : windows_) labels_.push_back(label);
}

void GtkShell::forget(Window* w) {
  std::string label = w->label;
  windows_.erase(label);
  update_labels();
  if (windows_.empty() && running_) gtk_main_quit();
}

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
  std::string env = page_environment_script(ctx_, label, "webkit", kAssetBase);
  WebKitUserScript* script = webkit_user_script_new(env.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(win->content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(win->content, "mavikord", nullptr);
  g_signal_connect(win->content, "script-message-with-reply-received::mavikord",
                   G_CALLBACK(GtkShellCallbacks::message), win.get());
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, std::getenv("MAVIKORD_DEVTOOLS") != nullptr);
  // Page console lines on standard output help when a page file fails to load.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("MAVIKORD_PAGE_CONSOLE") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  win->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                           win->content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(win->content);  // the view holds it

  win->toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win->toplevel), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win->toplevel), w, h);
  if (min_w > 0 && min_h > 0) {
    // The request holds the toolkit to the minimum; the hints tell the window manager.
    gtk_widget_set_size_request(win->toplevel, min_w, min_h);
    GdkGeometry g{};
    g.min_width = min_w;
    g.min_height = min_h;
    gtk_window_set_geometry_hints(GTK_WINDOW(win->toplevel), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(win->toplevel), GTK_WIDGET(win->view));
  Window* raw = win.get();
  g_signal_connect(win->view, "decide-policy", G_CALLBACK(GtkShellCallbacks::decide_policy), raw);
  g_signal_connect(win->view, "load-changed", G_CALLBACK(GtkShellCallbacks::load_changed), raw);
  g_signal_connect(win->view, "drag-motion", G_CALLBACK(GtkShellCallbacks::drag_motion), raw);
  g_signal_connect(win->view, "drag-leave", G_CALLBACK(GtkShellCallbacks::drag_leave), raw);
  g_signal_connect(win->view, "drag-drop", G_CALLBACK(GtkShellCallbacks::drag_drop), raw);
  g_signal_connect(win->view, "drag-data-received", G_CALLBACK(GtkShellCallbacks::drag_data), raw);
  g_signal_connect(win->toplevel, "delete-event", G_CALLBACK(GtkShellCallbacks::delete_event), raw);
  g_signal_connect(win->toplevel, "destroy", G_CALLBACK(GtkShellCallbacks::destroyed), raw);
  windows_[label] = std::move(win);
  update_labels();
  webkit_web_view_load_uri(raw->view, address.c_str());
  gtk_widget_show_all(raw->toplevel);
  gtk_window_present(GTK_WINDOW(raw->toplevel));
  return ok();
}

Status GtkShell::open_main() {
  const WindowConfig& c = ctx_.config.windows.at(0);
  return make_page_window(c.label, c.url, c.title, c.width, c.height, c.min_width, c.min_height);
}

int GtkShell::run() {
  running_ = true;
  if (!windows_.empty()) gtk_main();
  running_ = false;
  return exit_code_;
}

void GtkShell::stop_on_signals() {
  for (int sig : {SIGTERM, SIGINT})
    g_unix_signal_add(
        sig,
        [](gpointer d) -> gboolean {
          static_cast<GtkShell*>(d)->request_exit(0, false);
          return G_SOURCE_CONTINUE;
        },
        this);
}

void GtkShell::iterate() { g_main_context_iteration(nullptr, FALSE); }

void GtkShell::deliver(Window& w, std::string_view name, const nlohmann::ordered_json& payload) {
  if (w.kind != WindowKind::page) return;  // a report window has no bridge and hears nothing
  std::string script = "window.__mavikordEvent&&window.__mavikordEvent(" + compact_json(nlohmann::json(std::string(name))) +
                       "," + compact_json(payload) + ")";
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  on_loop([this, n = std::string(name), payload] {
    for (auto& [label, w] : windows_) deliver(*w, n, payload);
  });
}

void GtkShell::emit_to(const std::string& label, std::string_view name, const nlohmann::ordered_json& payload) {
  on_loop([this, label, n = std::string(name), payload] {
    if (Window* w = find(label)) deliver(*w, n, payload);
  });
}

std::vector<std::string> GtkShell::window_labels() {
  std::lock_guard lock(labels_mutex_);
  return labels_;
}

Status GtkShell::open_page_window(const PageWindowRequest& r) {
  auto done = on_loop_wait<std::monostate>([this, r]() -> Result<std::monostate> {
    MK_TRY(make_page_window(r.label, r.url, r.title, r.width, r.height, r.min_width, r.min_height));
    return std::monostate{};
  });
  if (!done) return fail(done.error());
  return ok();
}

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
    if (Window* w = find(label)) gtk_window_close(GTK_WINDOW(w->toplevel));
  });
}

void GtkShell::raise_main() {
  on_loop([this] {
    Window* w = find("main");
    if (!w || !gtk_widget_get_visible(w->toplevel)) return;
    gtk_window_deiconify(GTK_WINDOW(w->toplevel));
    gtk_window_present(GTK_WINDOW(w->toplevel));
  });
}

void GtkShell::request_exit(int code, bool restart) {
  exit_code_ = code;
  if (restart) restart_ = true;
  on_loop([this] {
    if (running_) gtk_main_quit();
  });
}

namespace {

// "*.gpx" in any case, since GTK 3's patterns are case-sensitive.
std::string any_case_pattern(const std::string& ext) {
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
  if (!args.contains("filters") || !args["filters"].is_array()) return;
  for (const auto& f : args["filters"]) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string("Files")).c_str());
    if (f.contains("extensions") && f["extensions"].is_array())
      for (const auto& e : f["extensions"])
        if (e.is_string()) gtk_file_filter_add_pattern(filter, e == "*" ? "*" : any_case_pattern(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

std::string arg_text(const nlohmann::json& args, const char* key) {
  return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

// The native open or save dialog; answers the chosen path (a list when several may be
// chosen), or null when the user cancels.
void show_file_dialog(bool save, const nlohmann::json& args, GtkWindow* parent, AssetScope& scope, Reply reply) {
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
    std::error_code ec;
    if (fs::is_directory(def, ec)) gtk_file_chooser_set_current_folder(chooser, def.c_str());
    else {
      fs::path p(def);
      if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  }
  struct Pending {
    AssetScope* scope;
    Reply reply;
    bool multiple;
  };
  auto* pending = new Pending{&scope, std::move(reply), multiple};
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     nlohmann::json out = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       nlohmann::json list = nlohmann::json::array();
                       for (GSList* f = files; f; f = f->next) {
                         const char* path = static_cast<const char*>(f->data);
                         // What the user chose may be shown by the page (pictures in it).
                         p->scope->allow_folder(path);
                         list.push_back(lossy_utf8(path));
                       }
                       g_slist_free_full(files, g_free);
                       if (p->multiple) out = list;
                       else if (!list.empty()) out = list[0];
                     }
                     p->reply(out);
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

// A modal message with OK, OK and Cancel, or Yes and No; answers whether OK (or Yes) was chosen.
void show_message_dialog(const nlohmann::json& args, GtkWindow* parent, Reply reply) {
  std::string kind = arg_text(args, "kind"), buttons = arg_text(args, "buttons");
  GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  GtkWidget* d = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                        GTK_BUTTONS_NONE, "%s", arg_text(args, "message").c_str());
  if (std::string t = arg_text(args, "title"); !t.empty()) gtk_window_set_title(GTK_WINDOW(d), t.c_str());
  std::string ok_label = arg_text(args, "okLabel"), cancel_label = arg_text(args, "cancelLabel");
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
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<Reply> r(static_cast<Reply*>(data));
                     (*r)(nlohmann::json(response == GTK_RESPONSE_OK));
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   pending);
  gtk_widget_show_all(d);
}

// The window the page asks for, with the sizes it gave; the label is checked by the caller.
PageWindowRequest page_window_request(const nlohmann::json& args) {
  PageWindowRequest r;
  r.label = arg_text(args, "label");
  if (std::string u = arg_text(args, "url"); !u.empty()) r.url = u;
  if (std::string t = arg_text(args, "title"); !t.empty()) r.title = t;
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
  const nlohmann::json null = nullptr;
  GtkWindow* gw = GTK_WINDOW(w.toplevel);
  if (name == "plugin:window|set_title") {
    gtk_window_set_title(gw, arg_text(args, "title").c_str());
    return reply(null);
  }
  if (name == "plugin:window|title") return reply(nlohmann::json(lossy_utf8(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "")));
  if (name == "plugin:window|request_user_attention") {
    bool on = args.contains("value") && args["value"].is_string();
    gtk_window_set_urgency_hint(gw, on);
    return reply(null);
  }
  if (name == "plugin:window|set_focus") {
    gtk_window_present(gw);
    return reply(null);
  }
  if (name == "plugin:window|set_fullscreen") {
    if (args.value("value", false)) gtk_window_fullscreen(gw);
    else gtk_window_unfullscreen(gw);
    return reply(null);
  }
  if (name == "plugin:window|close") {
    reply(null);
    gtk_window_close(gw);
    return;
  }
  if (name == "plugin:window|destroy") {
    reply(null);
    gtk_widget_destroy(w.toplevel);
    return;
  }
  if (name == "plugin:window|is_focused") return reply(nlohmann::json(static_cast<bool>(gtk_window_is_active(gw))));
  if (name == "plugin:window|is_visible") return reply(nlohmann::json(static_cast<bool>(gtk_widget_get_visible(w.toplevel))));
  if (name == "plugin:window|is_fullscreen") {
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
    gtk_window_get_size(gw, &width, &height);
    return reply(nlohmann::json{{"width", width}, {"height", height}});
  }
  if (name == "plugin:window|scale_factor") return reply(nlohmann::json(gtk_widget_get_scale_factor(w.toplevel)));
  if (name == "plugin:webview|get_all_webviews" || name == "plugin:window|get_all_windows")
    return reply(nlohmann::json(shell.window_labels()));
  reply(fail(command_not_found(name)));
}

}  // namespace

void GtkShell::window_facility(const std::string& name, const nlohmann::json& args, const std::string& label,
                               Reply reply) {
  Window* w = find(label);
  GtkWindow* parent = w ? GTK_WINDOW(w->toplevel) : nullptr;
  if (name == "plugin:dialog|open" || name == "plugin:dialog|save")
    return show_file_dialog(name == "plugin:dialog|save", args, parent, scope_, std::move(reply));
  if (name == "plugin:dialog|message") return show_message_dialog(args, parent, std::move(reply));
  if (name == "plugin:webview|create_webview_window") {
    PageWindowRequest r = page_window_request(args);
    if (!r.label.starts_with("job-")) return reply(fail("A new window's label must begin with \"job-\"."));
    auto made = make_page_window(r.label, r.url, r.title, r.width, r.height, r.min_width, r.min_height);
    return reply(made ? Result<nlohmann::json>(nullptr) : fail("Couldn't open the window: " + made.error()));
  }
  if (!w) return reply(fail("The window " + label + " is gone."));
  window_call(*this, name, args, *w, std::move(reply));
}

Result<std::string> GtkShell::evaluate(const std::string& label, const std::string& script,
                                       std::chrono::milliseconds limit) {
  Window* w = find(label);
  if (!w) return fail("no window " + label);
  struct Out {
    bool done = false;
    std::string json;
    std::string error;
  };
  auto out = std::make_shared<Out>();
  auto* keep = new std::shared_ptr<Out>(out);
  webkit_web_view_evaluate_javascript(
      w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* obj, GAsyncResult* res, gpointer d) {
        std::unique_ptr<std::shared_ptr<Out>> o(static_cast<std::shared_ptr<Out>*>(d));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(obj), res, &err);
        if (v) {
          char* j = jsc_value_to_json(v, 0);
          (*o)->json = j ? j : "null";
          g_free(j);
          g_object_unref(v);
        } else {
          (*o)->error = err ? err->message : "failed";
        }
        if (err) g_error_free(err);
        (*o)->done = true;
      },
      keep);
  auto until = std::chrono::steady_clock::now() + limit;
  while (!out->done && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  if (!out->done) return fail("the page didn't answer in time");
  if (!out->error.empty()) return fail(out->error);
  return out->json;
}

Status GtkShell::snapshot(const std::string& label, const fs::path& png, std::chrono::milliseconds limit) {
  Window* w = find(label);
  if (!w) return fail("no window " + label);
  struct Out {
    bool done = false;
    std::string error;
    std::string path;
  };
  auto out = std::make_shared<Out>();
  out->path = png.string();
  auto* keep = new std::shared_ptr<Out>(out);
  webkit_web_view_get_snapshot(
      w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* obj, GAsyncResult* res, gpointer d) {
        std::unique_ptr<std::shared_ptr<Out>> o(static_cast<std::shared_ptr<Out>*>(d));
        GError* err = nullptr;
        cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(obj), res, &err);
        if (s) {
          if (cairo_surface_write_to_png(s, (*o)->path.c_str()) != CAIRO_STATUS_SUCCESS) (*o)->error = "couldn't write the picture";
          cairo_surface_destroy(s);
        } else {
          (*o)->error = err ? err->message : "no snapshot";
        }
        if (err) g_error_free(err);
        (*o)->done = true;
      },
      keep);
  auto until = std::chrono::steady_clock::now() + limit;
  while (!out->done && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  if (!out->done) return fail("the snapshot took too long");
  if (!out->error.empty()) return fail(out->error);
  return ok();
}

bool GtkShell::loaded(const std::string& label) {
  Window* w = find(label);
  return w && w->loaded;
}

std::optional<std::pair<int, int>> GtkShell::minimum_size(const std::string& label) {
  Window* w = find(label);
  if (!w) return std::nullopt;
  int width = -1, height = -1;
  gtk_widget_get_size_request(w->toplevel, &width, &height);
  return std::pair{width, height};
}

}  // namespace mk
