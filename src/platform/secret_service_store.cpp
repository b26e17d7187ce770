// The credential store on the Secret Service: its four operations, each under one limit, and
// the save's rule for a service that goes away in the middle.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/credentials.h"
#include "platform/secret_service_items.h"
#include "platform/secret_service_read.h"

namespace mk {

namespace {

using namespace secret_service;

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout) : timeout_(timeout), items_{timeout} {}

  // Every matching item is counted, not just the first, so that two entries for one pair (made
  // by another tool) read as that rather than as whichever the service lists first; and the
  // secret is taken as bytes, so one that isn't text reads as such and not as no entry.
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
    MK_TRY(check_names(service, account));
    const auto until = std::chrono::steady_clock::now() + timeout_;
    return sentence_only(once_more_if_gone([&] { return read_entry(timeout_, left(until), service, account); }));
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
  // holds the new text and the save says so. This is the one place that rule is kept: a
  // caller takes the save's answer as it is.
  Status write(std::string_view service, std::string_view account, std::string_view value) override {
    MK_TRY(check_names(service, account));
    std::string s(service), a(account), v(value);
    if (v.find('\0') != std::string::npos) return fail(credential_texts::invalid("value", "it holds a NUL character"));
    const auto until = std::chrono::steady_clock::now() + timeout_;

    bool reached = false;  // a create may have reached the service
    Status saved = write_once(s, a, v, until, reached);
    for (int tries = 1; !saved && service_gone(saved.error().kind); ++tries) {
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
      saved = write_once(s, a, v, until, reached);
    }
    if (!saved && reached && saved.error().kind == Kind::unanswered) {
      // The service took longer than the limit (a keyring waiting for its password): the entry
      // may hold the new text, and nothing above ran again. One read, within a limit of its
      // own, tells whether it does.
      auto held = once_more_if_gone([&] { return read_entry(timeout_, timeout_, s, a); });
      if (held && *held && **held == v) return ok();
    }
    return sentence_only(std::move(saved));
  }

  Status remove(std::string_view service, std::string_view account) override {
    MK_TRY(check_names(service, account));
    std::string s(service), a(account);
    const auto until = std::chrono::steady_clock::now() + timeout_;
    return sentence_only(once_more_if_gone([&] { return items_.clear_pair(s, a, until); }));
  }

  // Searched by the service alone and without unlocking: only the items' attributes are read.
  Result<std::vector<std::string>> accounts(std::string_view service, std::string_view prefix) override {
    MK_TRY(check_names(service, "-"));
    std::string s(service), p(prefix);
    const auto until = std::chrono::steady_clock::now() + timeout_;
    return sentence_only(once_more_if_gone([&] { return items_.accounts(s, p, until); }));
  }

 private:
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
    auto connection = items_.open_service(until);
    if (!connection) return std::unexpected(std::move(connection.error()));
    std::unique_ptr<SecretService, decltype(&g_object_unref)> held(*connection, &g_object_unref);
    // What a failed save puts back: the entries there were, and the text of the one that could
    // be read (several, or a locked one, read as nothing anyway).
    auto before = items_.match_paths(*connection, s, a, until);
    if (!before) return std::unexpected(std::move(before.error()));
    std::optional<std::string> earlier;
    if (before->size() == 1) {
      auto text = read_entry(timeout_, left(until), s, a);
      if (!text && service_gone(text.error().kind)) return std::unexpected(std::move(text.error()));
      if (text && *text) earlier = std::move(**text);
    }

    auto made = items_.create_entry(*connection, s, a, v, until);
    if (made && !*made) {
      // The first entry on a keyring without a default collection: libsecret's own store makes
      // one, and the create then replaces what it wrote.
      reached = true;
      auto stored = items_.store_plainly(s, a, v, until);
      if (!stored) return std::unexpected(std::move(stored.error()));
      made = items_.create_entry(*connection, s, a, v, until);
      if (made && !*made) return fail({kNoDefaultCollection, Kind::answered});
    }
    if (made || maybe_delivered(made.error().kind)) reached = true;
    if (!made) return std::unexpected(std::move(made.error()));
    const std::string& path = **made;

    bool deleted = false;
    auto finished = settle_entry(*connection, s, a, v, path, until, deleted);
    if (!finished && !service_gone(finished.error().kind)) {
      // Undone: a new entry goes again while every other one is still there; otherwise ours
      // takes the earlier text. What fails here changes nothing more, and the save's own
      // failure is the one to tell, unless the service went meanwhile: then the entry may
      // hold the new text, and the save runs again as for any service gone.
      bool made_new = std::find(before->begin(), before->end(), path) == before->end();
      Status undone;
      if (made_new && !deleted) undone = items_.delete_entry(*connection, path, until);
      else if (earlier) {
        auto put_back = items_.create_entry(*connection, s, a, *earlier, until);
        if (!put_back) undone = std::unexpected(std::move(put_back.error()));
      }
      if (!undone && service_gone(undone.error().kind)) return undone;
    }
    return finished;
  }

  // After the create: every other entry for the pair is deleted (`deleted` says whether any
  // was), then a read must give the new text.
  Status settle_entry(SecretService* connection, const std::string& s, const std::string& a, const std::string& v,
                      const std::string& made, Until until, bool& deleted) {
    auto matches = items_.match_paths(connection, s, a, until);
    if (!matches) return std::unexpected(std::move(matches.error()));
    for (const std::string& path : *matches) {
      if (path == made) continue;
      auto gone = items_.delete_entry(connection, path, until);
      if (!gone) return gone;
      deleted = true;
    }
    auto stored = read_entry(timeout_, left(until), s, a);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored || **stored != v)
      return fail({credential_texts::store_failed("the saved entry didn't read back as saved"), Kind::answered});
    return {};
  }

  std::chrono::milliseconds timeout_;
  Items items_;
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store(std::chrono::milliseconds timeout) {
  return std::make_shared<SecretServiceStore>(timeout);
}

}  // namespace mk
