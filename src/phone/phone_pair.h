#pragma once
// Pairing with a phone by the six-digit code on its Link screen.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "phone/phone_client.h"
#include "phone/phone_records.h"
#include "platform/credentials.h"

namespace mk {

// This computer's name as the phone will list it: the host name without one final ".local",
// trimmed; "This PC" when nothing is left. `raw` stands in for the system's host name (none:
// the query failed). Apart from platform's computer_name(), which reports and logs use as is.
namespace phone {
std::string computer_name_from(std::optional<std::string> raw);
std::string computer_name();
}  // namespace phone

// Checks the code, probes the address, sends the code and this computer's name, and keeps the
// phone's token with its record (replacing any record of the same phone). Answers the record
// without its token, or one sentence; nothing is written unless a usable token came back. The
// code and the token go only to a local-network address and appear in no sentence.
Result<Phone> phone_pair(CredentialStore& store, std::string_view host, std::uint16_t port, std::string_view code,
                         const LocalAddressFn& local_toward = {});

// Whether a token is one the phone may give: 16 to 256 bytes of 0x21..0x7E.
bool token_usable(std::string_view token);

}  // namespace mk
