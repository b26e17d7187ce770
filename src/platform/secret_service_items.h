#pragma once
// The Secret Service's items as the store's save, remove and listing handle them: each one
// call under what is left of the operation's limit, failing of its kind.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/secret_service_calls.h"

namespace mk::secret_service {

// What a save answers when the keyring has no default collection even after libsecret's own
// store was asked to make one.
inline constexpr const char* kNoDefaultCollection = "no default collection";

struct Items {
  std::chrono::milliseconds timeout;  // the operation's limit, named when a call runs out of it

  // The service with a session open, as secrets are sent to it. The caller owns the reference.
  Result<SecretService*> open_service(Until until) const;
  // Makes our entry in the default collection, replacing one with the same attributes, and
  // answers its path; none when the keyring has no default collection yet.
  Result<std::optional<std::string>> create_entry(SecretService* connection, const std::string& s, const std::string& a,
                                                  const std::string& v, Until until) const;
  // Stores through libsecret's own call, which makes the default collection when there is none.
  Status store_plainly(const std::string& s, const std::string& a, const std::string& v, Until until) const;
  // Every item the pair finds, locked or not, whoever made it: the same lookup a read makes.
  Result<std::vector<std::string>> match_paths(SecretService* connection, const std::string& s, const std::string& a,
                                               Until until) const;
  Status delete_entry(SecretService* connection, const std::string& path, Until until) const;
  // Removes every entry of the pair; none there is no failure.
  Status clear_pair(const std::string& s, const std::string& a, Until until) const;
  // The accounts of service `s` that begin with `prefix`, sorted and unique, from the items'
  // attributes alone: nothing is unlocked.
  Result<std::vector<std::string>> accounts(const std::string& s, const std::string& prefix, Until until) const;
};

}  // namespace mk::secret_service
