#pragma once
// One call to the Secret Service through libsecret, waited for with a deadline, and how such a
// call failed: the sentence for the user beside the kind that decides whether the operation
// runs again. Shared by the store's read and its other operations; nothing outside
// src/platform includes this.
// The calls by item path are marked as open to change upstream; the libsecret built against has them.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace mk::secret_service {

// How a call failed, as far as running it again is concerned, is the failure's kind.
// libsecret keeps one connection to the service for the whole process, bound to the daemon
// that answered first: once that daemon stops or restarts, every call on it fails ("The name
// :1.1 was not provided by any .service files") until the connection is dropped and made anew.
//   answered:    the service (or the lack of a bus, a locked keyring) said no: running again changes nothing
//   undelivered: the service's name has no owner any more: the call never reached it
//   lost:        the connection went while the call was out: it may have reached the service
//   unanswered:  no answer within the time (ours, or an earlier call's whose connection this one waited on)
// A call's failure (failure_of, call_within) is of one of these four kinds.

// The daemon the connection is bound to is gone: a fresh connection may reach a new one.
inline bool service_gone(Kind k) { return k == Kind::undelivered || k == Kind::lost; }
// The call may have been carried out though its answer never came.
inline bool maybe_delivered(Kind k) { return k == Kind::lost || k == Kind::unanswered; }

// The sentence for the user, for an operation's own answer: how a call failed decides only
// whether the store runs it again, so the answer names no kind.
template <class T>
Result<T> sentence_only(Result<T> r) {
  if (!r) return fail(std::string(r.error().words()));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

// Entries are found by these two attributes alone, so an entry made by another tool with the
// same service and account is the same entry.
const SecretSchema* schema();

// Refuses a service or account name the Secret Service can't hold (a NUL, bytes that aren't UTF-8).
Status check_names(std::string_view service, std::string_view account);

// "Couldn't access platform secure storage: the Secret Service didn't answer within … seconds".
std::string no_answer(std::chrono::milliseconds timeout);

// The failure `error` reports, with its kind; takes `error` and frees it. `timeout` is the
// limit of the whole operation, named when the call was cancelled because it ran out.
Failure failure_of(GError* error, std::chrono::milliseconds timeout);

namespace detail {
// The state lives on the heap because a call that doesn't end even when cancelled may still
// call back after we've gone; then it is left.
struct PendingCall {
  GAsyncResult* result = nullptr;
  GMainContext* context = nullptr;
};
void finished(GObject*, GAsyncResult* result, gpointer data);
gboolean mark_expired(gpointer data);
// Runs `context` until `done` or `limit` has passed.
void iterate_until(GMainContext* context, const PendingCall& call, std::chrono::milliseconds limit);
}  // namespace detail

// One asynchronous libsecret call, run on a main context of its own and waited for with a
// deadline: a Secret Service that never answers (a hung daemon, an unlock prompt nobody sees)
// gives a sentence instead of freezing the command. Starts the call with
// `start(cancellable, callback, data)` and, once it has ended, hands its result to `finish`,
// which owns the answer. Fails of kind unanswered with "didn't answer" (naming `timeout`,
// the limit of the whole operation) once `allowed` has passed: an operation of several calls
// gives each what is left of its limit.
template <class T, class Start, class Finish>
Result<T> call_within(std::chrono::milliseconds timeout, std::chrono::milliseconds allowed, Start&& start, Finish&& finish) {
  auto* call = new detail::PendingCall;
  call->context = g_main_context_new();
  g_main_context_push_thread_default(call->context);
  GCancellable* cancellable = g_cancellable_new();
  start(cancellable, &detail::finished, call);
  detail::iterate_until(call->context, *call, std::max<std::chrono::milliseconds>(allowed, std::chrono::milliseconds(1)));

  if (!call->result) {
    // Cancelling usually ends the call at once; give it a moment to say so, then leave it.
    g_cancellable_cancel(cancellable);
    detail::iterate_until(call->context, *call, std::chrono::milliseconds(200));
    g_main_context_pop_thread_default(call->context);
    g_object_unref(cancellable);
    if (call->result) {
      g_object_unref(call->result);
      g_main_context_unref(call->context);
      delete call;
    }
    return fail({no_answer(timeout), Kind::unanswered});
  }
  g_main_context_pop_thread_default(call->context);
  g_object_unref(cancellable);
  Result<T> answer = finish(call->result);
  g_object_unref(call->result);
  g_main_context_unref(call->context);
  delete call;
  return answer;
}

// What is left of an operation's limit at `until`.
using Until = std::chrono::steady_clock::time_point;
inline std::chrono::milliseconds left(Until until) {
  auto now = std::chrono::steady_clock::now();
  return now >= until ? std::chrono::milliseconds(0) : std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
}

// Runs `attempt`; when the service turns out to be gone, drops libsecret's connection and
// runs it once more on a fresh one (a restarted keyring answers then).
template <class Attempt>
auto once_more_if_gone(Attempt&& attempt) {
  auto answer = attempt();
  if (answer || !service_gone(answer.error().kind)) return answer;
  secret_service_disconnect();
  return attempt();
}

}  // namespace mk::secret_service
