#pragma once
// The user's Gemini key and its label in the credential store: the two entries, the one read
// every Gemini call makes, and the save, status and removal behind the key settings.
//
// Every operation opens its entry anew and keeps nothing, so a key replaced or removed with
// another tool takes effect with the next call. Blocking (one short store call each); safe
// for concurrent use: two saves at once end with whichever write came last, entry by entry.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/credentials.h"

namespace mk {

inline constexpr const char* kGeminiKeyService = "Mavikord";
inline constexpr const char* kGeminiKeyAccount = "gemini-api-key";
inline constexpr const char* kGeminiLabelAccount = "gemini-api-key-label";

// One entry of the store by service and account.
struct CredentialEntry {
  CredentialStore& store;
  std::string service;
  std::string account;

  Result<std::optional<std::string>> read() const { return store.read(service, account); }
  Status write(std::string_view value) const { return store.write(service, account, value); }
  Status remove() const { return store.remove(service, account); }
};

CredentialEntry gemini_key_entry(CredentialStore& store);
CredentialEntry gemini_label_entry(CredentialStore& store);

// The saved key, or none: no entry, an empty text and every failure of the store all give
// none, never a sentence; each caller words its own.
std::optional<std::string> gemini_key(CredentialStore& store);

// What the key settings show of the saved key: never the key itself.
struct ApiKeyStatus {
  bool saved = false;
  std::optional<std::string> ending;  // the last four characters (Unicode scalar values)
  std::optional<std::string> label;
};
void to_json(nlohmann::ordered_json& j, const ApiKeyStatus& s);

// The last four Unicode scalar values of `key`, the whole key when it is shorter.
std::string key_ending(std::string_view key);

inline constexpr const char* kKeyHoldsLineBreak = "That doesn't look like a Gemini API key: it holds a line break.";
inline constexpr const char* kKeyHoldsNul = "That doesn't look like a Gemini API key: it holds a NUL character.";

// Saves the trimmed key, then the trimmed label (an empty one removes the earlier label).
// Fails with "Paste a key first." changing nothing when the key is only white space, with
// kKeyHoldsLineBreak or kKeyHoldsNul changing nothing when the key holds a line break or a
// NUL inside, or with the store's sentence; a failure after the key was written leaves the
// new key saved and the earlier label as it was. A key the store kept though its write failed
// counts as saved.
Status store_api_key(CredentialStore& store, std::string_view key, std::string_view label);

// The status; never fails (a label that can't be read is no label).
ApiKeyStatus api_key_status(CredentialStore& store);

// Removes the label (failures ignored) and the key; nothing saved counts as removed. Fails
// with the store's sentence for the key only.
Status delete_api_key(CredentialStore& store);

}  // namespace mk
