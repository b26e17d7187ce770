#include "platform/credentials.h"

#include <fmt/format.h>
// The calls by item path are marked as open to change upstream; the libsecret built against has them.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <thread>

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

// What the last failed call on this thread said about the service itself. libsecret keeps one
// connection to the service for the whole process, bound to the daemon that answered first:
// once that daemon stops or restarts, every call on it fails ("The name :1.1 was not provided by
// any .service files") until the program is restarted too. `gone` marks such a failure, so the
// operation drops the connection and runs once more on a fresh one; `maybe_delivered` marks a
// call that may have reached the service before it went (no reply, a timeout), so a save can
// tell "nothing changed" from "the entry may hold the new text". Set by error_text, which runs
// on the thread that waits for the call.
struct ServiceState {
  bool gone = false;
  bool maybe_delivered = false;
};
thread_local ServiceState t_service;

void note_service_state(const GError* error) {
  if (!error) return;
  bool undelivered = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                     g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  bool unanswered = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                    g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
                    g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
  if (undelivered || unanswered) t_service.gone = true;
  if (unanswered || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) t_service.maybe_delivered = true;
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
  note_service_state(error);
  std::string detail = error && error->message ? error->message : "unknown error";
  bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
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
  if (error) g_error_free(error);
  if (cancelled) return no_answer(timeout);
  return unreachable ? credential_texts::unreachable(detail) : credential_texts::store_failed(detail);
}

// Starts the call with `start(cancellable, callback, data)` and, once it has ended, hands its
// result to `finish`, which owns the answer. Fails with "didn't answer" (naming `timeout`, the
// limit of the whole operation) once `allowed` has passed: an operation of several calls gives
// each what is left of its limit.
template <class T, class Start, class Finish>
Result<T> call_within(std::chrono::milliseconds timeout, std::chrono::milliseconds allowed, Start&& start, Finish&& finish) {
  auto* call = new PendingCall;
  call->context = g_main_context_new();
  g_main_context_push_thread_default(call->context);
  GCancellable* cancellable = g_cancellable_new();
  start(cancellable, &finished, call);

  bool expired = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(allowed.count(), 1)));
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
    t_service.maybe_delivered = true;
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
  std::optional<std::string> label_failure;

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
    if (!self.service) return settle(task, fail(error_text(error, self.timeout)));
    secret_service_search_for_dbus_paths(self.service, schema(), self.attributes, g_task_get_cancellable(task), &on_paths, task);
  }

  static void on_paths(GObject*, GAsyncResult* result, gpointer data) {
    auto* task = G_TASK(data);
    auto& self = of(task);
    GError* error = nullptr;
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    if (!secret_service_search_for_dbus_paths_finish(self.service, result, &unlocked, &locked, &error))
      return settle(task, fail(error_text(error, self.timeout)));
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
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      if (!self.label_failure) self.label_failure = error_text(error, self.timeout);
      else g_error_free(error);
    } else {
      g_error_free(error);  // an item without a label to show is still one of the matches
    }
    delete which;
    if (--self.labels_due > 0) return;
    if (self.label_failure) return settle(task, fail(*self.label_failure));
    std::string shown;
    for (const auto& label : self.labels) shown += (shown.empty() ? "" : ", ") + fmt::format("\"{}\"", label);
    settle(task, fail(credential_texts::ambiguous(self.paths.size(), shown)));
  }

  // A failed or refused unlock is not the read's failure: the item stays locked and reads so.
  static void on_unlocked(GObject*, GAsyncResult* result, gpointer data) {
    auto* task = G_TASK(data);
    auto& self = of(task);
    GError* error = nullptr;
    secret_service_unlock_dbus_paths_finish(self.service, result, nullptr, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return settle(task, fail(error_text(error, self.timeout)));
    if (error) g_error_free(error);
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
        return settle(task, fail(locked_text()));
      }
      return settle(task, fail(error_text(error, self.timeout)));
    }
    // The service leaves out what it won't give: an item still locked.
    auto* value = static_cast<SecretValue*>(g_hash_table_lookup(secrets, self.paths[0].c_str()));
    ReadAnswer answer = fail(locked_text());
    if (value) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      std::string text(bytes ? bytes : "", bytes ? length : 0);
      if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) answer = fail(credential_texts::kNotUtf8);
      else answer = std::optional<std::string>(std::move(text));
    }
    g_hash_table_unref(secrets);
    settle(task, std::move(answer));
  }
};

// Runs `attempt`; when the service turns out to be gone, drops libsecret's connection and
// runs it once more on a fresh one (a restarted keyring answers then).
template <class Attempt>
auto once_more_if_gone(Attempt&& attempt) {
  t_service = {};
  auto answer = attempt();
  if (answer || !t_service.gone) return answer;
  secret_service_disconnect();
  t_service = {};
  return attempt();
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  // Every matching item is counted, not just the first, so that two entries for one pair (made
  // by another tool) read as that rather than as whichever the service lists first; and the
  // secret is taken as bytes, so one that isn't text reads as such and not as no entry.
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
    MK_TRY(check_names(service, account));
    const auto until = std::chrono::steady_clock::now() + timeout_;
    return once_more_if_gone([&] { return read_within(service, account, until); });
  }

  // Another tool may have made an entry for the same pair under a schema or label of its own,
  // which the service's replace doesn't match; left beside ours, neither could be read again.
  // So the new entry is made (replacing our own earlier one), every other match is deleted,
  // and the save counts as done only once a read finds exactly the new text. A failure after
  // the new entry was made takes it away again (or puts our earlier text back), so the text
  // that could be read before the save still reads.
  //
  // A service that goes away in the middle (its daemon killed or restarted) may have kept the
  // new text without saying so; a caller told "not saved" would then hold a key that no one
  // has the code for. So the save runs again on a fresh connection, and while the entry may
  // hold the new text, again until the service answers or the time is up: the entry then
  // holds the new text and the save says so.
  Status write(std::string_view service, std::string_view account, std::string_view value) override {
    MK_TRY(check_names(service, account));
    std::string s(service), a(account), v(value);
    if (v.find('\0') != std::string::npos) return fail(credential_texts::invalid("value", "it holds a NUL character"));
    const auto until = std::chrono::steady_clock::now() + timeout_;

    bool reached = false;  // a create may have reached the service
    t_service = {};
    Status saved = write_once(s, a, v, until, reached);
    for (int tries = 1; !saved && t_service.gone; ++tries) {
      if (tries > 1) {
        // Beyond the one more try every call gets, only while the entry may hold the new text,
        // a moment apart for the service to come back (D-Bus starting it anew, the session
        // restarting it).
        constexpr std::chrono::milliseconds kPause{250};
        if (!reached) break;
        if (left(until) <= kPause) return fail(lost_in_save());
        std::this_thread::sleep_for(kPause);
      }
      secret_service_disconnect();
      t_service = {};
      saved = write_once(s, a, v, until, reached);
    }
    return saved;
  }

  Status remove(std::string_view service, std::string_view account) override {
    MK_TRY(check_names(service, account));
    std::string s(service), a(account);
    const auto until = std::chrono::steady_clock::now() + timeout_;
    auto removed = once_more_if_gone([&] {
      return call_within<bool>(
        timeout_, left(until),
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          secret_password_clear(schema(), c, cb, data, "service", s.c_str(), "account", a.c_str(), nullptr);
        },
        [this](GAsyncResult* result) -> Result<bool> {
          GError* error = nullptr;
          secret_password_clear_finish(result, &error);
          if (error) return fail(error_text(error, timeout_));
          return true;
        });
    });
    if (!removed) return fail(removed.error());
    return ok();
  }

  // Searched by the service alone and without unlocking: only the items' attributes are read.
  Result<std::vector<std::string>> accounts(std::string_view service, std::string_view prefix) override {
    MK_TRY(check_names(service, "-"));
    std::string s(service), p(prefix);
    const auto until = std::chrono::steady_clock::now() + timeout_;
    return once_more_if_gone([&] {
      return call_within<std::vector<std::string>>(
        timeout_, left(until),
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
    });
  }

 private:
  using Until = std::chrono::steady_clock::time_point;
  // What create_entry answers when the keyring has no default collection yet.
  static constexpr const char* kNoDefaultCollection = "no default collection";

  std::string lost_in_save() const {
    auto seconds = (timeout_.count() + 999) / 1000;
    return credential_texts::unreachable(fmt::format(
        "the Secret Service stopped during the save and didn't answer again within {} second{}, so the entry may "
        "hold the new text or the earlier one",
        seconds, seconds == 1 ? "" : "s"));
  }

  // One try of the save on the connection libsecret holds now. `reached` is set once a create
  // may have reached the service.
  Status write_once(const std::string& s, const std::string& a, const std::string& v, Until until, bool& reached) {
    MK_ASSIGN(connection, open_service(until));
    std::unique_ptr<SecretService, decltype(&g_object_unref)> held(connection, &g_object_unref);
    // What a failed save puts back: the entries there were, and the text of the one that could
    // be read (several, or a locked one, read as nothing anyway).
    MK_ASSIGN(before, match_paths(connection, s, a, until));
    std::optional<std::string> earlier;
    if (before.size() == 1) {
      auto text = read_within(s, a, until);
      if (!text && t_service.gone) return fail(text.error());
      if (text && *text) earlier = std::move(**text);
    }

    t_service.maybe_delivered = false;
    auto made = create_entry(connection, s, a, v, until);
    if (!made && made.error() == kNoDefaultCollection) {
      // The first entry on a keyring without a default collection: libsecret's own store makes
      // one, and the create then replaces what it wrote.
      t_service.maybe_delivered = true;
      MK_TRY(store_plainly(s, a, v, until));
      made = create_entry(connection, s, a, v, until);
    }
    if (made || t_service.maybe_delivered) reached = true;
    if (!made) return fail(made.error());

    bool deleted = false;
    auto finished = settle_entry(connection, s, a, v, *made, until, deleted);
    if (!finished && !t_service.gone) {
      // Undone: a new entry goes again while every other one is still there; otherwise ours
      // takes the earlier text. What fails here changes nothing more, and the save's own
      // failure is the one to tell.
      bool made_new = std::find(before.begin(), before.end(), *made) == before.end();
      if (made_new && !deleted) (void)delete_entry(connection, *made, until);
      else if (earlier) (void)create_entry(connection, s, a, *earlier, until);
    }
    return finished;
  }

  // After the create: every other entry for the pair is deleted (`deleted` says whether any
  // was), then a read must give the new text.
  Status settle_entry(SecretService* connection, const std::string& s, const std::string& a, const std::string& v,
                      const std::string& made, Until until, bool& deleted) {
    MK_ASSIGN(matches, match_paths(connection, s, a, until));
    for (const std::string& path : matches) {
      if (path == made) continue;
      MK_TRY(delete_entry(connection, path, until));
      deleted = true;
    }
    MK_ASSIGN(stored, read_within(s, a, until));
    if (!stored || *stored != v) return fail(credential_texts::store_failed("the saved entry didn't read back as saved"));
    return ok();
  }

  static std::chrono::milliseconds left(Until until) {
    auto now = std::chrono::steady_clock::now();
    return now >= until ? std::chrono::milliseconds(0) : std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
  }

  Result<std::optional<std::string>> read_within(std::string_view service, std::string_view account, Until until) {
    return call_within<std::optional<std::string>>(
        timeout_, left(until),
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          auto* steps = new ReadSteps{timeout_};
          steps->attributes =
              secret_attributes_build(schema(), "service", std::string(service).c_str(), "account", std::string(account).c_str(), nullptr);
          GTask* task = g_task_new(nullptr, c, cb, data);
          g_task_set_task_data(task, steps, [](gpointer s) { delete static_cast<ReadSteps*>(s); });
          secret_service_get(SECRET_SERVICE_NONE, c, &ReadSteps::on_service, task);
        },
        [](GAsyncResult* result) -> Result<std::optional<std::string>> {
          auto* answer = static_cast<ReadAnswer*>(g_task_propagate_pointer(G_TASK(result), nullptr));
          if (!answer) return fail(credential_texts::store_failed("the read ended without an answer"));
          Result<std::optional<std::string>> taken = std::move(*answer);
          delete answer;
          return taken;
        });
  }

  // The service with a session open, as secrets are sent to it. The caller owns the reference.
  Result<SecretService*> open_service(Until until) {
    return call_within<SecretService*>(
        timeout_, left(until),
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) { secret_service_get(SECRET_SERVICE_OPEN_SESSION, c, cb, data); },
        [this](GAsyncResult* result) -> Result<SecretService*> {
          GError* error = nullptr;
          SecretService* service = secret_service_get_finish(result, &error);
          if (!service) return fail(error_text(error, timeout_));
          return service;
        });
  }

  // Makes our entry in the default collection, replacing one with the same attributes, and
  // answers its path.
  Result<std::string> create_entry(SecretService* connection, const std::string& s, const std::string& a,
                                   const std::string& v, Until until) {
    return call_within<std::string>(
        timeout_, left(until),
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          GVariantBuilder attributes;
          g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
          g_variant_builder_add(&attributes, "{ss}", "xdg:schema", schema()->name);
          g_variant_builder_add(&attributes, "{ss}", "service", s.c_str());
          g_variant_builder_add(&attributes, "{ss}", "account", a.c_str());
          GHashTable* properties =
              g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref));
          g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                              g_variant_ref_sink(g_variant_new_string(fmt::format("{} ({})", s, a).c_str())));
          g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                              g_variant_ref_sink(g_variant_builder_end(&attributes)));
          SecretValue* secret = secret_value_new(v.c_str(), static_cast<gssize>(v.size()), "text/plain");
          secret_service_create_item_dbus_path(connection, "/org/freedesktop/secrets/aliases/default", properties, secret,
                                               SECRET_ITEM_CREATE_REPLACE, c, cb, data);
          secret_value_unref(secret);
          g_hash_table_unref(properties);
        },
        [this, connection](GAsyncResult* result) -> Result<std::string> {
          GError* error = nullptr;
          gchar* path = secret_service_create_item_dbus_path_finish(connection, result, &error);
          if (!path) {
            if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) {
              g_error_free(error);
              return fail(kNoDefaultCollection);
            }
            return fail(error_text(error, timeout_));
          }
          std::string made(path);
          g_free(path);
          return made;
        });
  }

  Status store_plainly(const std::string& s, const std::string& a, const std::string& v, Until until) {
    std::string label = fmt::format("{} ({})", s, a);
    auto stored = call_within<bool>(
        timeout_, left(until),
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

  // Every item the pair finds, locked or not, whoever made it: the same lookup a read makes.
  Result<std::vector<std::string>> match_paths(SecretService* connection, const std::string& s, const std::string& a, Until until) {
    return call_within<std::vector<std::string>>(
        timeout_, left(until),
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          GHashTable* attributes = secret_attributes_build(schema(), "service", s.c_str(), "account", a.c_str(), nullptr);
          secret_service_search_for_dbus_paths(connection, schema(), attributes, c, cb, data);
          g_hash_table_unref(attributes);
        },
        [this, connection](GAsyncResult* result) -> Result<std::vector<std::string>> {
          GError* error = nullptr;
          gchar** unlocked = nullptr;
          gchar** locked = nullptr;
          if (!secret_service_search_for_dbus_paths_finish(connection, result, &unlocked, &locked, &error))
            return fail(error_text(error, timeout_));
          std::vector<std::string> paths;
          for (gchar** p = unlocked; p && *p; ++p) paths.emplace_back(*p);
          for (gchar** p = locked; p && *p; ++p) paths.emplace_back(*p);
          g_strfreev(unlocked);
          g_strfreev(locked);
          return paths;
        });
  }

  Status delete_entry(SecretService* connection, const std::string& path, Until until) {
    auto deleted = call_within<bool>(
        timeout_, left(until),
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          secret_service_delete_item_dbus_path(connection, path.c_str(), c, cb, data);
        },
        [this, connection](GAsyncResult* result) -> Result<bool> {
          GError* error = nullptr;
          if (!secret_service_delete_item_dbus_path_finish(connection, result, &error)) return fail(error_text(error, timeout_));
          return true;
        });
    if (!deleted) return fail(deleted.error());
    return ok();
  }

  std::chrono::milliseconds timeout_;
};

}  // namespace

Status write_confirmed(CredentialStore& store, std::string_view service, std::string_view account, std::string_view value) {
  auto written = store.write(service, account, value);
  if (written) return written;
  auto held = store.read(service, account);
  if (held && *held && **held == value) return ok();
  return written;
}

std::shared_ptr<CredentialStore> secret_service_store(std::chrono::milliseconds timeout) {
  return std::make_shared<SecretServiceStore>(timeout);
}

Result<std::optional<std::string>> MemoryCredentialStore::read(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  if (auto f = failure_for(Op::read, account)) return fail(*f);
  const std::pair<std::string, std::string> key{std::string(service), std::string(account)};
  auto it = entries_.find(key);
  auto [from, to] = foreign_.equal_range(key);
  const auto count = static_cast<std::size_t>(std::distance(from, to)) + (it != entries_.end() ? 1 : 0);
  if (count > 1) {
    std::string shown;
    if (it != entries_.end()) shown = fmt::format("\"{} ({})\"", service, account);
    for (auto f = from; f != to; ++f) shown += (shown.empty() ? "" : ", ") + fmt::format("\"{}\"", f->second.first);
    return fail(credential_texts::ambiguous(count, shown));
  }
  if (it != entries_.end()) return std::optional<std::string>(it->second);
  if (from != to) return std::optional<std::string>(from->second.second);
  return std::optional<std::string>();
}

Status MemoryCredentialStore::write(std::string_view service, std::string_view account, std::string_view value) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  if (auto f = failure_for(Op::write, account)) return fail(*f);
  const std::pair<std::string, std::string> key{std::string(service), std::string(account)};
  entries_[key] = std::string(value);
  foreign_.erase(key);
  return ok();
}

Status MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  if (auto f = failure_for(Op::remove, account)) return fail(*f);
  const std::pair<std::string, std::string> key{std::string(service), std::string(account)};
  entries_.erase(key);
  foreign_.erase(key);
  return ok();
}

void MemoryCredentialStore::add_foreign_entry(std::string_view service, std::string_view account, std::string_view label,
                                              std::string_view value) {
  std::lock_guard lock(mutex_);
  foreign_.emplace(std::pair{std::string(service), std::string(account)}, std::pair{std::string(label), std::string(value)});
}

Result<std::vector<std::string>> MemoryCredentialStore::accounts(std::string_view service, std::string_view prefix) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  if (auto f = failure_for(Op::list, {})) return fail(*f);
  std::vector<std::string> names;
  for (const auto& [key, value] : entries_)
    if (key.first == service && key.second.starts_with(prefix)) names.push_back(key.second);
  for (const auto& [key, value] : foreign_)
    if (key.first == service && key.second.starts_with(prefix)) names.push_back(key.second);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void MemoryCredentialStore::fail_with(std::optional<std::string> sentence) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(sentence);
}

size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size() + foreign_.size();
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
