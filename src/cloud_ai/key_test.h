#pragma once
// The key test behind "Test key": is the saved key accepted, and does the chosen model exist
// for it. Asks for one entry of the model list, then for the model; never generates anything.
#include <string>
#include <string_view>

#include "base/result.h"
#include "cloud_ai/gemini.h"
#include "platform/credentials.h"

namespace mk {

// "The key works and <model> is available." or one sentence: "No key is saved.", the model
// name's refusal, the client's and send_with_retry's ("Google"), "Google rejected the key
// (<status> <reason>). <message>", "The key works, but the model "<model>" wasn't found.
// Check the model name.". The model request is made only after the key request answered 2xx.
// Blocking; safe for concurrent use.
Result<std::string> test_api_key(CredentialStore& store, std::string_view model, const GeminiOptions& options = {});

}  // namespace mk
