#pragma once
// Every fallible operation answers its value or a Failure: the words for the user, the kind a
// caller decides by, and the system's error number where a system call failed.
#include <array>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace mk {

// The one list of what can go wrong that some caller decides by. A caller reads the kind and
// never the words, so a sentence can be reworded without changing what anyone does. The name
// of each kind is what command answers, helpers' answers and stored records carry ("kind").
// A kind is added here when a caller first needs to tell it apart; everything else is `other`.
#define MK_FAILURE_KINDS(X)                                                                         \
  X(other)                  /* nothing to decide by: the words say it all */                       \
  /* files and the system */                                                                       \
  X(notFound)               /* no such file or folder */                                           \
  X(permissionDenied)       /* the system refused access */                                        \
  X(alreadyExists)          /* something already stands under the name: never replaced */          \
  X(storageFull)            /* no room left (a full disk or a used-up quota) */                    \
  X(readOnly)               /* the file system takes no writes */                                  \
  X(notRegular)             /* a FIFO, a device or a socket where a file was expected */           \
  X(tooLarge)               /* over the caller's size limit */                                     \
  X(badPath)                /* a path with no folder or no name */                                 \
  X(stillMounted)           /* every unmount said yes, yet the volume is still mounted */          \
  /* programs run and waited for */                                                                \
  X(notStarted)             /* the program couldn't be started (missing, not runnable) */          \
  X(timedOut)               /* a time limit ran out and the work was stopped */                    \
  X(stopped)                /* the user or the program's end stopped it */                         \
  X(notInstalled)           /* a helper or decoder this needs isn't installed */                   \
  /* the network and services */                                                                   \
  X(notConnected)           /* no connection came about (refused, unreachable, name unknown) */    \
  X(refusedPeer)            /* the address connected to was refused before anything was sent */    \
  X(tooSlow)                /* a body came in slower than its floor */                             \
  X(brokeOff)               /* the connection failed while the answer came in */                   \
  X(unreachable)            /* a phone or peer gave no answer: it may have moved */                \
  X(tokenRefused)           /* a phone refused the token */                                        \
  X(keyRefused)             /* a service refused its key */                                        \
  X(dailyLimit)             /* a service's daily limit for the key is used up */                   \
  X(dailyLimitFreeTier)     /* the same, on the free tier */                                       \
  X(answered)               /* the credential service said no: asking again changes nothing */     \
  X(undelivered)            /* the credential service's name has no owner: the call never came */  \
  X(lost)                   /* the connection went while the call was out: it may have arrived */  \
  X(unanswered)             /* no answer within the time */                                        \
  /* records */                                                                                    \
  X(rowGone)                /* the record to change is no longer there */                          \
  /* copies */                                                                                     \
  X(cardRead)               /* the card couldn't be read, or gave other bytes on another read */   \
  X(readBack)               /* the copy written didn't read back as the card's file */             \
  X(nameTaken)              /* a file took the copy's name while it was written */                 \
  X(differentFileThere)     /* another file stood under the name before: never replaced */         \
  X(writtenIntoSinceCopied) /* the copy was written into since; its untouched copy matches */      \
  X(driveGone)              /* the drive went away (unplugged, unmounted, its program gone) */     \
  X(differsFromCard)        /* a file of the card's name and size stood there with other bytes */  \
  X(engineFault)            /* the copy run itself failed (a thread that couldn't start) */

enum class Kind : unsigned char {
#define MK_FAILURE_KIND_ENUM(name) name,
  MK_FAILURE_KINDS(MK_FAILURE_KIND_ENUM)
#undef MK_FAILURE_KIND_ENUM
};

inline constexpr std::array kFailureKindNames = {
#define MK_FAILURE_KIND_NAME(name) std::string_view(#name),
    MK_FAILURE_KINDS(MK_FAILURE_KIND_NAME)
#undef MK_FAILURE_KIND_NAME
};

// "notFound", "driveGone", …; "other" for `other`.
constexpr std::string_view kind_name(Kind k) { return kFailureKindNames[static_cast<std::size_t>(k)]; }

// The kind named `name`; `other` for a name this version doesn't know (a newer record).
constexpr Kind kind_named(std::string_view name) {
  for (std::size_t i = 0; i < kFailureKindNames.size(); ++i)
    if (kFailureKindNames[i] == name) return static_cast<Kind>(i);
  return Kind::other;
}

// What went wrong. The failure is its words, so it goes wherever a sentence goes (a message,
// a log line, a longer sentence); the kind and the code ride beside them and are lost only
// where the words alone are taken. A failure made from a sentence alone is of kind other.
struct Failure : std::string {
  Kind kind = Kind::other;
  int code = 0;  // the system's error number (errno, or a Windows error code); 0 when none

  Failure() = default;
  Failure(std::string words, Kind what = Kind::other, int system_code = 0)
      : std::string(std::move(words)), kind(what), code(system_code) {}
  Failure(const char* words, Kind what = Kind::other, int system_code = 0)
      : std::string(words), kind(what), code(system_code) {}

  const std::string& words() const { return *this; }
  bool is(Kind k) const { return kind == k; }
};

// Test reports print a failure as its words, with its kind when it has one.
inline void PrintTo(const Failure& f, std::ostream* os) {
  *os << '"' << f.words() << '"';
  if (f.kind != Kind::other) *os << " (" << kind_name(f.kind) << ')';
}

template <class T>
using Result = std::expected<T, Failure>;

using Status = std::expected<void, Failure>;

// The failure value: `return fail("No such card.");`, or with its kind:
// `return fail({"The drive went away.", Kind::driveGone});`
inline std::unexpected<Failure> fail(Failure failure) { return std::unexpected<Failure>(std::move(failure)); }

// A failure of a system call: the system's text with its error number beside it, so a caller
// acts on the number (a full disk, a used-up quota) whatever the words.
inline std::unexpected<Failure> fail_system(int code, std::string text, Kind what = Kind::other) {
  return std::unexpected<Failure>(Failure(std::move(text), what, code));
}

inline Status ok() { return {}; }

}  // namespace mk

// Propagates a failure of `expr` (a Result or Status) out of the calling function, kind and
// code included.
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
