// The page's cloud AI commands: the Gemini key settings and the key test.
#include "app/commands.h"
#include "cloud_ai/gemini_key.h"
#include "cloud_ai/key_test.h"

namespace mk {

void register_cloud_ai_commands(CommandTable& t, Services& services) {
  // The store is looked up on every call: tests put an in-memory one in its place.
  t.bind("api_key_status", [&services]() -> Result<Answer> { return Answer(api_key_status(*services.credentials)); });
  t.bind("save_api_key", [&services](std::string key, std::string label) -> Status {
    return store_api_key(*services.credentials, key, label);
  });
  t.bind("delete_api_key", [&services]() -> Status { return delete_api_key(*services.credentials); });
  t.bind("test_api_key", [&services](std::string model) -> Result<Answer> {
    MK_ASSIGN(sentence, test_api_key(*services.credentials, model));
    return Answer(sentence);
  });
}

}  // namespace mk
