#pragma once
// Where updates come from and the key their packages must be signed with. Both are fixed
// when the program is built: a release build never lets the environment change them, since
// whoever could set a variable could then offer a package of their own. Test builds
// (MAVIKORD_TEST_UPDATER=ON) take MAVIKORD_URL_UPDATE and MAVIKORD_UPDATE_PUBKEY so the tests
// can run their own server and key pair.
#include <string>
#include <string_view>

namespace mk {

// Whether this build lets the environment replace the update channel.
bool update_overrides_allowed();

// The environment variable `name` when `overrides_allowed` and it is set and not empty,
// else `built_in`. Pure apart from reading the environment.
std::string update_setting(const char* name, std::string_view built_in, bool overrides_allowed);

// The address of the update manifest: the built-in one, or MAVIKORD_URL_UPDATE in a test build.
std::string update_manifest_url();
// Whether the user turned the update check off (MAVIKORD_UPDATE_CHECK=off, in any build: asking
// nothing of the update server is always safe). The program then has no manifest address.
bool update_check_off();
// The update signature key (base64 of a minisign public-key file): the built-in one, or
// MAVIKORD_UPDATE_PUBKEY in a test build.
std::string update_public_key();

}  // namespace mk
