// Files dragged onto a window reach the page as paths (and become viewable), not as a
// navigation to the file.
#include <algorithm>
#include <filesystem>

#include "common/text.h"
#include "shell/gtk/gtk_window.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

// Looks only at the types the drag offers, as its data isn't available yet. Atoms are interned, so
// comparing the pointers is enough.
bool offers_files(GdkDragContext* ctx) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

// Positions go to the page in device pixels, as on every platform the page runs on; it divides
// by its devicePixelRatio to find the element under the pointer.
nlohmann::json device_position(GtkWidget* widget, gint x, gint y) {
  // At a scale of 2 the point (100, 50) is sent as (200, 100).
  const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  return {{"x", x * scale}, {"y", y * scale}};
}

}  // namespace

gboolean GtkShellCallbacks::drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  // FALSE leaves a drag without files to the other handlers of the signal.
  if (!offers_files(ctx)) return FALSE;
  // The paths stay empty while the drag moves, since they are known only once the drop's data
  // arrives.
  nlohmann::json payload = {{"paths", nlohmann::json::array()}, {"position", device_position(widget, x, y)}};
  // GTK has no signal for entering, so the first motion stands for it. The flag is cleared on
  // leaving and on dropping, so the next drag is announced again.
  if (!w->drag_entered) {
    w->drag_entered = true;
    w->shell->deliver(*w, "drag-enter", payload);
  }
  w->shell->deliver(*w, "drag-over", payload);
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

void GtkShellCallbacks::drag_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  // Without the flag the page could be told of a leave that had no enter before it.
  if (!offers_files(ctx) || !w->drag_entered) return;
  w->drag_entered = false;
  w->shell->deliver(*w, "drag-leave", nlohmann::json::object());
}

gboolean GtkShellCallbacks::drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  if (!offers_files(ctx)) return FALSE;
  // Only asks for the data; the drop is completed in drag_data when it arrives. TRUE tells GTK
  // that the drop is accepted.
  gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void GtkShellCallbacks::drag_data(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* sel, guint,
                                  guint time, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  if (!offers_files(ctx)) return;
  // Keeps later handlers of this signal from acting on the same data, such as by opening the file.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  nlohmann::json paths = nlohmann::json::array();
  if (char** uris = gtk_selection_data_get_uris(sel)) {
    // An address that isn't a local file gives no path and is skipped, so the drop may reach the
    // page with fewer paths, or none.
    for (char** u = uris; *u; ++u)
      if (char* p = g_filename_from_uri(*u, nullptr, nullptr)) {
        // Added before the event is delivered below, so the folder is already registered when the
        // page learns the path.
        if (w->shell->chosen_folders_) w->shell->chosen_folders_->add(fs::path(p).parent_path());
        paths.push_back(lossy_utf8(p));
        g_free(p);
      }
    g_strfreev(uris);
  }
  w->drag_entered = false;
  w->shell->deliver(*w, "drag-drop", {{"paths", paths}, {"position", device_position(widget, x, y)}});
  // Reports success without asking the source to delete its files, as the drop was a copy.
  gtk_drag_finish(ctx, TRUE, FALSE, time);
}

}  // namespace mk
