/*
 * Has Gemini turn a photographer's description of a shoot into tagging instructions. write_prompt
 * checks the key and the brief, wraps the brief in the fixed ask, sends it as a text-only call and
 * joins, cleans and measures the answer. Unlike a call with a schema, the reply is free text, so a
 * minimum length is the one test of whether it is usable.
 */
#include "cloud_ai/write_prompt.h"

#include "cloud_ai/cloud_texts.h"
#include "cloud_ai/gemini_key.h"
#include "common/text.h"

namespace mk {

namespace {

constexpr double kTemperature = 0.3;
// Shorter than this is a refusal or a fragment, not instructions worth keeping.
constexpr std::size_t kShortestInstructions = 40;

// Ends by opening a triple-quoted block that kAfterBrief closes, which marks where the
// photographer's words start and stop. Edit the two halves together.
constexpr std::string_view kBeforeBrief =
    "You write instructions for an assistant that looks at one photograph (or a few frames from one video clip) and returns keywords and a one-sentence caption for a professional photographer's archive.\n"
    "\n"
    "A photographer describes the shoot like this:\n"
    "\"\"\"\n";
constexpr std::string_view kAfterBrief =
    "\n"
    "\"\"\"\n"
    "\n"
    "Write the instructions the assistant will receive with every image. Requirements:\n"
    "- Start with one sentence saying what the shoot is, using the client, project and place names exactly as the photographer wrote them, so they can be used in captions when relevant.\n"
    "- List the kinds of things to name as keywords for this job: the subjects, people and roles, activities and processes, equipment, settings and landscape, weather and light, and shot type (aerial, wide, close-up, portrait). Give examples that fit this shoot.\n"
    "- Say which of the photographer's terms to use (for example named estates or stages of a process) and that they should be applied only when the picture or its GPS position makes it clear.\n"
    "- Keep these rules: return 8 to 20 short keywords; describe only what is actually visible; never guess a name, species, person or place; leave a subject out rather than name it wrongly; use the GPS position only to help tell places apart; return a one-sentence factual caption.\n"
    "- Plain prose or short bullet lines, 120 to 220 words, no headings, no markdown, no preamble. Output the instructions only.";

}  // namespace

// Joined by appending, not through fmt, so braces in the brief stay plain text.
std::string write_prompt_text(std::string_view trimmed_brief) {
  std::string text;
  text.reserve(kBeforeBrief.size() + trimmed_brief.size() + kAfterBrief.size());
  text.append(kBeforeBrief).append(trimmed_brief).append(kAfterBrief);
  return text;
}

// Models often wrap an answer in a code fence. Trimming first brings the backquotes to the very
// ends, and the second trim takes the line breaks that stood inside them. Backquotes within the
// text stay.
std::string clean_instructions(std::string_view joined) {
  std::string_view t = trim_unicode_white_space(joined);
  while (t.starts_with('`')) t.remove_prefix(1);
  while (t.ends_with('`')) t.remove_suffix(1);
  return std::string(trim_unicode_white_space(t));
}

Result<std::string> write_prompt(CredentialStore& store, std::string_view brief, const std::string& model,
                                 const GeminiOptions& options) {
  auto key = gemini_key(store);
  if (!key) return fail(cloud_texts::kNoKey);
  // A view into the caller's brief; write_prompt_text copies it into the request. A brief of white
  // space alone is refused here, before any request is made.
  std::string_view trimmed = trim_unicode_white_space(brief);
  if (trimmed.empty()) return fail(cloud_texts::kNoBrief);
  GeminiCall call{.model = model, .text = write_prompt_text(trimmed), .temperature = kTemperature};
  MK_ASSIGN(answer, generate_content(*key, call, options));
  std::string joined;
  // Parts are joined with nothing between them, so a sentence split across two parts comes out
  // whole.
  for (const auto& part : answer_text(answer)) joined += part;
  std::string instructions = clean_instructions(joined);
  // Measured in bytes after the clean-up, so blanks and backquotes at the ends can't lift a
  // fragment over the limit; exactly 40 bytes passes.
  if (instructions.size() < kShortestInstructions) return fail(cloud_texts::kNoInstructions);
  return instructions;
}

}  // namespace mk
