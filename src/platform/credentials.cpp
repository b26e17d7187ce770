#include "platform/credentials.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>

namespace mk {

namespace credential_texts {
std::string store_failed(std::string_view detail) { return fmt::format("Platform secure storage failure: {}", detail); }
std::string unreachable(std::string_view detail) { return fmt::format("Couldn't access platform secure storage: {}", detail); }
std::string too_long(std::string_view name, size_t limit) {
  return fmt::format("Attribute '{}' is longer than platform limit of {} chars", name, limit);
}
std::string invalid(std::string_view name, std::string_view reason) {
  return fmt::format("Attribute {} is invalid: {}", name, reason);
}
std::string ambiguous(size_t count, std::string_view entries) {
  return fmt::format("Entry is matched by {} credentials: {}", count, entries);
}
}  // namespace credential_texts

namespace {

// Entries are found by these two attributes alone, so an entry made by another tool with the
// same service and account is the same entry.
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

// One asynchronous libsecret call, run on a main context of its own and waited for with a
// deadline: a Secret Service that never answers (a hung daemon, an unlock prompt nobody sees)
// gives a sentence instead of freezing the command. The state lives on the heap because a call
// that doesn't end even when cancelled may still call back after we've gone; then it is left.
struct PendingCall {
  GAsyncResult* result = nullptr;
  GMainContext* context = nullptr;
};

void finished(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<PendingCall*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean mark_expired(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

std::string no_answer(std::chrono::milliseconds timeout) {
  auto seconds = (timeout.count() + 999) / 1000;
  return credential_texts::unreachable(
      fmt::format("the Secret Service didn't answer within {} second{}", seconds, seconds == 1 ? "" : "s"));
}

// The bus or the service not being there reads differently from the service refusing. A
// cancelled call is one that ran out of time: ours, or an earlier one whose bus connection this
// call was waiting on.
std::string error_text(GError* error, std::chrono::milliseconds timeout) {
  std::string detail = error && error->message ? error->message : "unknown error";
  bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  // No bus, no Secret Service on it, or a keyring left locked: the store can't be reached. A
  // service that answered with an error of its own (a D-Bus error GLib has no name for, a
  // plain failure) is the store failing.
  bool refused_by_service =
      error && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_DBUS_ERROR) || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED));
  bool unreachable = error && !refused_by_service &&
                     (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                      g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED));
  if (error) g_error_free(error);
  if (cancelled) return no_answer(timeout);
  return unreachable ? credential_texts::unreachable(detail) : credential_texts::store_failed(detail);
}

// Starts the call with `start(cancellable, callback, data)` and, once it has ended, hands its
// result to `finish`, which owns the answer. Fails with "didn't answer" past the deadline.
template <class T, class Start, class Finish>
Result<T> call_with_deadline(std::chrono::milliseconds timeout, Start&& start, Finish&& finish) {
  auto* call = new PendingCall;
  call->context = g_main_context_new();
  g_main_context_push_thread_default(call->context);
  GCancellable* cancellable = g_cancellable_new();
  start(cancellable, &finished, call);

  bool expired = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
  g_source_set_callback(timer, &mark_expired, &expired, nullptr);
  g_source_attach(timer, call->context);
  while (!call->result && !expired) g_main_context_iteration(call->context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);

  if (!call->result) {
    // Cancelling usually ends the call at once; give it a moment to say so, then leave it.
    g_cancellable_cancel(cancellable);
    bool grace = false;
    GSource* wait = g_timeout_source_new(200);
    g_source_set_callback(wait, &mark_expired, &grace, nullptr);
    g_source_attach(wait, call->context);
    while (!call->result && !grace) g_main_context_iteration(call->context, TRUE);
    g_source_destroy(wait);
    g_source_unref(wait);
    g_main_context_pop_thread_default(call->context);
    g_object_unref(cancellable);
    if (call->result) {
      g_object_unref(call->result);
      g_main_context_unref(call->context);
      delete call;
    }
    return fail(no_answer(timeout));
  }
  g_main_context_pop_thread_default(call->context);
  g_object_unref(cancellable);
  Result<T> answer = finish(call->result);
  g_object_unref(call->result);
  g_main_context_unref(call->context);
  delete call;
  return answer;
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  // Every matching item is asked for, not just the first, so that two entries for one pair
  // (made by another tool) read as that rather than as whichever the service lists first; and
  // the secret is taken as bytes, so one that isn't text reads as such and not as no entry.
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
    MK_TRY(check_names(service, account));
    std::string s(service), a(account);
    return call_with_deadline<std::optional<std::string>>(
        timeout_,
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          GHashTable* attributes = secret_attributes_build(schema(), "service", s.c_str(), "account", a.c_str(), nullptr);
          auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
          secret_service_search(nullptr, schema(), attributes, flags, c, cb, data);
          g_hash_table_unref(attributes);
        },
        [this](GAsyncResult* result) -> Result<std::optional<std::string>> {
          GError* error = nullptr;
          GList* items = secret_service_search_finish(nullptr, result, &error);
          if (error) return fail(error_text(error, timeout_));
          Result<std::optional<std::string>> answer = std::optional<std::string>();
          std::size_t count = g_list_length(items);
          if (count > 1) {
            std::string labels;
            for (GList* i = items; i; i = i->next) {
              gchar* label = secret_item_get_label(SECRET_ITEM(i->data));
              labels += (labels.empty() ? "" : ", ") + fmt::format("\"{}\"", label ? label : "");
              g_free(label);
            }
            answer = fail(credential_texts::ambiguous(count, labels));
          } else if (count == 1) {
            SecretValue* value = secret_item_get_secret(SECRET_ITEM(items->data));
            if (secret_item_get_locked(SECRET_ITEM(items->data)) || !value) {
              answer = fail(credential_texts::unreachable("the keyring is locked and wasn't unlocked"));
            } else {
              gsize length = 0;
              const gchar* bytes = secret_value_get(value, &length);
              std::string text(bytes ? bytes : "", bytes ? length : 0);
              if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
                answer = fail(credential_texts::kNotUtf8);
              else
                answer = std::optional<std::string>(std::move(text));
            }
            if (value) secret_value_unref(value);
          }
          g_list_free_full(items, g_object_unref);
          return answer;
        });
  }

  Status write(std::string_view service, std::string_view account, std::string_view value) override {
    MK_TRY(check_names(service, account));
    std::string s(service), a(account), v(value);
    if (v.find('\0') != std::string::npos) return fail(credential_texts::invalid("value", "it holds a NUL character"));
    std::string label = fmt::format("{} ({})", s, a);
    auto stored = call_with_deadline<bool>(
        timeout_,
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), c, cb, data, "service",
                                s.c_str(), "account", a.c_str(), nullptr);
        },
        [this](GAsyncResult* result) -> Result<bool> {
          GError* error = nullptr;
          gboolean done = secret_password_store_finish(result, &error);
          if (error || !done) return fail(error_text(error, timeout_));
          return true;
        });
    if (!stored) return fail(stored.error());
    return ok();
  }

  Status remove(std::string_view service, std::string_view account) override {
    MK_TRY(check_names(service, account));
    std::string s(service), a(account);
    auto removed = call_with_deadline<bool>(
        timeout_,
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          secret_password_clear(schema(), c, cb, data, "service", s.c_str(), "account", a.c_str(), nullptr);
        },
        [this](GAsyncResult* result) -> Result<bool> {
          GError* error = nullptr;
          secret_password_clear_finish(result, &error);
          if (error) return fail(error_text(error, timeout_));
          return true;
        });
    if (!removed) return fail(removed.error());
    return ok();
  }

  // Searched by the service alone and without unlocking: only the items' attributes are read.
  Result<std::vector<std::string>> accounts(std::string_view service, std::string_view prefix) override {
    MK_TRY(check_names(service, "-"));
    std::string s(service), p(prefix);
    return call_with_deadline<std::vector<std::string>>(
        timeout_,
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          GHashTable* attributes = secret_attributes_build(schema(), "service", s.c_str(), nullptr);
          secret_service_search(nullptr, schema(), attributes, SECRET_SEARCH_ALL, c, cb, data);
          g_hash_table_unref(attributes);
        },
        [this, p](GAsyncResult* result) -> Result<std::vector<std::string>> {
          GError* error = nullptr;
          GList* items = secret_service_search_finish(nullptr, result, &error);
          if (error) return fail(error_text(error, timeout_));
          std::vector<std::string> names;
          for (GList* i = items; i; i = i->next) {
            GHashTable* attrs = secret_item_get_attributes(SECRET_ITEM(i->data));
            if (!attrs) continue;
            auto* account = static_cast<const char*>(g_hash_table_lookup(attrs, "account"));
            if (account && std::string_view(account).starts_with(p)) names.emplace_back(account);
            g_hash_table_unref(attrs);
          }
          g_list_free_full(items, g_object_unref);
          std::sort(names.begin(), names.end());
          names.erase(std::unique(names.begin(), names.end()), names.end());
          return names;
        });
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store(std::chrono::milliseconds timeout) {
  return std::make_shared<SecretServiceStore>(timeout);
}

Result<std::optional<std::string>> MemoryCredentialStore::read(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  if (auto f = failure_for(Op::read, account)) return fail(*f);
  auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryCredentialStore::write(std::string_view service, std::string_view account, std::string_view value) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  if (auto f = failure_for(Op::write, account)) return fail(*f);
  entries_[{std::string(service), std::string(account)}] = std::string(value);
  return ok();
}

Status MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  if (auto f = failure_for(Op::remove, account)) return fail(*f);
  entries_.erase({std::string(service), std::string(account)});
  return ok();
}

Result<std::vector<std::string>> MemoryCredentialStore::accounts(std::string_view service, std::string_view prefix) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  if (auto f = failure_for(Op::list, {})) return fail(*f);
  std::vector<std::string> names;
  for (const auto& [key, value] : entries_)
    if (key.first == service && key.second.starts_with(prefix)) names.push_back(key.second);
  return names;
}

void MemoryCredentialStore::fail_with(std::optional<std::string> sentence) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(sentence);
}

size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void MemoryCredentialStore::fail_on(Op op, std::optional<std::string> sentence, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (sentence) op_failures_[{op, std::string(account)}] = std::move(*sentence);
  else op_failures_.erase({op, std::string(account)});
}

std::optional<std::string> MemoryCredentialStore::failure_for(Op op, std::string_view account) const {
  for (std::string_view which : {account, std::string_view()}) {
    auto it = op_failures_.find({op, std::string(which)});
    if (it != op_failures_.end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace mk
