#include "crew/crew_commands.h"

#include "crew/pack_keys.h"
#include "crew/shoot_packs.h"

namespace mk {

void register_crew_commands(CommandTable& table, Services& services) {
  // Read at each call, so a test can swap the store after registration.
  auto credentials = [&services]() -> CredentialStore& { return *services.credentials; };
  const Folders& folders = services.folders;

  table.bind("pack_key_save", [credentials](std::string production, std::string key) -> Status {
    return save_pack_key(credentials(), production, key);
  });
  table.bind("pack_key_load", [credentials](std::string production) -> Result<Answer> {
    MK_ASSIGN(key, load_pack_key(credentials(), production));
    return key ? Answer(*key) : Answer(nullptr);
  });

  table.bind("shoot_pack_load", [&folders](std::string shoot_id) -> Result<Answer> {
    auto pack = shoot_pack_base64(folders.support_dir(), shoot_id);
    return pack ? Answer(*pack) : Answer(nullptr);
  });
  table.bind("shoot_pack_save", [&folders](std::string shoot_id, std::string base64) -> Status {
    return store_shoot_pack(folders.support_dir(), shoot_id, base64);
  });
  table.bind("read_file_base64", [](FullPath path) -> Result<Answer> {
    MK_ASSIGN(text, read_attachment_base64(path.str()));
    return Answer(std::move(text));
  });
}

}  // namespace mk
