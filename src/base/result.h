#pragma once
// Every fallible operation answers its value or one sentence meant for the user.
#include <expected>
#include <string>
#include <utility>

namespace mk {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

// The failure value: `return fail("No such card.");`
inline std::unexpected<std::string> fail(std::string sentence) {
  return std::unexpected<std::string>(std::move(sentence));
}

inline Status ok() { return {}; }

// A failure the page or a caller decides by, whatever the words: the failure is its sentence
// for people, so it goes wherever a Result's sentence goes, and `kind` names what happened
// ("" when nothing is to be decided by it). MK_TRY and MK_ASSIGN pass the kind on where the
// calling function's result can hold it.
struct KindedFailure : std::string {
  std::string kind;
  KindedFailure(std::string sentence, std::string what = {})
      : std::string(std::move(sentence)), kind(std::move(what)) {}
};

template <class T>
using KindedResult = std::expected<T, KindedFailure>;

inline std::unexpected<KindedFailure> fail(KindedFailure failure) {
  return std::unexpected<KindedFailure>(std::move(failure));
}

// A failure of a system call: its number kept beside the system's text, so a caller acts on the
// number (a full disk, a used-up quota) whatever the words, and shows the text. `code` is 0 for
// a failure the call's own sentence tells.
struct SystemFailure {
  int code = 0;
  std::string text;
};
using SystemStatus = std::expected<void, SystemFailure>;

inline std::unexpected<SystemFailure> fail_system(int code, std::string text) {
  return std::unexpected<SystemFailure>(SystemFailure{code, std::move(text)});
}

}  // namespace mk

// Propagates a failure of `expr` (a Result or Status) out of the calling function.
#define MK_TRY(expr)                                                   \
  do {                                                                 \
    auto mk_try_result_ = (expr);                                      \
    if (!mk_try_result_) return ::mk::fail(std::move(mk_try_result_).error()); \
  } while (0)

// Binds the value of a Result to `var`, or propagates its failure.
#define MK_ASSIGN(var, expr)                                           \
  auto var##_result_ = (expr);                                         \
  if (!var##_result_) return ::mk::fail(std::move(var##_result_).error()); \
  auto var = std::move(*var##_result_)
