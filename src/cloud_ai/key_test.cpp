/*
 * Tests the saved key with two GET requests, the first about the key alone and the second about
 * the model, so that a refusal can be pinned on one or the other. The public function loads the
 * key and trims and checks the model name before anything is sent, then blanks the key out of
 * whatever error comes back.
 */
#include "cloud_ai/key_test.h"

#include <fmt/format.h>

#include "cloud_ai/gemini_key.h"
#include "common/http_client.h"
#include "common/http_status.h"
#include "common/text.h"

namespace mk {

namespace {

constexpr std::string_view kService = "Google";

// `model` is joined to the URL path unescaped, so it must already have passed check_model_name.
Result<std::string> run_key_test(std::string_view key, const std::string& model, const GeminiOptions& options) {
  MK_ASSIGN(client, shared_http_client(options.client));
  auto keyed_get = [&](std::string path) {
    HttpRequest request = HttpRequest::get(gemini_base() + path);
    request.secret_header("x-goog-api-key", std::string(key));
    return request;
  };

  MK_ASSIGN(listing, send_with_retry(client, keyed_get("/v1beta/models?pageSize=1"), kService, options.retry));
  if (listing.status() < 200 || listing.status() > 299) {
    // A body that can't be read becomes an empty text, so the user still gets the status.
    std::string body = read_response_body(listing).value_or("");
    return fail(fmt::format("Google rejected the key ({}). {}", http_status_text(listing.status()), api_error_message(body)));
  }
  // The key is good; the answers' bodies are of no use to the user, so neither is read.
  MK_ASSIGN(found, send_with_retry(client, keyed_get("/v1beta/models/" + model), kService, options.retry));
  if (found.status() < 200 || found.status() > 299)
    return fail(fmt::format("The key works, but the model \"{}\" wasn't found. Check the model name.", model));
  return fmt::format("The key works and {} is available.", model);
}

}  // namespace

Result<std::string> test_api_key(CredentialStore& store, std::string_view model, const GeminiOptions& options) {
  auto key = gemini_key(store);
  if (!key) return fail("No key is saved.");
  std::string trimmed(trim_unicode_white_space(model));
  MK_TRY(check_model_name(trimmed));
  auto answer = run_key_test(*key, trimmed, options);
  if (!answer) return fail(blank_secrets(std::move(answer).error(), {*key}));
  return answer;
}

}  // namespace mk
