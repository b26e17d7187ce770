/*
 * Supplies the update manifest's address, the package key and the user's off switch. The first two
 * pass through update_setting with the flag fixed at build time, and the build stops if that macro
 * is undefined. The off switch reads its variable directly, whatever the flag says.
 */
#include "app/update_channel.h"

#include <cstdlib>

#ifndef MAVIKORD_TEST_UPDATER
#error "the build says whether the update channel may be overridden (MAVIKORD_TEST_UPDATER=0 or 1)"
#endif

namespace mk {

namespace {

// The maker's release manifest and the key its packages are signed with.
constexpr std::string_view kBuiltInUpdateUrl = "https://releases.querbalt.com/mavikord/latest-linux.json";
constexpr std::string_view kBuiltInUpdateKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTc1MkJGNjZFNjMyRjZBMQpSV1NoOWpMbVpyOVNsOU40Q1JWakNHdXBFc2VENm4vbWpXMmFKUUdLMFNzUUlvRFdGZWpvQ3pqTwo=";

}  // namespace

bool update_overrides_allowed() { return MAVIKORD_TEST_UPDATER != 0; }

std::string update_setting(const char* name, std::string_view built_in, bool overrides_allowed) {
  // When overrides are not allowed the variable isn't even read, so its content cannot matter.
  if (overrides_allowed)
    if (const char* v = std::getenv(name); v && *v) return v;
  return std::string(built_in);
}

std::string update_manifest_url() {
  return update_setting("MAVIKORD_URL_UPDATE", kBuiltInUpdateUrl, update_overrides_allowed());
}

bool update_check_off() {
  const char* v = std::getenv("MAVIKORD_UPDATE_CHECK");
  // The match is exact: "OFF", "0" or an empty value leaves the check on.
  return v && std::string_view(v) == "off";
}

std::string update_public_key() {
  return update_setting("MAVIKORD_UPDATE_PUBKEY", kBuiltInUpdateKey, update_overrides_allowed());
}

}  // namespace mk
