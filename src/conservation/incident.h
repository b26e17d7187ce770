#pragma once
// A suggested incident report from up to three aerial photos of one incident: which of the
// caller's kinds it shows, how many of the main subject, a line for the ground team, how sure
// the model is, visible harm on animals and what would identify an elephant or a rhino. Gemini
// is asked with the user's key and its answer is checked field by field before it goes back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "cloud_ai/gemini.h"
#include "platform/credentials.h"

namespace mk {

// One kind the caller offers: the identifier the answer must use and the name the model sees.
struct IncidentType {
  std::string id;
  std::string name;
};
// Exactly two strings, or a json type_error (the dispatcher turns it into its argument error).
void from_json(const nlohmann::json& j, IncidentType& t);

struct IncidentSuggestion {
  std::string kind = "unset";
  std::optional<std::uint32_t> count;  // 1 to 99,999
  std::string description;
  std::string confidence = "low";
  std::vector<std::string> flags;
  std::string features;
  std::optional<GeminiUsage> usage;
};
void to_json(nlohmann::ordered_json& j, const IncidentSuggestion& s);

// The identifiers of `types` in order, then "unset"; duplicates stay.
std::vector<std::string> allowed_incident_kinds(const std::vector<IncidentType>& types);
// The seven harm-sign names, in the order of the prompt and the schema.
const std::vector<std::string>& harm_sign_names();

std::string incident_prompt(const std::vector<IncidentType>& types);
nlohmann::json incident_schema(const std::vector<std::string>& allowed_kinds);

// Never fails: every field that is missing, mistyped or out of range takes its default.
// `usage` is left empty.
IncidentSuggestion parse_incident_suggestion(const nlohmann::json& reply, const std::vector<std::string>& allowed_kinds);

// The command. `previews` are full paths (the dispatcher checked them); only the first three
// are read. Fails with one sentence: the key's, "This incident has no photo previews yet.",
// "Couldn't read a preview: <system text>", generate_content's, the no-text sentence, or
// reply_json's. Blocking; safe for concurrent use.
Result<IncidentSuggestion> suggest_incident(CredentialStore& store, const std::vector<std::string>& previews,
                                            const std::string& model, const std::vector<IncidentType>& types,
                                            const GeminiOptions& options = {});

}  // namespace mk
