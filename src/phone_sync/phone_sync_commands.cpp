/*
 * Binds the page's commands for the phone sync, the field folder and the client places to
 * functions that do the work. Each handler gathers the store and folders it needs from the shared
 * services when called, then turns the result into JSON for the page.
 */
#include "phone_sync/phone_sync_commands.h"

#include "phone_sync/field_folder.h"
#include "phone_sync/field_places.h"
#include "phone_sync/phone_sync.h"

namespace mk {

// The handlers keep references into `services`, so it must outlive them.
void register_phone_sync_commands(CommandTable& table, Services& services) {
  // Read at each call, so a test can swap the store after registration.
  auto credentials = [&services]() -> CredentialStore& { return *services.credentials; };
  // Handlers capturing this by reference refer to `services.folders` itself, so they stay valid
  // after this function returns.
  const Folders& folders = services.folders;

  table.bind("phone_sync", [&services, credentials](std::string id) -> Result<Answer> {
    // The run keeps a reference to `places`; this local lasts because the call blocks until the
    // sync ends.
    SyncPlaces places{credentials(), ShootSecretPlaces{credentials(), services.test_key_folder}, services.folders, {}, {}};
    MK_ASSIGN(result, run_phone_sync(places, id));
    return phone_sync_json(result);
  });
  table.bind("field_folder", []() -> Result<Answer> {
    auto choice = read_field_folder_choice();
    // Without a choice the page gets null, not a failure.
    return choice ? Answer(choice->string()) : Answer(nullptr);
  });
  // The path is checked here, after trimming: blank text clears the choice.
  table.bind("set_field_folder", [](std::optional<std::string> path) -> Status { return save_field_folder_choice(path); });
  table.bind("field_info", [credentials, &folders]() -> Result<Answer> {
    auto info = field_info(credentials(), folders.support_dir());
    return info ? Answer(field_info_json(*info)) : Answer(nullptr);
  });
  table.bind("write_field_places",
             [credentials, &folders](std::string client, std::string geojson) -> Result<Answer> {
               MK_ASSIGN(result, write_field_places(credentials(), folders.support_dir(), client, geojson));
               return places_push_json(result);
             });
}

}  // namespace mk
