#pragma once
// The operating system's credential store: entries addressed by a service and an account,
// each holding one text. Secrets live here and never in the program's own files.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace mk {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The entry's text, or none when there is no entry for (service, account). Any other failure
  // answers the store's sentence ("Couldn't access platform secure storage: …", …).
  virtual Result<std::optional<std::string>> read(std::string_view service, std::string_view account) = 0;
  // Creates the entry or replaces its text, leaving exactly one entry for the pair however many
  // there were (other tools' included), and succeeds only once a read gives the new text; a
  // failed write leaves the text that could be read before as it was, except where the store
  // stopped answering midway: then the entry may hold either, and the sentence says so. A store
  // that can lose a save's answer (a keyring killed before it answered) finds out itself
  // whether the new text was kept, so a caller takes the answer as it stands.
  virtual Status write(std::string_view service, std::string_view account, std::string_view value) = 0;
  // Removes the entry (every entry of the pair); a missing entry is not a failure.
  virtual Status remove(std::string_view service, std::string_view account) = 0;
  // The accounts of `service` that begin with `prefix`, sorted, without reading any secret:
  // lets an owner of a family of entries drop the ones it no longer knows. Fails with the
  // store's sentence, as read does.
  virtual Result<std::vector<std::string>> accounts(std::string_view service, std::string_view prefix) = 0;
};

// The Secret Service (gnome-keyring, KeePassXC, …) through libsecret, on the session bus.
// Each call waits at most `timeout` for the service, then fails with "Couldn't access platform
// secure storage: the Secret Service didn't answer within … seconds". The limit leaves time to
// type the keyring's password when the service asks to unlock it. A call that finds the
// service gone (its daemon stopped or restarted) runs once more on a fresh connection; a save
// the service may have taken before it went keeps trying within the limit, then fails with
// "Couldn't access platform secure storage: the Secret Service stopped during the save …".
// Safe for concurrent use.
inline constexpr std::chrono::milliseconds kSecretServiceTimeout{60000};
std::shared_ptr<CredentialStore> secret_service_store(std::chrono::milliseconds timeout = kSecretServiceTimeout);

// Forwards every operation to `base`; a test double overrides what it breaks (a write whose
// answer is lost, a lookup that waits), as the engine's IoWrapper does. As safe for
// concurrent use as `base`, which must outlive it.
class CredentialStoreWrapper : public CredentialStore {
 public:
  explicit CredentialStoreWrapper(CredentialStore& base) : base_(base) {}
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
    return base_.read(service, account);
  }
  Status write(std::string_view service, std::string_view account, std::string_view value) override {
    return base_.write(service, account, value);
  }
  Status remove(std::string_view service, std::string_view account) override { return base_.remove(service, account); }
  Result<std::vector<std::string>> accounts(std::string_view service, std::string_view prefix) override {
    return base_.accounts(service, prefix);
  }

 protected:
  CredentialStore& base_;
};

// A store that lives in memory only, for tests; `fail_with` makes every operation fail with
// that sentence, as a locked or absent keyring would. Safe for concurrent use.
class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override;
  Status write(std::string_view service, std::string_view account, std::string_view value) override;
  Status remove(std::string_view service, std::string_view account) override;
  Result<std::vector<std::string>> accounts(std::string_view service, std::string_view prefix) override;

  void fail_with(std::optional<std::string> sentence);
  size_t size() const;

  // An entry another tool made for (service, account) under a label of its own, kept beside
  // ours as the Secret Service keeps such entries: while a pair has more than one, a read
  // answers credential_texts::ambiguous; a write or remove takes them all away.
  void add_foreign_entry(std::string_view service, std::string_view account, std::string_view label, std::string_view value);

  // Makes one kind of operation fail with `sentence` (none: work again), on every account or,
  // with `account`, on that account only: a keyring whose write of a second entry fails, a
  // secret that isn't text (credential_texts::kNotUtf8), two entries matching
  // (credential_texts::ambiguous), a value over a limit (credential_texts::too_long), or reads
  // alone failing while writes still work (a keyring too slow to answer a lookup).
  enum class Op { read, write, remove, list };
  void fail_on(Op op, std::optional<std::string> sentence, std::string_view account = {});

 private:
  std::optional<std::string> failure_for(Op op, std::string_view account) const;  // REQUIRES: mutex_ held

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::multimap<std::pair<std::string, std::string>, std::pair<std::string, std::string>> foreign_;  // (label, value)
  std::optional<std::string> failure_;
  std::map<std::pair<Op, std::string>, std::string> op_failures_;
};

// The store's sentences, shared by every implementation.
namespace credential_texts {
std::string store_failed(std::string_view detail);        // "Platform secure storage failure: …"
std::string unreachable(std::string_view detail);         // "Couldn't access platform secure storage: …"
inline constexpr const char* kNoEntry = "No matching entry found in secure storage";
inline constexpr const char* kNotUtf8 = "Data is not UTF-8 encoded";
std::string too_long(std::string_view name, size_t limit);
std::string invalid(std::string_view name, std::string_view reason);
std::string ambiguous(size_t count, std::string_view entries);
}  // namespace credential_texts

}  // namespace mk
