#include "platform/secret_service_calls.h"

#include <fmt/format.h>

#include "platform/credentials.h"

namespace mk::secret_service {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.querbalt.mavikord.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

Status check_names(std::string_view service, std::string_view account) {
  for (auto [name, value] : {std::pair{"service", service}, std::pair{"account", account}}) {
    if (value.find('\0') != std::string_view::npos) return fail(credential_texts::invalid(name, "it holds a NUL character"));
    if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
      return fail(credential_texts::invalid(name, "it is not UTF-8"));
  }
  return ok();
}

std::string no_answer(std::chrono::milliseconds timeout) {
  auto seconds = (timeout.count() + 999) / 1000;
  return credential_texts::unreachable(
      fmt::format("the Secret Service didn't answer within {} second{}", seconds, seconds == 1 ? "" : "s"));
}

namespace {

Kind kind_of(const GError* error) {
  if (!error) return Kind::answered;
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return Kind::undelivered;
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED))
    return Kind::lost;
  // A cancelled call is one that ran out of time: ours, or an earlier one whose bus connection
  // this call was waiting on.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return Kind::unanswered;
  return Kind::answered;
}

// The bus or the service not being there reads differently from the service refusing.
std::string sentence_of(const GError* error, std::chrono::milliseconds timeout) {
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return no_answer(timeout);
  std::string detail = error && error->message ? error->message : "unknown error";
  // No bus, no Secret Service on it, or a keyring left locked: the store can't be reached. A
  // service that answered with an error of its own (a D-Bus error GLib has no name for, a
  // plain failure) is the store failing.
  bool refused_by_service =
      error && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_DBUS_ERROR) || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED));
  // With no bus address set, GLib runs dbus-launch to find one; that failing (not installed, no
  // display to start a bus for) is no bus, not a broken store.
  bool unreachable = error && !refused_by_service &&
                     (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR ||
                      error->domain == G_SPAWN_EXIT_ERROR || g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED));
  return unreachable ? credential_texts::unreachable(detail) : credential_texts::store_failed(detail);
}

}  // namespace

Failure failure_of(GError* error, std::chrono::milliseconds timeout) {
  Failure f(sentence_of(error, timeout), kind_of(error));
  if (error) g_error_free(error);
  return f;
}

namespace detail {

void finished(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<PendingCall*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean mark_expired(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

void iterate_until(GMainContext* context, const PendingCall& call, std::chrono::milliseconds limit) {
  bool expired = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(limit.count(), 0)));
  g_source_set_callback(timer, &mark_expired, &expired, nullptr);
  g_source_attach(timer, context);
  while (!call.result && !expired) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
}

}  // namespace detail

}  // namespace mk::secret_service
