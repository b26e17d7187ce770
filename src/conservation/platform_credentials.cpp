/*
 * Maps a typed site address or the fixed Gundi name to an entry in the credential store, and
 * saves, reads, reports or deletes the secret there. Each EarthRanger operation goes through
 * earthranger_site_check first, so however the address was typed, they all reach the same entry.
 * Saving passes the secret through pasted_secret; reading returns the stored text without checking
 * it again.
 */
#include "conservation/platform_credentials.h"

#include <optional>

#include "common/text.h"
#include "conservation/conservation_texts.h"

namespace mk {

namespace texts = conservation_texts;

namespace {

// `prefix` must be given in lower case, as only `s` is lowered.
bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_lower(s.substr(0, prefix.size())) == prefix;
}

// Expects lowered text, since upper-case letters are refused. The colon lets a port through, as in
// "park.example.org:8443".
bool site_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
}

// A read that fails counts as nothing saved, as the platform calls find no key then either.
bool saved_in(CredentialStore& store, const SecretName& entry) {
  auto read = store.read(entry.service, entry.account);
  // Two layers: the outer one says whether the read worked, the inner one whether the entry
  // exists.
  return read && read->has_value();
}

Status delete_entry(CredentialStore& store, const SecretName& entry) {
  return store.remove(entry.service, entry.account);
}

}  // namespace

Result<std::string> earthranger_site_check(std::string_view site) {
  std::string_view rest = trim_unicode_white_space(site);
  // A phone keyboard capitalises the first letter: "Https://park.example.org" must name the
  // same site as "https://park.example.org", not the host "https".
  if (starts_with_ascii_nocase(rest, "https://")) rest.remove_prefix(8);
  else if (starts_with_ascii_nocase(rest, "http://")) rest.remove_prefix(7);
  // Without a "/", find gives npos and substr keeps the whole text. The scheme must be gone by
  // now, or the cut would land inside it.
  rest = rest.substr(0, rest.find('/'));
  std::string normal = ascii_lower(rest);
  if (normal.empty()) return fail(texts::kBadSite);
  for (char c : normal)
    if (!site_char(c)) return fail(texts::kBadSite);
  return normal;
}

Result<std::string> earthranger_site_base(std::string_view site) {
  MK_ASSIGN(normal, earthranger_site_check(site));
  return "https://" + normal + "/api/v1.0";
}

Result<SecretName> earthranger_token_entry(std::string_view site) {
  MK_ASSIGN(normal, earthranger_site_check(site));
  // A port is part of the name, so the same host with and without one has separate tokens.
  return SecretName{kConservationService, "earthranger:" + normal};
}

SecretName gundi_key_entry() { return {kConservationService, "gundi"}; }

Result<std::string> earthranger_token(CredentialStore& store, std::string_view site) {
  MK_ASSIGN(entry, earthranger_token_entry(site));
  auto read = store.read(entry.service, entry.account);
  if (!read || !read->has_value()) return fail(texts::kNoToken);
  return std::move(**read);
}

Result<std::string> gundi_key(CredentialStore& store) {
  auto entry = gundi_key_entry();
  auto read = store.read(entry.service, entry.account);
  if (!read || !read->has_value()) return fail(texts::kNoGundiKey);
  return std::move(**read);
}

std::optional<std::string> pasted_secret(std::string_view text) {
  std::string_view trimmed = trim_unicode_white_space(text);
  // Counted in bytes, not letters: "ñandú12" has seven letters but nine bytes, and passes.
  if (trimmed.size() < 8) return std::nullopt;
  // Goes by code points, since a white-space character such as the no-break space takes several
  // bytes in UTF-8.
  for (char32_t cp : utf8_code_points(trimmed))
    if (is_unicode_white_space(cp)) return std::nullopt;
  return std::string(trimmed);
}

Status save_earthranger_token(CredentialStore& store, std::string_view site, std::string_view token) {
  auto checked = pasted_secret(token);
  if (!checked) return fail(texts::kBadToken);
  MK_ASSIGN(entry, earthranger_token_entry(site));
  // Stores the trimmed text, not what was pasted.
  return store.write(entry.service, entry.account, *checked);
}

// Fails only for a bad site; a store failure comes back as false through saved_in.
Result<bool> earthranger_token_status(CredentialStore& store, std::string_view site) {
  MK_ASSIGN(entry, earthranger_token_entry(site));
  return saved_in(store, entry);
}

Status delete_earthranger_token(CredentialStore& store, std::string_view site) {
  MK_ASSIGN(entry, earthranger_token_entry(site));
  return delete_entry(store, entry);
}

Status save_gundi_key(CredentialStore& store, std::string_view key) {
  auto checked = pasted_secret(key);
  if (!checked) return fail(texts::kBadGundiKey);
  auto entry = gundi_key_entry();
  return store.write(entry.service, entry.account, *checked);
}

Result<bool> gundi_key_status(CredentialStore& store) { return saved_in(store, gundi_key_entry()); }

Status delete_gundi_key(CredentialStore& store) { return delete_entry(store, gundi_key_entry()); }

}  // namespace mk
