// What a window's page and toplevel tell the shell: the page's calls, where it may go, its
// load (a report then prints), and closing.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/compact_json.h"
#include "common/text.h"
#include "shell/gtk/gtk_window.h"
#include "shell/page_assets.h"

namespace mk {

// A page's call: window.webkit.messageHandlers.mavikord.postMessage({cmd, args}), answered
// with the text of {"ok": value} or {"error": sentence}.
gboolean GtkShellCallbacks::message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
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
  self->router_->handle(name, std::move(args), w->label, origin, answer);
  return TRUE;
}

gboolean GtkShellCallbacks::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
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

void GtkShellCallbacks::load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  w->loaded = true;
  if (w->kind != WindowKind::report) return;
  // Each report window prints once, after its first complete load.
  if (w->printed.exchange(true)) return;
  print(w);
}

void GtkShellCallbacks::print(GtkShell::Window* w) {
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

gboolean GtkShellCallbacks::delete_event(GtkWidget*, GdkEvent*, gpointer data) {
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

void GtkShellCallbacks::destroyed(GtkWidget*, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  w->shell->forget(w);
}

}  // namespace mk
