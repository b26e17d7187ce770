#include "platform/secret_service_read.h"

#include <fmt/format.h>

#include <vector>

#include "platform/credentials.h"

namespace mk::secret_service {

namespace {

using ReadAnswer = Result<std::optional<std::string>>;

// A read as a chain of calls on the caller's main context, all under one deadline: the service
// (libsecret keeps one connection for the process), the paths of the matching items, an unlock
// when the one match is locked, then its secret by path. Asking by path builds no proxy for
// each match, each of which loads the item's properties in calls of its own. On a private
// gnome-keyring (bench/platform/credentials_bench, release, one reader) a read took 4.3-4.6 ms
// as a search loading the items' secrets and takes 1.9-2.8 ms so, against 1.5-2.5 ms for
// secret_password_lookup_sync in the same run; the service answers one call at a time, so
// with three readers at once that was what held back three Gemini requests in flight.
// Nothing is kept between reads: an entry changed by another tool shows in the next one.
struct ReadSteps {
  std::chrono::milliseconds timeout;
  GHashTable* attributes = nullptr;
  SecretService* service = nullptr;
  std::vector<std::string> paths;  // the unlocked matches, then the locked ones
  std::size_t unlocked = 0;
  std::vector<std::string> labels;
  std::size_t labels_due = 0;
  std::optional<Failure> label_failure;

  ~ReadSteps() {
    if (attributes) g_hash_table_unref(attributes);
    if (service) g_object_unref(service);
  }

  static ReadSteps& of(GTask* task) { return *static_cast<ReadSteps*>(g_task_get_task_data(task)); }

  // Ends the read with `answer`; the task's callback runs on the caller's context.
  static void settle(GTask* task, ReadAnswer answer) {
    g_task_return_pointer(task, new ReadAnswer(std::move(answer)), [](gpointer a) { delete static_cast<ReadAnswer*>(a); });
    g_object_unref(task);
  }

  static std::string locked_text() { return credential_texts::unreachable("the keyring is locked and wasn't unlocked"); }

  static void on_service(GObject*, GAsyncResult* result, gpointer data) {
    auto* task = G_TASK(data);
    auto& self = of(task);
    GError* error = nullptr;
    self.service = secret_service_get_finish(result, &error);
    if (!self.service) return settle(task, std::unexpected(failure_of(error, self.timeout)));
    secret_service_search_for_dbus_paths(self.service, schema(), self.attributes, g_task_get_cancellable(task), &on_paths, task);
  }

  static void on_paths(GObject*, GAsyncResult* result, gpointer data) {
    auto* task = G_TASK(data);
    auto& self = of(task);
    GError* error = nullptr;
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    if (!secret_service_search_for_dbus_paths_finish(self.service, result, &unlocked, &locked, &error))
      return settle(task, std::unexpected(failure_of(error, self.timeout)));
    for (gchar** p = unlocked; p && *p; ++p) self.paths.emplace_back(*p);
    self.unlocked = self.paths.size();
    for (gchar** p = locked; p && *p; ++p) self.paths.emplace_back(*p);
    g_strfreev(unlocked);
    g_strfreev(locked);

    GCancellable* cancellable = g_task_get_cancellable(task);
    if (self.paths.empty()) return settle(task, std::optional<std::string>());
    if (self.paths.size() > 1) {
      // Labels can be read on locked items too, so no unlock is asked for an answer that
      // can't be a secret anyway.
      self.labels.resize(self.paths.size());
      self.labels_due = self.paths.size();
      GDBusProxy* proxy = G_DBUS_PROXY(self.service);
      for (std::size_t i = 0; i < self.paths.size(); ++i)
        g_dbus_connection_call(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), self.paths[i].c_str(),
                               "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Label"), G_VARIANT_TYPE("(v)"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable, &on_label,
                               new std::pair<GTask*, std::size_t>(task, i));
      return;
    }
    if (self.unlocked == 0) {
      const gchar* paths[] = {self.paths[0].c_str(), nullptr};
      secret_service_unlock_dbus_paths(self.service, paths, cancellable, &on_unlocked, task);
      return;
    }
    load_secret(task);
  }

  static void on_label(GObject* source, GAsyncResult* result, gpointer data) {
    auto* which = static_cast<std::pair<GTask*, std::size_t>*>(data);
    GTask* task = which->first;
    auto& self = of(task);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
      GVariant* label = nullptr;
      g_variant_get(reply, "(v)", &label);
      if (label && g_variant_is_of_type(label, G_VARIANT_TYPE_STRING)) self.labels[which->second] = g_variant_get_string(label, nullptr);
      if (label) g_variant_unref(label);
      g_variant_unref(reply);
    } else {
      // An item without a label to show is still one of the matches; a service that went or
      // ran out of time meanwhile is the read's failure.
      Failure failure = failure_of(error, self.timeout);
      if (failure.kind != Kind::answered && !self.label_failure) self.label_failure = std::move(failure);
    }
    delete which;
    if (--self.labels_due > 0) return;
    if (self.label_failure) return settle(task, std::unexpected(std::move(*self.label_failure)));
    std::string shown;
    for (const auto& label : self.labels) shown += (shown.empty() ? "" : ", ") + fmt::format("\"{}\"", label);
    settle(task, fail({credential_texts::ambiguous(self.paths.size(), shown), Kind::answered}));
  }

  // A failed or refused unlock is not the read's failure: the item stays locked and reads so.
  // A service gone or out of time meanwhile is.
  static void on_unlocked(GObject*, GAsyncResult* result, gpointer data) {
    auto* task = G_TASK(data);
    auto& self = of(task);
    GError* error = nullptr;
    secret_service_unlock_dbus_paths_finish(self.service, result, nullptr, &error);
    if (error) {
      Failure failure = failure_of(error, self.timeout);
      if (failure.kind != Kind::answered) return settle(task, std::unexpected(std::move(failure)));
    }
    load_secret(task);
  }

  static void load_secret(GTask* task) {
    auto& self = of(task);
    const gchar* paths[] = {self.paths[0].c_str(), nullptr};
    secret_service_get_secrets_for_dbus_paths(self.service, paths, g_task_get_cancellable(task), &on_secret, task);
  }

  static void on_secret(GObject*, GAsyncResult* result, gpointer data) {
    auto* task = G_TASK(data);
    auto& self = of(task);
    GError* error = nullptr;
    GHashTable* secrets = secret_service_get_secrets_for_dbus_paths_finish(self.service, result, &error);
    if (!secrets) {
      if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
        g_error_free(error);
        return settle(task, fail({locked_text(), Kind::answered}));
      }
      return settle(task, std::unexpected(failure_of(error, self.timeout)));
    }
    // The service leaves out what it won't give: an item still locked.
    auto* value = static_cast<SecretValue*>(g_hash_table_lookup(secrets, self.paths[0].c_str()));
    ReadAnswer answer = fail({locked_text(), Kind::answered});
    if (value) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      std::string text(bytes ? bytes : "", bytes ? length : 0);
      if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) answer = fail({credential_texts::kNotUtf8, Kind::answered});
      else answer = std::optional<std::string>(std::move(text));
    }
    g_hash_table_unref(secrets);
    settle(task, std::move(answer));
  }
};

}  // namespace

Result<std::optional<std::string>> read_entry(std::chrono::milliseconds timeout, std::chrono::milliseconds allowed,
                                              std::string_view service, std::string_view account) {
  return call_within<std::optional<std::string>>(
      timeout, allowed,
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        auto* steps = new ReadSteps{timeout};
        steps->attributes =
            secret_attributes_build(schema(), "service", std::string(service).c_str(), "account", std::string(account).c_str(), nullptr);
        GTask* task = g_task_new(nullptr, c, cb, data);
        g_task_set_task_data(task, steps, [](gpointer s) { delete static_cast<ReadSteps*>(s); });
        secret_service_get(SECRET_SERVICE_NONE, c, &ReadSteps::on_service, task);
      },
      [](GAsyncResult* result) -> ReadAnswer {
        auto* answer = static_cast<ReadAnswer*>(g_task_propagate_pointer(G_TASK(result), nullptr));
        if (!answer) return fail({credential_texts::store_failed("the read ended without an answer"), Kind::answered});
        ReadAnswer taken = std::move(*answer);
        delete answer;
        return taken;
      });
}

}  // namespace mk::secret_service
