#include "conservation/conservation_commands.h"

#include "conservation/earthranger.h"
#include "conservation/export_file.h"
#include "conservation/gundi.h"
#include "conservation/incident.h"
#include "conservation/platform_client.h"
#include "conservation/platform_credentials.h"
#include "conservation/verified_copy.h"
#include "platform/opening.h"

namespace mk {

namespace {
// An event as the caller composed it: any JSON value, sent on unchanged. (A bare JSON
// parameter would convert to every argument type the dispatcher tries for its path rule.)
struct EventBody {
  nlohmann::json value;
};
void from_json(const nlohmann::json& j, EventBody& body) { body.value = j; }
}  // namespace

void register_conservation_commands(CommandTable& table, Services& services) {
  // Read at each call, so a test can swap the store after registration.
  auto store = [&services]() -> CredentialStore& { return *services.credentials; };

  table.bind("er_token_save", [store](std::string site, std::string token) -> Status {
    return save_earthranger_token(store(), site, token);
  });
  table.bind("er_token_status", [store](std::string site) -> Result<bool> {
    return earthranger_token_status(store(), site);
  });
  table.bind("er_token_delete", [store](std::string site) -> Status {
    return delete_earthranger_token(store(), site);
  });
  table.bind("gundi_key_save", [store](std::string key) -> Status { return save_gundi_key(store(), key); });
  table.bind("gundi_key_status", [store]() -> Result<bool> { return gundi_key_status(store()); });
  table.bind("gundi_key_delete", [store]() -> Status { return delete_gundi_key(store()); });

  table.bind("er_event_types", [store](std::string site) -> Result<Answer> {
    return er_event_types({store(), conservation_limits()}, site);
  });
  table.bind("er_post_event", [store](std::string site, EventBody body) -> Result<Answer> {
    return er_post_event({store(), conservation_limits()}, site, body.value);
  });
  // A relative path would send whatever file of that name the working folder holds.
  table.bind("er_upload_file", [store](std::string site, std::string event_id, FileToRead<FullPath> path) -> Status {
    return er_upload_file({store(), conservation_limits()}, site, event_id, path.str());
  });
  table.bind("gundi_post_event", [store](EventBody body) -> Result<std::string> {
    return gundi_post_event({store(), conservation_limits()}, body.value);
  });
  table.bind("gundi_upload", [store](std::string object_id, FileToRead<FullPath> path) -> Status {
    return gundi_upload({store(), conservation_limits()}, object_id, path.str());
  });

  // Every preview must be full, though only the first three are read: a relative one would
  // send whatever the working folder holds under that name.
  table.bind("cons_suggest_incident",
             [store](FullPaths previews, std::string model, std::vector<IncidentType> types) -> Result<Answer> {
               MK_ASSIGN(suggestion, suggest_incident(store(), previews.paths, model, types));
               return Answer(suggestion);
             });

  // The path is checked by the writer itself: its refusal is a sentence of its own.
  table.bind("cons_write_export", [](std::string path, std::string contents) -> Status {
    return write_export_file(path, contents);
  });
  // The file manager is handed a file URI, which a relative path can't become.
  table.bind("cons_reveal", [](FullPath path) -> Status { return reveal_in_file_manager(path.str()); });
  // Each row says what became of its item, a relative path included: one bad item must not
  // keep the others from being copied.
  table.bind("copy_verified", [](std::vector<CopyItem> items) -> Result<Answer> {
    return answer_list(copy_verified(items));
  });
}

}  // namespace mk
