/* A stand-in file manager for the reveal tests: owns org.freedesktop.FileManager1 on the
 * session bus and appends the URIs of every ShowItems call, one per line, to the file named
 * by its first argument. It writes "ready" (or "lost" when another program owns the name) to
 * the file named by its second argument and runs until killed. */
#include <gio/gio.h>
#include <stdio.h>

static const char *log_path;
static const char *state_path;

static void say(const char *state) {
  FILE *f = fopen(state_path, "w");
  if (f) {
    fputs(state, f);
    fclose(f);
  }
}

static const gchar introspection[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

static void on_call(GDBusConnection *c, const gchar *sender, const gchar *path, const gchar *iface,
                    const gchar *method, GVariant *params, GDBusMethodInvocation *inv, gpointer data) {
  (void)c; (void)sender; (void)path; (void)iface; (void)data;
  GVariantIter *uris = NULL;
  const gchar *startup = NULL;
  g_variant_get(params, "(as&s)", &uris, &startup);
  FILE *f = fopen(log_path, "a");
  const gchar *uri;
  while (g_variant_iter_next(uris, "&s", &uri)) fprintf(f, "%s %s\n", method, uri);
  fclose(f);
  g_variant_iter_free(uris);
  g_dbus_method_invocation_return_value(inv, NULL);
}

static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};
static GDBusNodeInfo *node;

static void on_bus(GDBusConnection *c, const gchar *name, gpointer data) {
  (void)name; (void)data;
  g_dbus_connection_register_object(c, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                    NULL, NULL, NULL);
}
static void on_name(GDBusConnection *c, const gchar *name, gpointer data) {
  (void)c; (void)name; (void)data;
  say("ready");
}
static void on_lost(GDBusConnection *c, const gchar *name, gpointer data) {
  (void)c; (void)name; (void)data;
  say("lost");
  g_main_loop_quit((GMainLoop *)data);
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  log_path = argv[1];
  state_path = argv[2];
  node = g_dbus_node_info_new_for_xml(introspection, NULL);
  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, on_name, on_lost, loop, NULL);
  g_main_loop_run(loop);
  return 1;
}
