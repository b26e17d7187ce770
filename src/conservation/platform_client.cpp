/*
 * Takes an exchange with a conservation platform from the request to a JSON value or one readable
 * sentence. PlatformClient sends the request; reach_error_text words a failure to get an answer,
 * and the two platform checks judge an answer that came. Both checks end in answer_check and
 * differ in their table of sentences and in who reads the body: EarthRanger's reads it through
 * read_body_or_empty, Gundi's is handed the text.
 */
#include "conservation/platform_client.h"

#include <array>

#include <fmt/format.h>

#include "common/strict_json.h"
#include "common/text.h"
#include "conservation/conservation_texts.h"

namespace mk {

namespace texts = conservation_texts;
using nlohmann::ordered_json;

HttpClientSettings conservation_limits() {
  return {.connect_limit = std::chrono::seconds(120),
          .total_limit = std::chrono::seconds(120),
          .body_idle_limit = std::chrono::seconds(120)};
}

std::expected<HttpResponse, HttpSendFailure> PlatformClient::send(HttpRequest request) const {
  request.header("User-Agent", kConservationUserAgent);
  return send_once_detailed(http_, std::move(request));
}

Result<PlatformClient> conservation_http_client(const HttpClientSettings& limits) {
  MK_ASSIGN(http, shared_http_client(limits));
  return PlatformClient(std::move(http));
}

std::string answer_excerpt(std::string_view body) {
  std::size_t at = 0;
  for (int kept = 0; kept < 400 && at < body.size(); ++kept) {
    // Steps over whole sequences so the cut never splits a character: 500 two-byte letters are cut
    // at 800 bytes. A length of 0 still advances by one byte, which keeps the loop moving through
    // malformed text.
    std::size_t n = utf8_sequence_length(body, at);
    at += n == 0 ? 1 : n;
  }
  return std::string(body.substr(0, at));
}

std::string over_answer_limit_text() { return fmt::format("the answer is larger than {} bytes", kPlatformAnswerLimit); }

Result<std::string> read_body_or_empty(HttpResponse& answer) {
  const bool success = answer.status() >= 200 && answer.status() <= 299;
  auto body = read_answer_text(answer, kPlatformAnswerLimit);
  if (body) return std::move(*body);
  const Failure& lost = body.error();
  // Tested before the status, so an oversized answer is refused for a 404 too; below the next line
  // it would pass as an empty body.
  if (lost.is(Kind::tooLarge)) return fail(over_answer_limit_text());
  if (!success) return std::string();
  if (lost.is(Kind::timedOut)) return fail(std::string(texts::kAnswerStopped));
  return fail(fmt::format(fmt::runtime(texts::kAnswerBrokeOff), lost.words()));
}

namespace {

// Format templates filled in at run time, so the compiler doesn't check their placeholders. The
// arguments answer_check passes are, in order: unreadable gets subject and reason, not_accepted
// subject and excerpt, refused only the status, not_found subject and status, said status, subject
// and excerpt. A template that asks for more makes fmt throw.
struct PlatformWords {
  const char* unreadable;
  const char* not_accepted;  // for 400; null: as any other status
  const char* refused;
  const char* not_found;
  const char* said;
};

constexpr PlatformWords kEarthRanger{texts::kErUnreadable, nullptr, texts::kErRefused, texts::kErNotFound,
                                     texts::kErSaid};
constexpr PlatformWords kGundi{texts::kGundiUnreadable, texts::kGundiNotAccepted, texts::kGundiRefused,
                               texts::kGundiNotFound, texts::kGundiSaid};

// The parser's own words, without the library's "[json.exception...] " tag.
std::string parser_error(const nlohmann::json::exception& e) {
  std::string what = e.what();
  if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos)
    what = what.substr(close + 2);
  return what;
}

Result<ordered_json> answer_check(const PlatformWords& words, std::uint16_t status, std::string_view body,
                                  std::string_view subject) {
  if (status >= 200 && status <= 299) {
    // An answer such as a 204 has nothing to parse, and the parser would reject empty text. A body
    // holding the JSON word null gives the same value.
    if (trim_unicode_white_space(body).empty()) return ordered_json(nullptr);
    // The value goes on to the page (and into stored records): a tree nested past the strict
    // reader's limit couldn't be copied or written without running out of stack.
    if (auto deep = strict::nesting_refusal(body)) return fail(fmt::format(fmt::runtime(words.unreadable), subject, *deep));
    try {
      return ordered_json::parse(body);
    } catch (const nlohmann::json::exception& e) {
      return fail(fmt::format(fmt::runtime(words.unreadable), subject, parser_error(e)));
    }
  }
  // A 400 from EarthRanger has no sentence of its own and falls through to the general one at the
  // end.
  if (status == 400 && words.not_accepted)
    return fail(fmt::format(fmt::runtime(words.not_accepted), subject, answer_excerpt(body)));
  if (status == 401 || status == 403) return fail(fmt::format(fmt::runtime(words.refused), status));
  if (status == 404) return fail(fmt::format(fmt::runtime(words.not_found), subject, status));
  return fail(fmt::format(fmt::runtime(words.said), status, subject, answer_excerpt(body)));
}

}  // namespace

Result<ordered_json> earthranger_answer_check(HttpResponse& answer, std::string_view subject) {
  auto status = static_cast<std::uint16_t>(answer.status());
  auto body = read_body_or_empty(answer);
  if (!body) return fail(fmt::format(fmt::runtime(texts::kErUnreadable), subject, body.error()));
  return answer_check(kEarthRanger, status, *body, subject);
}

Result<ordered_json> gundi_answer_check(std::uint16_t status, std::string_view body, std::string_view subject) {
  return answer_check(kGundi, status, body, subject);
}

std::string reach_error_text(const HttpSendFailure& failure, std::string_view platform) {
  const std::string host = failure.host.empty() ? std::string(texts::kUnnamedHost) : failure.host;
  if (failure.kind == Kind::timedOut)
    return fmt::format(fmt::runtime(texts::kReachTimeOut), platform, host);
  if (failure.kind == Kind::tooSlow) return fmt::format(fmt::runtime(texts::kReachTooSlow), platform, failure.description);
  static constexpr std::array<std::string_view, 6> kLookupWords = {
      "dns", "lookup", "resolve", "no such host", "nodename", "name or service not known"};
  // The search words are lower case, so the cause is lowered first: "Could not resolve host"
  // matches "resolve". This runs before the notConnected test so that a failed name lookup
  // reported under that kind gets the more exact sentence.
  const std::string cause = ascii_lower(failure.cause);
  for (auto word : kLookupWords)
    if (cause.find(word) != std::string::npos) return fmt::format(fmt::runtime(texts::kReachNotFound), platform, host);
  if (failure.kind == Kind::notConnected) {
    std::string details = failure.cause.empty() ? std::string() : " Details:" + failure.cause;
    return fmt::format(fmt::runtime(texts::kReachNoConnection), platform, host, details);
  }
  // An empty cause leaves out the brackets altogether.
  std::string details =
      failure.cause.empty() ? std::string() : " (" + std::string(trim_unicode_white_space(failure.cause)) + ")";
  return fmt::format(fmt::runtime(texts::kReachOther), platform, failure.description, details);
}

}  // namespace mk
