#pragma once
// The window's insides, shared by the files of the desktop shell: one toplevel with its web
// view, and the toolkit's C callbacks, which reach into the shell.
#include <atomic>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "shell/gtk/gtk_shell.h"

namespace mk {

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

// Whether `uri` is one of the program's own page files.
bool is_page_uri(const char* uri);

// The toolkit's C callbacks, with access to the shell's insides.
struct GtkShellCallbacks {
  // The page's files (mavikord://localhost/) and the local files it shows (asset://localhost/);
  // gtk_schemes.cpp.
  static void page_scheme(WebKitURISchemeRequest* req, gpointer data);
  static void asset_scheme(WebKitURISchemeRequest* req, gpointer data);

  // A window's page and toplevel; gtk_window_events.cpp.
  static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data);
  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static void print(GtkShell::Window* w);
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data);
  static void destroyed(GtkWidget*, gpointer data);

  // Files dragged onto a window; gtk_file_drops.cpp.
  static gboolean drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data);
  static void drag_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer data);
  static gboolean drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer);
  static void drag_data(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* sel, guint,
                        guint time, gpointer data);
};

}  // namespace mk
