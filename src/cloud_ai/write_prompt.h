#pragma once
// Tagging instructions written by Gemini from the photographer's description of a shoot; the
// page then sends them with every picture it tags.
#include <string>
#include <string_view>

#include "base/result.h"
#include "cloud_ai/gemini.h"
#include "platform/credentials.h"

namespace mk {

// The request's whole text: the fixed ask around the brief, which is used as given.
std::string write_prompt_text(std::string_view trimmed_brief);

// What is left of an answer's joined parts once the ends are trimmed, stripped of backquotes
// and trimmed again.
std::string clean_instructions(std::string_view joined);

// The command. Fails with the key sentence (before the brief is looked at), "Describe the
// shoot first.", generate_content's sentences, or "Gemini didn't return usable
// instructions. Try again, or write them by hand." for fewer than 40 bytes. Blocking; safe
// for concurrent use.
Result<std::string> write_prompt(CredentialStore& store, std::string_view brief, const std::string& model,
                                 const GeminiOptions& options = {});

}  // namespace mk
