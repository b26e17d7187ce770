/*
 * Builds one Gemini request from preview images and the caller's incident kinds, then turns the
 * reply into an IncidentSuggestion. suggest_incident runs the steps in order: key, images, prompt,
 * schema, call, parsing, usage. One list of allowed kinds goes to both the schema and the parser,
 * and one table of harm signs feeds the prompt, the schema and the flag filter, so what is asked
 * for and what is accepted stay in step. The schema only steers the model; the parser checks the
 * values again.
 */
#include "conservation/incident.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "cloud_ai/gemini_key.h"
#include "common/path_checks.h"
#include "common/text.h"
#include "conservation/conservation_texts.h"
#include "platform/file_reads.h"
#include "tools/exiftool.h"

namespace mk {

namespace {

// A low sampling temperature makes the answers vary less between calls on the same photos.
constexpr double kTemperature = 0.1;
constexpr std::size_t kMostPreviews = 3;
// Inclusive: 99,999 is kept, while 100,000 leaves the count empty.
constexpr std::uint64_t kLargestCount = 99'999;

struct HarmSign {
  std::string_view name;
  std::string_view description;
};
// The name is what the model returns and what ends up in `flags`; the description appears only in
// the prompt. The size is part of the type: raise it with each added row, and lower it with each
// removed one, or the array gains a row with an empty name.
constexpr std::array<HarmSign, 7> kHarmSigns{{
    {"snare_on_animal", "a snare or wire on an animal (neck, leg, trunk, body)"},
    {"arrow_or_spear_wound", "an arrow, spear or poisoned-arrow wound"},
    {"other_wound", "another open wound, swelling or bleeding"},
    {"lame", "an animal limping, lame or dragging a leg"},
    {"emaciated", "an animal very thin or weak"},
    {"tusks_or_horns_cut", "tusks or horns cut or hacked off"},
    {"calf_alone", "a young animal on its own with no adults near"},
}};

// incident_prompt joins these pieces with nothing between them, so each one carries its own
// punctuation and spaces. This one ends in ": " because the list of kinds follows directly.
constexpr std::string_view kPromptOpening =
    "These photos were taken from a light aircraft on a conservation patrol in Kenya, and all show one subject on "
    "the ground. Say which one of these kinds of incident it shows: ";
constexpr std::string_view kPromptUnclear = ". If the photos don't show clearly, use ";
// Must stay the same word that allowed_incident_kinds appends, or the parser would reject the
// answer the prompt asks for.
constexpr std::string_view kPromptUnset = "\"unset\"";
// The 0 requested here for "can't be counted" becomes an empty count in parse_incident_suggestion.
constexpr std::string_view kPromptFields =
    ". count: how many of the main subject can be seen (carcasses, animals, people, vehicles, livestock, fires), or 0 "
    "if it can't be counted. description: one or two plain sentences of what can be seen that would help a ground "
    "team, for example whether tusks or horns are present, how many people and what they are doing, vehicles, smoke, "
    "freshly cut wood, snares, bags. Say only what can be seen; don't guess. confidence: low, medium or high. flags: "
    "also look closely at every living animal for signs of harm: ";
constexpr std::string_view kPromptClosing =
    ". List each sign you can actually see, and say where in the description (which animal, which part of the body). "
    "If none can be seen, return an empty list. Photos from the air are often too small or blurred to tell: never "
    "list a sign you can't see clearly. features: if an elephant (or a rhino) is seen clearly enough, describe what "
    "would help people recognise that individual from their own ID files: tears, notches or holes in each ear (say "
    "which ear and where), tusk shape, a broken or missing tusk, horn shape, tail, scars. Never give a name or say "
    "which known individual it is. Leave it empty if nothing can be seen clearly.";

// Anything but a string gives an empty text. The copy is made within the one expression, while the
// result of single_line is still alive; a view kept beyond it could dangle.
std::string one_trimmed_line(const nlohmann::json& value) {
  if (!value.is_string()) return {};
  return std::string(trim_unicode_white_space(single_line(value.get_ref<const std::string&>())));
}

}  // namespace

void from_json(const nlohmann::json& j, IncidentType& t) {
  // The array and size tests must come first: indexing a const JSON array past its end is
  // undefined behaviour, not an exception.
  if (!j.is_array() || j.size() != 2 || !j[0].is_string() || !j[1].is_string())
    throw nlohmann::json::type_error::create(302, "invalid type: " + j.dump() + ", expected two strings", &j);
  t.id = j[0].get<std::string>();
  t.name = j[1].get<std::string>();
}

// ordered_json writes keys in the order they are first assigned, so the order of these lines is
// the order of the output. A missing count or usage is written as null rather than left out, so a
// reader finds the same seven keys each time.
void to_json(nlohmann::ordered_json& j, const IncidentSuggestion& s) {
  j = nlohmann::ordered_json::object();
  j["kind"] = s.kind;
  j["count"] = s.count ? nlohmann::ordered_json(*s.count) : nlohmann::ordered_json(nullptr);
  j["description"] = s.description;
  j["confidence"] = s.confidence;
  j["flags"] = s.flags;
  j["features"] = s.features;
  if (s.usage) j["usage"] = *s.usage;
  else j["usage"] = nullptr;
}

std::vector<std::string> allowed_incident_kinds(const std::vector<IncidentType>& types) {
  std::vector<std::string> kinds;
  kinds.reserve(types.size() + 1);
  for (const auto& t : types) kinds.push_back(t.id);
  // Added last and unconditionally, so the list holds one choice even when `types` is empty.
  kinds.emplace_back("unset");
  return kinds;
}

const std::vector<std::string>& harm_sign_names() {
  // Built once on first use, which the language makes thread-safe for a local static; the returned
  // reference stays valid for later callers.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& s : kHarmSigns) out.emplace_back(s.name);
    return out;
  }();
  return names;
}

// The kinds {"fire", "Bush fire"} and {"snare", "Snare"} become "fire (Bush fire), snare (Snare)".
// The identifier stands first because the answer must repeat it, and the name in brackets tells
// the model what it means.
std::string incident_prompt(const std::vector<IncidentType>& types) {
  std::string kinds;
  for (const auto& t : types) {
    if (!kinds.empty()) kinds += ", ";
    kinds += fmt::format("{} ({})", t.id, t.name);
  }
  std::string signs;
  for (const auto& s : kHarmSigns) {
    if (!signs.empty()) signs += ", ";
    signs += fmt::format("{} ({})", s.name, s.description);
  }
  std::string prompt;
  prompt.append(kPromptOpening).append(kinds).append(kPromptUnclear).append(kPromptUnset);
  prompt.append(kPromptFields).append(signs).append(kPromptClosing);
  return prompt;
}

// Keep the field names and the three confidence words equal to those in parse_incident_suggestion,
// where a mismatch would silently become a default. The count is a plain integer here; its range
// is enforced only by the parser.
nlohmann::json incident_schema(const std::vector<std::string>& allowed_kinds) {
  namespace s = gemini_schema;
  return s::object({{"kind", s::string_enum(allowed_kinds)},
                    {"count", s::integer()},
                    {"description", s::string()},
                    {"confidence", s::string_enum({"low", "medium", "high"})},
                    {"features", s::string()},
                    {"flags", s::array(s::string_enum(harm_sign_names()))}},
                   {"kind", "count", "description", "confidence", "flags", "features"});
}

// Starts from the struct's defaults and overwrites a field only once its value has passed, so one
// bad field doesn't spoil the others. With "flood" not allowed, {"kind": "flood", "count": 0,
// "confidence": "high"} gives kind "unset", no count and confidence "high".
IncidentSuggestion parse_incident_suggestion(const nlohmann::json& reply, const std::vector<std::string>& allowed_kinds) {
  IncidentSuggestion s;
  if (const auto& kind = json_member(reply, "kind"); kind.is_string()) {
    const auto& text = kind.get_ref<const std::string&>();
    if (std::ranges::find(allowed_kinds, text) != allowed_kinds.end()) s.kind = text;
  }
  // Written without sign or fraction: the reader keeps those apart as unsigned integers.
  if (const auto& count = json_member(reply, "count"); count.is_number_unsigned()) {
    // Read at 64 bits and narrowed only after the range test: cast first, 4,294,967,297 would wrap
    // to 1 and pass.
    auto n = count.get<std::uint64_t>();
    if (n >= 1 && n <= kLargestCount) s.count = static_cast<std::uint32_t>(n);
  }
  s.description = one_trimmed_line(json_member(reply, "description"));
  if (const auto& c = json_member(reply, "confidence"); c.is_string()) {
    const auto& text = c.get_ref<const std::string&>();
    if (text == "low" || text == "medium" || text == "high") s.confidence = text;
  }
  if (const auto& flags = json_member(reply, "flags"); flags.is_array()) {
    // Unknown names and repeats are dropped and the first occurrence keeps its place: ["lame",
    // "tired", "lame"] gives ["lame"].
    for (const auto& f : flags) {
      if (!f.is_string()) continue;
      const auto& name = f.get_ref<const std::string&>();
      if (std::ranges::find(harm_sign_names(), name) == harm_sign_names().end()) continue;
      if (std::ranges::find(s.flags, name) != s.flags.end()) continue;
      s.flags.push_back(name);
    }
  }
  s.features = one_trimmed_line(json_member(reply, "features"));
  return s;
}

Result<IncidentSuggestion> suggest_incident(CredentialStore& store, const std::vector<std::string>& previews,
                                            const std::string& model, const std::vector<IncidentType>& types,
                                            const GeminiOptions& options) {
  // The key and the empty list are checked before any file is read, so these failures cost no disk
  // or network work.
  auto key = gemini_key(store);
  if (!key) return fail(conservation_texts::kNoGeminiKey);
  if (previews.empty()) return fail(conservation_texts::kNoPreviews);
  GeminiCall call{.model = model, .temperature = kTemperature};
  // With five previews, the last two are never opened and can't cause a failure; an unreadable one
  // among the first three fails the whole call.
  for (std::size_t i = 0; i < previews.size() && i < kMostPreviews; ++i) {
    auto bytes = read_regular_file(previews[i], std::numeric_limits<std::uint64_t>::max());
    if (!bytes) return fail(fmt::format(fmt::runtime(conservation_texts::kPreviewUnreadable), bytes.error().words()));
    // Each preview is declared as JPEG without a look at its extension or bytes, so callers must
    // pass JPEG files.
    call.media.push_back({"image/jpeg", std::move(*bytes)});
  }
  // Kept in a variable because the reply must be checked against the same list the schema was
  // built from.
  const auto kinds = allowed_incident_kinds(types);
  call.text = incident_prompt(types);
  call.schema = incident_schema(kinds);
  MK_ASSIGN(answer, generate_content(*key, call, options));
  auto text = reply_text(answer);
  if (!text) return fail(conservation_texts::kNoIncidentText);
  MK_ASSIGN(reply, reply_json(*text));
  IncidentSuggestion s = parse_incident_suggestion(reply, kinds);
  s.usage = gemini_usage(answer);
  return s;
}

}  // namespace mk
