#pragma once
// The paired phone proves itself before anything goes to it. The app speaks plain HTTP and
// whoever holds the phone's address can say the phone's identifier (it is public in the
// phone's announcement), so neither the token nor a shoot secret may go out on the strength of
// GET /v1/info alone. POST /v1/prove hands the phone a fresh challenge; the phone answers it
// with an HMAC keyed with this computer's pairing token (the token itself never travels for
// this) and, when it has one, a signature made with its device key.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "common/http_client.h"

namespace mk {

struct PhoneProof {
  // The device key (as the phone's hello.json names it) whose signature over this run's
  // challenge checked; empty when the phone signed nothing or its signature didn't check.
  std::string device_key;
};

// GET /v1/info at `base_url` must name `id`, then POST /v1/prove with a fresh challenge must
// come back keyed with `token`. Sends no token. Fails with the lower-case fragment that says
// why (the transport's wording; "a different device answered at <who>'s address …"; "<who>
// didn't answer this computer's pairing check …" for a phone that doesn't know the check; "<who>
// doesn't know this computer's pairing …" for a 401 or 403, which empties no token, since
// nothing proved it came from the phone; "the device at <who>'s address couldn't prove …" for a
// wrong answer). Blocks the calling thread.
Result<PhoneProof> prove_paired_phone(const HttpClient& client, const std::string& base_url, const std::string& id,
                                      const std::string& token, std::string_view who = "the phone");

namespace detail {

// The parts of the check both sides compute, for the tests and the stand-in phone's contract:
// the pairing's name in the request, and the text the phone's answer is made over.
std::string pairing_name(std::string_view token);
std::string proof_message(std::string_view id, std::string_view challenge);

}  // namespace detail

}  // namespace mk
