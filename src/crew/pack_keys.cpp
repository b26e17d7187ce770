/*
 * Saving and loading pass the same service name and production, so a key is found under the pair
 * it was saved with.
 */
#include "crew/pack_keys.h"

namespace mk {

Status save_pack_key(CredentialStore& store, const std::string& production, const std::string& key) {
  return store.write(kPackKeyService, production, key);
}

Result<std::optional<std::string>> load_pack_key(CredentialStore& store, const std::string& production) {
  return store.read(kPackKeyService, production);
}

}  // namespace mk
