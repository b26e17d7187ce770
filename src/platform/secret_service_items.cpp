/*
 * Turns libsecret's asynchronous calls into blocking ones: a method starts one call through
 * call_within under what is left of the limit, and its finish step converts the C result into
 * owned C++ values or a failure with its kind. The kind must survive, because the store decides by
 * it whether to run the operation again. A save takes its connection from open_service, lists the
 * pair with match_paths, writes with create_entry, then lists again and passes the other matches
 * to delete_entry; store_plainly is needed only when there is no default collection. Removing and
 * listing accounts take no connection and use the one libsecret keeps for the process.
 */
#include "platform/secret_service_items.h"

#include <fmt/format.h>

#include <algorithm>

namespace mk::secret_service {

namespace {

// Takes both arrays over and frees them, so the caller must not touch them afterwards. Either may
// be null, which counts as empty. Unlocked paths come first: {"/1"} and {"/2", "/3"} give "/1",
// "/2", "/3".
std::vector<std::string> both_lists(gchar** unlocked, gchar** locked) {
  std::vector<std::string> paths;
  for (gchar** p = unlocked; p && *p; ++p) paths.emplace_back(*p);
  for (gchar** p = locked; p && *p; ++p) paths.emplace_back(*p);
  g_strfreev(unlocked);
  g_strfreev(locked);
  return paths;
}

}  // namespace

// The reference the finish call returns passes straight to the caller, who must keep it while
// calls taking the connection run. Once `until` has passed, left gives 0, yet call_within still
// starts the call and waits 1 ms before cancelling it.
Result<SecretService*> Items::open_service(Until until) const {
  return call_within<SecretService*>(
      timeout, left(until),
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) { secret_service_get(SECRET_SERVICE_OPEN_SESSION, c, cb, data); },
      [this](GAsyncResult* result) -> Result<SecretService*> {
        GError* error = nullptr;
        SecretService* service = secret_service_get_finish(result, &error);
        if (!service) return std::unexpected(failure_of(error, timeout));
        return service;
      });
}

Result<std::optional<std::string>> Items::create_entry(SecretService* connection, const std::string& s, const std::string& a,
                                                       const std::string& v, Until until) const {
  // Capturing by reference is sound here: call_within runs the start step at once and the finish
  // step, if at all, before it returns.
  return call_within<std::optional<std::string>>(
      timeout, left(until),
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        // This call takes bare D-Bus properties and no schema, so the schema's name has to be
        // written among the attributes by hand. Replacement compares attributes, so our earlier
        // entry is replaced only if all three are the same.
        g_variant_builder_add(&attributes, "{ss}", "xdg:schema", schema()->name);
        g_variant_builder_add(&attributes, "{ss}", "service", s.c_str());
        g_variant_builder_add(&attributes, "{ss}", "account", a.c_str());
        // Keys are string literals and have no destroy function; the values are owned by the
        // table. A new GVariant is floating, so each is sunk first to give the table a real
        // reference to release.
        GHashTable* properties =
            g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref));
        g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                            g_variant_ref_sink(g_variant_new_string(fmt::format("{} ({})", s, a).c_str())));
        g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                            g_variant_ref_sink(g_variant_builder_end(&attributes)));
        SecretValue* secret = secret_value_new(v.c_str(), static_cast<gssize>(v.size()), "text/plain");
        secret_service_create_item_dbus_path(connection, "/org/freedesktop/secrets/aliases/default", properties, secret,
                                             SECRET_ITEM_CREATE_REPLACE, c, cb, data);
        // The call has been started and holds what it still needs, so only our own references are
        // dropped here.
        secret_value_unref(secret);
        g_hash_table_unref(properties);
      },
      [this, connection](GAsyncResult* result) -> Result<std::optional<std::string>> {
        GError* error = nullptr;
        gchar* path = secret_service_create_item_dbus_path_finish(connection, result, &error);
        if (!path) {
          // The default alias leads to no collection. That is an empty answer and not a failure,
          // which tells the save to go through store_plainly and create again. The error is freed
          // here because failure_of, which otherwise frees it, isn't called.
          if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) {
            g_error_free(error);
            return std::optional<std::string>();
          }
          return std::unexpected(failure_of(error, timeout));
        }
        std::string made(path);
        g_free(path);
        return std::optional<std::string>(std::move(made));
      });
}

Status Items::store_plainly(const std::string& s, const std::string& a, const std::string& v, Until until) const {
  std::string label = fmt::format("{} ({})", s, a);
  auto stored = call_within<bool>(
      timeout, left(until),
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        // The value goes as a C string and would be cut at a NUL; the store's write refuses such a
        // value before it gets here.
        secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), c, cb, data, "service", s.c_str(),
                              "account", a.c_str(), nullptr);
      },
      [this](GAsyncResult* result) -> Result<bool> {
        GError* error = nullptr;
        gboolean done = secret_password_store_finish(result, &error);
        if (error || !done) return std::unexpected(failure_of(error, timeout));
        return true;
      });
  // The failure is moved on whole, since the save's retry loop looks at its kind.
  if (!stored) return std::unexpected(std::move(stored.error()));
  return {};
}

Result<std::vector<std::string>> Items::match_paths(SecretService* connection, const std::string& s, const std::string& a,
                                                    Until until) const {
  return call_within<std::vector<std::string>>(
      timeout, left(until),
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        GHashTable* attributes = secret_attributes_build(schema(), "service", s.c_str(), "account", a.c_str(), nullptr);
        // The result can hold entries made by other tools, since the lookup goes by service and
        // account alone; the save relies on this to find and delete them.
        secret_service_search_for_dbus_paths(connection, schema(), attributes, c, cb, data);
        g_hash_table_unref(attributes);
      },
      [this, connection](GAsyncResult* result) -> Result<std::vector<std::string>> {
        GError* error = nullptr;
        gchar** unlocked = nullptr;
        gchar** locked = nullptr;
        if (!secret_service_search_for_dbus_paths_finish(connection, result, &unlocked, &locked, &error))
          return std::unexpected(failure_of(error, timeout));
        // Locked matches count as well: left out, a second entry could stay behind and make the
        // pair ambiguous to read.
        return both_lists(unlocked, locked);
      });
}

Status Items::delete_entry(SecretService* connection, const std::string& path, Until until) const {
  auto deleted = call_within<bool>(
      timeout, left(until),
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_service_delete_item_dbus_path(connection, path.c_str(), c, cb, data);
      },
      [this, connection](GAsyncResult* result) -> Result<bool> {
        GError* error = nullptr;
        if (!secret_service_delete_item_dbus_path_finish(connection, result, &error))
          return std::unexpected(failure_of(error, timeout));
        return true;
      });
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  return {};
}

Status Items::clear_pair(const std::string& s, const std::string& a, Until until) const {
  auto removed = call_within<bool>(
      timeout, left(until),
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_password_clear(schema(), c, cb, data, "service", s.c_str(), "account", a.c_str(), nullptr);
      },
      [this](GAsyncResult* result) -> Result<bool> {
        GError* error = nullptr;
        // The returned flag is also false when there was nothing to remove, so it is ignored and
        // only the error tells a failure. Removing an absent pair thus succeeds.
        secret_password_clear_finish(result, &error);
        if (error) return std::unexpected(failure_of(error, timeout));
        return true;
      });
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

Result<std::vector<std::string>> Items::accounts(const std::string& s, const std::string& prefix, Until until) const {
  return call_within<std::vector<std::string>>(
      timeout, left(until),
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        GHashTable* attributes = secret_attributes_build(schema(), "service", s.c_str(), nullptr);
        // SECRET_SEARCH_ALL is needed because the search otherwise stops at one item. Neither the
        // unlock nor the load-secrets flag is given, so locked items are listed without a prompt.
        secret_service_search(nullptr, schema(), attributes, SECRET_SEARCH_ALL, c, cb, data);
        g_hash_table_unref(attributes);
      },
      [this, &prefix](GAsyncResult* result) -> Result<std::vector<std::string>> {
        GError* error = nullptr;
        GList* items = secret_service_search_finish(nullptr, result, &error);
        // A null list is also how an empty result looks, so the error has to decide.
        if (error) return std::unexpected(failure_of(error, timeout));
        std::vector<std::string> names;
        for (GList* i = items; i; i = i->next) {
          GHashTable* attrs = secret_item_get_attributes(SECRET_ITEM(i->data));
          if (!attrs) continue;
          auto* account = static_cast<const char*>(g_hash_table_lookup(attrs, "account"));
          // The string belongs to the attribute table, so it is copied before the table is
          // released below. Items without an account are skipped, and an empty prefix lets every
          // account through.
          if (account && std::string_view(account).starts_with(prefix)) names.emplace_back(account);
          g_hash_table_unref(attrs);
        }
        g_list_free_full(items, g_object_unref);
        std::sort(names.begin(), names.end());
        // Unique drops only neighbouring repeats, so the sort must come first: "work", "home",
        // "work" becomes "home", "work", "work" and then "home", "work".
        names.erase(std::unique(names.begin(), names.end()), names.end());
        return names;
      });
}

}  // namespace mk::secret_service
