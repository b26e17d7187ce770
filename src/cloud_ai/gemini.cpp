#include "cloud_ai/gemini.h"

#include <fmt/format.h>

#include "cloud_ai/cloud_texts.h"
#include "common/base64.h"
#include "common/http_status.h"
#include "common/path_checks.h"
#include "common/strict_json.h"
#include "common/text.h"

namespace mk {

namespace {

constexpr std::string_view kService = "Gemini";

// The parts of the first candidate, or null when there is no first candidate.
const nlohmann::json& first_candidate_parts(const nlohmann::json& answer) {
  static const nlohmann::json missing;
  const nlohmann::json& candidates = json_member(answer, "candidates");
  if (!candidates.is_array() || candidates.empty()) return missing;
  return json_member(json_member(candidates.front(), "content"), "parts");
}

// A text as JSON, or the reader's own description of where it stopped. A value nested deeper
// than the strict reader takes is refused the same way: the commands copy and write out what
// Gemini sends, one call deeper per level, and a reply nested seventy thousand deep would end
// the program.
Result<nlohmann::json> parse_json(std::string_view text) {
  if (auto deep = strict::nesting_refusal(text)) return fail(std::move(*deep));
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded()) return value;
  auto tree = strict::parse(text);
  if (!tree) return fail(strict::describe(tree.error(), text));
  return fail("the answer isn't JSON");
}

Result<nlohmann::json> judge_answer(long status, const std::string& body) {
  if (status >= 200 && status <= 299) return parse_json(body);
  std::string message = api_error_message(body);
  if (message.empty()) message = body;
  if (status == 401 || status == 403 || (status == 400 && body.find("API_KEY_INVALID") != std::string::npos))
    return fail({"Google refused the Gemini key. " + message, Kind::keyRefused});
  return fail(fmt::format("Gemini returned {}: {}", http_status_text(status), message));
}

// Gemini's answers are tags, captions and transcripts; a bigger one is refused rather than
// held in memory, as every other service's answer is.
constexpr std::uint64_t kGeminiAnswerLimit = 16ull * 1024 * 1024;

// The answer's body, or one sentence a user can act on when it was lost on the way: the
// library's own words ("Operation timed out after 180001 milliseconds with 1800 out of 3096
// bytes received") only go in brackets behind it.
Result<std::string> read_answer_body(HttpResponse& answer) {
  auto body = read_answer_text(answer, kGeminiAnswerLimit);
  if (body) return std::move(*body);
  switch (body.error().kind) {
    case Kind::tooLarge:
      return fail(fmt::format(fmt::runtime(cloud_texts::kAnswerTooBig), kGeminiAnswerLimit / (1024 * 1024)));
    case Kind::timedOut: return fail(std::string(cloud_texts::kAnswerStopped));
    default: break;
  }
  return fail(fmt::format(fmt::runtime(cloud_texts::kAnswerBrokeOff), body.error().words()));
}

Result<nlohmann::json> call_gemini(std::string_view key, const GeminiCall& call, const GeminiOptions& options) {
  std::string model(trim_unicode_white_space(call.model));
  MK_TRY(check_model_name(model));
  std::string body = gemini_request_body(call).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  MK_ASSIGN(client, shared_http_client(options.client));
  HttpRequest request = HttpRequest::post(gemini_base() + "/v1beta/models/" + model + ":generateContent");
  request.secret_header("x-goog-api-key", std::string(key));
  request.header("Content-Type", "application/json");
  request.body(std::move(body));
  if (options.before_send) MK_TRY(options.before_send());
  MK_ASSIGN(answer, send_with_retry(client, std::move(request), kService, options.retry));
  long status = answer.status();
  MK_ASSIGN(text, read_answer_body(answer));
  return judge_answer(status, text);
}

std::uint64_t count_or_zero(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
  }
  return 0;
}

}  // namespace

std::string gemini_base() { return service_url("GEMINI", "https://generativelanguage.googleapis.com"); }

Status check_model_name(std::string_view trimmed_model) {
  bool plain = trimmed_model.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") ==
               std::string_view::npos;
  if (!plain || trimmed_model == "." || trimmed_model == "..")
    return fail(fmt::format("Not a Gemini model name: {}", trimmed_model));
  return ok();
}

nlohmann::json gemini_request_body(const GeminiCall& call) {
  nlohmann::json parts = nlohmann::json::array();
  for (const auto& m : call.media)
    parts.push_back({{"inlineData", {{"mimeType", m.mime_type}, {"data", base64_encode(m.bytes)}}}});
  parts.push_back({{"text", call.text}});
  nlohmann::json config = {{"temperature", call.temperature}};
  if (call.schema) {
    config["responseMimeType"] = "application/json";
    config["responseSchema"] = *call.schema;
  }
  nlohmann::json content = {{"role", "user"}, {"parts", std::move(parts)}};
  return {{"contents", nlohmann::json::array({std::move(content)})}, {"generationConfig", std::move(config)}};
}

Result<nlohmann::json> generate_content(std::string_view key, const GeminiCall& call,
                                              const GeminiOptions& options) {
  auto answer = call_gemini(key, call, options);
  // A server or a parser may quote what it was sent; the key is blanked out of any of it.
  if (!answer) return fail({blank_secrets(answer.error(), {std::string(key)}), answer.error().kind});
  return answer;
}

std::optional<std::string> reply_text(const nlohmann::json& answer) {
  const nlohmann::json& parts = first_candidate_parts(answer);
  if (!parts.is_array()) return std::nullopt;
  for (const auto& part : parts) {
    const nlohmann::json& thought = json_member(part, "thought");
    if (thought.is_boolean() && thought.get<bool>()) continue;
    const nlohmann::json& text = json_member(part, "text");
    if (text.is_string()) return text.get<std::string>();
  }
  return std::nullopt;
}

Result<nlohmann::json> reply_json(std::string_view text) {
  std::string_view t = trim_unicode_white_space(text);
  while (t.starts_with("```json")) t.remove_prefix(7);
  while (t.starts_with("```")) t.remove_prefix(3);
  while (t.ends_with("```")) t.remove_suffix(3);
  t = trim_unicode_white_space(t);
  auto value = parse_json(t);
  if (!value) return fail(unreadable_reply_error(value.error()));
  return value;
}

std::string unreadable_reply_error(std::string_view reader_error) {
  return fmt::format("Unreadable reply from Gemini: {}", reader_error);
}

std::vector<std::string> answer_text(const nlohmann::json& answer) {
  std::vector<std::string> texts;
  const nlohmann::json& parts = first_candidate_parts(answer);
  if (!parts.is_array()) return texts;
  for (const auto& part : parts) texts.push_back(json_text(json_member(part, "text")));
  return texts;
}

void to_json(nlohmann::ordered_json& j, const GeminiUsage& u) {
  j = nlohmann::ordered_json{
      {"promptTokens", u.prompt_tokens}, {"candidatesTokens", u.candidates_tokens}, {"totalTokens", u.total_tokens}};
}

std::optional<GeminiUsage> gemini_usage(const nlohmann::json& answer) {
  const nlohmann::json& usage = json_member(answer, "usageMetadata");
  if (usage.is_null()) return std::nullopt;
  return GeminiUsage{count_or_zero(json_member(usage, "promptTokenCount")),
                     count_or_zero(json_member(usage, "candidatesTokenCount")),
                     count_or_zero(json_member(usage, "totalTokenCount"))};
}

namespace gemini_schema {
nlohmann::json string() { return {{"type", "STRING"}}; }
nlohmann::json number() { return {{"type", "NUMBER"}}; }
nlohmann::json integer() { return {{"type", "INTEGER"}}; }
nlohmann::json string_enum(const std::vector<std::string>& values) { return {{"type", "STRING"}, {"enum", values}}; }
nlohmann::json array(nlohmann::json items) { return {{"type", "ARRAY"}, {"items", std::move(items)}}; }
nlohmann::json object(std::vector<std::pair<std::string, nlohmann::json>> properties, std::vector<std::string> required) {
  nlohmann::json props = nlohmann::json::object();
  for (auto& [name, schema] : properties) props[name] = std::move(schema);
  return {{"type", "OBJECT"}, {"properties", std::move(props)}, {"required", std::move(required)}};
}
}  // namespace gemini_schema

}  // namespace mk
