#pragma once
// A keyring that stops in the middle of a save, for the callers that must then neither lose
// the earlier key nor hide the new one.
#include <string>
#include <string_view>

#include "platform/credentials.h"

namespace mk::test {

// The write reaches `base` when `kept` (the daemon saved, then died before it answered) or
// doesn't (it died first), and its answer is what libsecret says for a daemon gone mid-call.
// The save then does what a store's save must (the Secret Service store's does it on the
// real keyring, RealKeyring.AKeyringKilledDuringTheSaveEndsWithTheSaveAndTheEntryAgreeing):
// it reads the entry once the keyring is back and counts the save as done when it holds the
// new text. Reads and everything else go through: the keyring is back for the next call.
class SaveAnswerLost final : public CredentialStoreWrapper {
 public:
  SaveAnswerLost(CredentialStore& base, bool kept) : CredentialStoreWrapper(base), kept_(kept) {}
  static constexpr const char* kSentence =
      "Couldn't access platform secure storage: Message recipient disconnected from message bus without replying";
  Status write(std::string_view service, std::string_view account, std::string_view value) override {
    if (kept_) (void)base_.write(service, account, value);
    auto held = base_.read(service, account);
    if (held && *held && **held == value) return ok();
    return fail(kSentence);
  }

 private:
  bool kept_;
};

}  // namespace mk::test
