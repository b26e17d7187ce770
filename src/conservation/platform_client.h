#pragma once
// What the EarthRanger and Gundi commands share for talking to the platforms: a client of
// their own (one per command call, each request sent once), one answer check per platform,
// and the sentence for a request that got no answer.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "common/http_client.h"

namespace mk {

inline constexpr const char* kConservationUserAgent = "Mavikord-for-Conservation/0.9.1";

// 120 s for a whole request without a body, from the start of connecting until its answer
// has been read; a request that sends a body (an event, a photo, a clip) instead fails only
// once nothing has moved either way for 120 s, so an upload over a slow field link is never
// cut short by its size. The connect limit is the same, so it never ends a request on its own.
HttpClientSettings conservation_limits();

// The client of one command call: every request carries the User-Agent and is sent once.
class PlatformClient {
 public:
  explicit PlatformClient(HttpClient http) : http_(std::move(http)) {}
  std::expected<HttpResponse, HttpSendFailure> send(HttpRequest request) const;

 private:
  HttpClient http_;
};

// A new client, or the HTTP client's own text of why it couldn't be made.
Result<PlatformClient> conservation_http_client(const HttpClientSettings& limits = conservation_limits());

// The first 400 Unicode scalar values of `body`, unchanged.
std::string answer_excerpt(std::string_view body);

// Reads the answer's body and gives its JSON value for a 2xx status (null for an empty or
// white-space body), or EarthRanger's sentence for `subject` and the status; a 2xx body lost
// on the way is the unreadable-answer sentence, never null.
Result<nlohmann::ordered_json> earthranger_answer_check(HttpResponse& answer, std::string_view subject);
// The same for Gundi, on a body already read.
Result<nlohmann::ordered_json> gundi_answer_check(std::uint16_t status, std::string_view body,
                                                  std::string_view subject);
// The most of an answer's body that is read: the platforms' answers (lists of event types,
// one event) are far smaller; a bigger one is refused rather than held in memory.
inline constexpr std::uint64_t kPlatformAnswerLimit = 16ull * 1024 * 1024;
// A body read as the platforms' answers are: the text, or why it couldn't be read, to follow
// "…'s answer for {} couldn't be read: ": over_answer_limit_text() for a body larger than
// kPlatformAnswerLimit, or, for a 2xx status, how the body was lost (time-out, dropped
// connection), since a success whose answer never arrived isn't known to be one. The body of
// any other status that can't be read counts as empty: its status tells what went wrong.
Result<std::string> read_body_or_empty(HttpResponse& answer);
std::string over_answer_limit_text();

// The sentence for a request of `platform` ("EarthRanger" or "Gundi") that got no answer.
std::string reach_error_text(const HttpSendFailure& failure, std::string_view platform);

}  // namespace mk
