#pragma once
// The EarthRanger tokens (one per site) and the Gundi key in the credential store, the check
// of what the user pastes, and the one normal form of a site address that names both the
// token's entry and the site's API base.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/credentials.h"

namespace mk {

inline constexpr const char* kConservationService = "Mavikord for Conservation";

// Where one secret lives in the store.
struct SecretName {
  std::string service;
  std::string account;
};

// The site as typed, trimmed, without a leading "https://" or "http://" (in any letter case),
// cut at the first "/", ASCII letters lowered; or the site sentence when that is empty or holds
// anything but ASCII letters, digits, ".", "-" and ":".
Result<std::string> earthranger_site_check(std::string_view site);
// "https://{normalised site}/api/v1.0", whatever scheme was typed; or the site sentence.
Result<std::string> earthranger_site_base(std::string_view site);
// The entry "earthranger:{normalised site}"; or the site sentence.
Result<SecretName> earthranger_token_entry(std::string_view site);
// The entry "gundi".
SecretName gundi_key_entry();

// The saved token as stored; the site sentence, or "No EarthRanger token saved for this site.
// Add one in Settings." when nothing can be read (a store failure included).
Result<std::string> earthranger_token(CredentialStore& store, std::string_view site);
// The saved key as stored, or "No Gundi API key saved. Add one in Settings.".
Result<std::string> gundi_key(CredentialStore& store);

// The pasted text trimmed, when it is at least 8 bytes of UTF-8 and holds no white space;
// none otherwise.
std::optional<std::string> pasted_secret(std::string_view text);

// The six commands' bodies. A refused token, key or site changes nothing in the store; a
// token is checked before its site. Status answers true for any readable entry (an empty
// text too) and false for any read failure; deleting a missing entry succeeds. Store
// failures answer the store's sentence. Safe for concurrent use when the store is.
Status save_earthranger_token(CredentialStore& store, std::string_view site, std::string_view token);
Result<bool> earthranger_token_status(CredentialStore& store, std::string_view site);
Status delete_earthranger_token(CredentialStore& store, std::string_view site);
Status save_gundi_key(CredentialStore& store, std::string_view key);
Result<bool> gundi_key_status(CredentialStore& store);
Status delete_gundi_key(CredentialStore& store);

}  // namespace mk
