// For tests and diagnostics: a window's page evaluated, pictured and asked about, running
// the event loop while it waits.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/gtk/gtk_window.h"

namespace mk {

namespace fs = std::filesystem;

// Makes WebKit's asynchronous call look synchronous by running the default main context until the
// callback reports or the limit passes. Other events are handled during the wait, so other
// handlers may run before this returns.
Result<std::string> GtkShell::evaluate(const std::string& label, const std::string& script,
                                       std::chrono::milliseconds limit) {
  Window* w = find(label);
  if (!w) return fail("no window " + label);
  struct Out {
    bool done = false;
    std::string json;
    std::string error;
  };
  // Shared by this function and the callback: after a timeout this function returns while the
  // script may still be running, and the late callback must find the result alive. The heap copy
  // carries the callback's share through the C pointer, and the callback deletes it.
  auto out = std::make_shared<Out>();
  auto* keep = new std::shared_ptr<Out>(out);
  webkit_web_view_evaluate_javascript(
      w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* obj, GAsyncResult* res, gpointer d) {
        std::unique_ptr<std::shared_ptr<Out>> o(static_cast<std::shared_ptr<Out>*>(d));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(obj), res, &err);
        if (v) {
          // A result with no JSON form, such as undefined, gives a null pointer and is answered as
          // the text "null".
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
  // The steady clock keeps a change of the system time from altering the wait. The iterations
  // don't block, so the limit is noticed even when no event arrives.
  auto until = std::chrono::steady_clock::now() + limit;
  while (!out->done && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  // Checked first, because the error and the result mean something only once the callback has run.
  if (!out->done) return fail("the page didn't answer in time");
  if (!out->error.empty()) return fail(out->error);
  // This is JSON text, so a script that yields a string is answered with its quotes.
  return out->json;
}

// Waits as evaluate does, and pictures only the visible part of the page. The callback writes the
// file itself, so after a timeout the picture may still appear later.
Status GtkShell::snapshot(const std::string& label, const fs::path& png, std::chrono::milliseconds limit) {
  Window* w = find(label);
  if (!w) return fail("no window " + label);
  struct Out {
    bool done = false;
    std::string error;
    std::string path;
  };
  auto out = std::make_shared<Out>();
  // The path is copied into the shared state because the callback may outlive the caller's
  // argument.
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
  // An unknown window counts as not loaded, so a caller can poll before the window exists.
  return w && w->loaded;
}

std::optional<std::pair<int, int>> GtkShell::minimum_size(const std::string& label) {
  Window* w = find(label);
  if (!w) return std::nullopt;
  // This reads the size requested for the window, not its present size; -1 means that none was set
  // in that direction.
  int width = -1, height = -1;
  gtk_widget_get_size_request(w->toplevel, &width, &height);
  return std::pair{width, height};
}

}  // namespace mk
