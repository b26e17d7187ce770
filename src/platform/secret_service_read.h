#pragma once
// Reading one entry of the Secret Service: every match counted, a locked one unlocked, its
// secret taken as bytes. Used by the store's read and by its save, which reads what it wrote.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_service_calls.h"

namespace mk::secret_service {

// The entry's text, or none when nothing matches (service, account); fails with the store's
// sentence and the call's kind ("Entry is matched by 2 credentials: …", a locked keyring, a
// secret that isn't text, no answer within `allowed`, naming `timeout`).
Result<std::optional<std::string>> read_entry(std::chrono::milliseconds timeout, std::chrono::milliseconds allowed,
                                              std::string_view service, std::string_view account);

}  // namespace mk::secret_service
