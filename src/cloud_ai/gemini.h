#pragma once
// One generateContent call of the Gemini API with the user's key, and the readers of its
// answer. Every cloud AI feature (tagging, transcripts, tagging instructions, incident
// suggestions) is one such call; each caller brings its prompt, media, temperature and
// schema and reads the answer with the readers below.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "common/http_client.h"

namespace mk {

// The generative-language endpoint: MAVIKORD_URL_GEMINI over the service's own address.
std::string gemini_base();

// Refuses, with "Not a Gemini model name: <name>", a trimmed model name that could send the
// key's request to another method or resource: anything but ASCII letters, digits, ".", "-"
// and "_", or "." and "..". The empty name passes (the service answers for it).
Status check_model_name(std::string_view trimmed_model);

// A media part sent inline: the file's whole bytes, base64-encoded into the request.
struct GeminiMedia {
  std::string mime_type;  // "image/jpeg", "audio/aac"
  std::string bytes;
};

// What one caller asks: media parts first, in its order, then its one text part.
struct GeminiCall {
  std::string model;  // trimmed before use
  std::vector<GeminiMedia> media;
  std::string text;
  double temperature = 0.0;
  std::optional<nlohmann::json> schema;  // sends "responseMimeType" "application/json" with it
};

// The program's defaults; tests shorten the limits and record the retry waits.
struct GeminiOptions {
  HttpClientSettings client{};
  RetryOptions retry{};
  // Runs once right before the request is sent (after every check that can refuse it); a
  // failure is the call's answer and nothing is sent.
  std::function<Status()> before_send;
};

// The request body: keys in ascending byte order, as the library writes a plain object.
nlohmann::json gemini_request_body(const GeminiCall& call);

// One call: the parsed answer, or one sentence: the client's and send_with_retry's ("Gemini"),
// "Google refused the Gemini key. <message>" for 401, 403 and a 400 naming API_KEY_INVALID,
// "Gemini returned <status> <reason>: <message>" for any other status outside 2xx, the JSON
// reader's text for a 2xx answer that isn't JSON. No sentence holds the key. The refused key
// is of kind keyRefused, a used-up daily quota of send_with_retry's kinds. Blocking (retry
// waits are long sleeps, see send_with_retry); safe for concurrent use.
Result<nlohmann::json> generate_content(std::string_view key, const GeminiCall& call,
                                              const GeminiOptions& options = {});

// The text of the first part of the first candidate that is no thought and has a string
// "text"; none when there is none. Later candidates are never read.
std::optional<std::string> reply_text(const nlohmann::json& answer);
// A reply text as JSON, code fences around it removed, or unreadable_reply_error's sentence.
Result<nlohmann::json> reply_json(std::string_view text);
// "Unreadable reply from Gemini: <the JSON reader's own error text>".
std::string unreadable_reply_error(std::string_view reader_error);
// Every part's text of the first candidate, thoughts included ("" for a part without text).
std::vector<std::string> answer_text(const nlohmann::json& answer);

// The token counts of one answer, as the page receives them.
struct GeminiUsage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t candidates_tokens = 0;
  std::uint64_t total_tokens = 0;
  bool operator==(const GeminiUsage&) const = default;
};
void to_json(nlohmann::ordered_json& j, const GeminiUsage& u);
// None when "usageMetadata" is missing or null; a count that is missing, negative,
// fractional or no number reads as 0.
std::optional<GeminiUsage> gemini_usage(const nlohmann::json& answer);

// Response schemas in the API's dialect, keys in ascending byte order.
namespace gemini_schema {
nlohmann::json string();
nlohmann::json number();
nlohmann::json integer();
nlohmann::json string_enum(const std::vector<std::string>& values);
nlohmann::json array(nlohmann::json items);
nlohmann::json object(std::vector<std::pair<std::string, nlohmann::json>> properties, std::vector<std::string> required);
}  // namespace gemini_schema

}  // namespace mk
