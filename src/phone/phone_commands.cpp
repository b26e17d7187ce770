/*
 * Binds the page's phone commands to the functions that list, forget, find, probe and pair phones,
 * turning their records into JSON answers. The handlers hold references into `services` instead of
 * copies, so it must outlive the table. Credentials and the support folder are looked up when a
 * command runs, not when it is bound.
 */
#include "phone/phone_commands.h"

#include "phone/phone_find.h"
#include "phone/phone_pair.h"
#include "phone/phone_registry.h"

namespace mk {

void register_phone_commands(CommandTable& table, Services& services) {
  // Read at each call, so a test can swap the store after registration.
  auto credentials = [&services]() -> CredentialStore& { return *services.credentials; };
  const Folders& folders = services.folders;

  table.bind("phone_list", [credentials, &folders]() -> Result<Answer> {
    // Starts as an array so that no phones gives [] and not null.
    Answer rows = Answer::array();
    for (const PhoneRow& r : phone_rows(credentials(), folders.support_dir())) rows.push_back(phone_row_json(r));
    return rows;
  });
  // Forgetting has no data to return, so its Status is the whole answer.
  table.bind("phone_forget", [credentials, &folders](std::string id) -> Status {
    return phone_forget(credentials(), folders.support_dir(), id);
  });
  table.bind("phone_find", [credentials]() -> Result<Answer> {
    MK_ASSIGN(found, phone_find(credentials()));
    Answer list = Answer::array();
    for (const FoundPhone& f : found) list.push_back(found_phone_json(f));
    return list;
  });
  table.bind("phone_probe", [credentials](std::string address) -> Result<Answer> {
    MK_ASSIGN(found, phone_probe(credentials(), address));
    return found_phone_json(found);
  });
  table.bind("phone_pair", [credentials](std::string host, std::uint16_t port, std::string code) -> Result<Answer> {
    MK_ASSIGN(phone, phone_pair(credentials(), host, port, code));
    return phone_json(phone);
  });
}

}  // namespace mk
