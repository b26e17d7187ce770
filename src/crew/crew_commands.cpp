/*
 * Binds each crew command name to a short lambda that turns the page's arguments into a call on
 * the crew module and the outcome into JSON or a failure. The credential store and the folders are
 * fetched from `services` at call time, so `services` must live as long as the commands can be
 * called. A failure inside MK_ASSIGN or MK_TRY ends the command with that error, while a value
 * that merely isn't there answers null. The commands that change a shoot key hold that shoot's
 * lock while they do it.
 */
#include "crew/crew_commands.h"

#include "crew/bundles.h"
#include "crew/pack_keys.h"
#include "crew/relay_days.h"
#include "crew/shoot_cards.h"
#include "crew/member_store.h"
#include "crew/shoot_folders.h"
#include "crew/shoot_members.h"
#include "crew/shoot_packs.h"
#include "crew/shoot_keys.h"
#include "crew/shoot_secrets.h"

#include <sys/random.h>

#include <nlohmann/json.hpp>

namespace mk {

namespace {

// The page keeps the relay secret as its own JSON text; only the two members the phones need
// are checked for their fixed lengths, and the text is kept exactly as given.
bool crew_key_well_formed(const std::string& secret) {
  // With exceptions switched off, text that isn't JSON comes back as a discarded value, so the
  // page gets "Bad crew key." and not a parser exception.
  auto j = nlohmann::json::parse(secret, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  auto sized = [&](const char* name, size_t n) {
    auto it = j.find(name);
    // The string check must come before get_ref, which throws on a value of another type. The size
    // is counted in bytes.
    return it != j.end() && it->is_string() && it->get_ref<const std::string&>().size() == n;
  };
  return sized("relayId", 22) && sized("K", 43);
}

// Shared by the new, status and restore commands so that they answer alike. It carries no key
// material; shoot_key_new adds the recovery code itself.
Answer key_status(const std::string& shoot_id, std::uint8_t version) {
  Answer a = Answer::object();
  a["shootId"] = shoot_id;
  a["keyVersion"] = version;
  return a;
}

}  // namespace

void register_crew_commands(CommandTable& table, Services& services) {
  // Read at each call, so a test can swap the store after registration.
  auto credentials = [&services]() -> CredentialStore& { return *services.credentials; };
  // The lambdas' `&folders` refers to the object behind this reference, not to the local name, so
  // it stays valid after this function returns.
  const Folders& folders = services.folders;

  table.bind("pack_key_save", [credentials](std::string production, std::string key) -> Status {
    return save_pack_key(credentials(), production, key);
  });
  table.bind("pack_key_load", [credentials](std::string production) -> Result<Answer> {
    MK_ASSIGN(key, load_pack_key(credentials(), production));
    // Null means that no key is stored; a store that failed has already returned its error on the
    // line above.
    return key ? Answer(*key) : Answer(nullptr);
  });

  auto places = [&services]() { return ShootSecretPlaces{*services.credentials, services.test_key_folder}; };
  table.bind("crew_relay_save", [places](std::string shoot_id, std::string secret) -> Status {
    // Checked before the store is touched, so a malformed secret can't replace one that is already
    // held.
    if (!crew_key_well_formed(secret)) return fail("Bad crew key.");
    return save_shoot_secret(places(), ShootSecret::crew_relay, shoot_id, secret);
  });
  table.bind("crew_relay_load", [places](std::string shoot_id) -> Result<Answer> {
    MK_ASSIGN(secret, load_shoot_secret(places(), ShootSecret::crew_relay, shoot_id));
    return secret ? Answer(*secret) : Answer(nullptr);
  });
  table.bind("crew_relay_forget", [places](std::string shoot_id) -> Status {
    return forget_shoot_secret(places(), ShootSecret::crew_relay, shoot_id);
  });

  table.bind("shoot_key_new", [places](std::string shoot_id) -> Result<Answer> {
    // A held key that can't be read now is still held: only nothing stored, or a value that
    // is no key, starts again at 1. Anything else answers the store's sentence and changes
    // nothing, or the files sealed under the old key would be lost without its paper code.
    auto one_at_a_time = shoot_key_lock(shoot_id);
    // Read under the lock, which is kept until the new key is stored. Without it, two calls could
    // both read version 3 and both store a different key as version 4.
    MK_ASSIGN(held, read_shoot_key(places(), shoot_id));
    ShootKey key;
    // Nothing held gives 1, a held 1 gives 2, 254 gives 255, and 255 stays 255. One more would
    // wrap the byte to 0, a version that shoot_key_restore refuses.
    key.version = !held ? 1 : held->version == 255 ? 255 : static_cast<std::uint8_t>(held->version + 1);
    // An error (-1) and a short read both differ from the key's size, so a partly filled key is
    // never stored and the held one stays.
    if (getrandom(key.bytes.data(), key.bytes.size(), 0) != static_cast<ssize_t>(key.bytes.size())) {
      return fail("Couldn't make a shoot key: the system gave no random bytes.");
    }
    // Stored before the recovery code is made, so the user is never shown a code for a key that
    // wasn't kept.
    MK_TRY(store_shoot_key(places(), shoot_id, key));
    Answer a = key_status(shoot_id, key.version);
    // The code is made from the key bytes alone. The version isn't in it, which is why
    // shoot_key_restore asks for both.
    a["recoveryCode"] = recovery_code(key.bytes);
    return a;
  });
  table.bind("shoot_key_status", [places](std::string shoot_id) -> Result<Answer> {
    // A key that doesn't load answers null here, with no error, unlike shoot_key_new, which passes
    // on the failure of read_shoot_key. Don't take null as proof that a new key would start at 1.
    auto held = load_shoot_key(places(), shoot_id);
    return held ? key_status(shoot_id, held->version) : Answer(nullptr);
  });
  table.bind("shoot_key_restore", [places](std::string shoot_id, std::string code, std::uint8_t version) -> Result<Answer> {
    auto bytes = read_recovery_code(code);
    if (!bytes) return fail("That isn't a Mavikord recovery code.");
    // The code and the version are both checked before the lock is taken, so a typing mistake
    // leaves the held key as it was.
    if (version == 0) return fail("The key version is a number from 1 up (it's shown beside the recovery code).");
    auto one_at_a_time = shoot_key_lock(shoot_id);
    // The version is stored as given and isn't compared with a held one: restoring version 2 while
    // 5 is held asks the store to keep 2.
    MK_TRY(store_shoot_key(places(), shoot_id, ShootKey{version, *bytes}));
    return key_status(shoot_id, version);
  });
  table.bind("shoot_key_forget", [places](std::string shoot_id) -> Status {
    // The same lock as shoot_key_new takes; otherwise a forget landing between its read and its
    // store would be undone by the store.
    auto one_at_a_time = shoot_key_lock(shoot_id);
    return forget_shoot_secret(places(), ShootSecret::shoot_key, shoot_id);
  });

  table.bind("shoot_pack_load", [&folders](std::string shoot_id) -> Result<Answer> {
    auto pack = shoot_pack_base64(folders.support_dir(), shoot_id);
    return pack ? Answer(*pack) : Answer(nullptr);
  });
  table.bind("shoot_pack_save", [&folders](std::string shoot_id, std::string base64) -> Status {
    return store_shoot_pack(folders.support_dir(), shoot_id, base64);
  });
  // A named shoot gives its held key (none is no error) and keeps the bundles to that shoot.
  // The page sends "" for no shoot chosen; that names none.
  auto bundle_target = [places, &folders](std::optional<std::string> shoot_id) {
    if (shoot_id && shoot_id->empty()) shoot_id.reset();
    // Filled by position: support folder, key, shoot. The key starts empty and is set below only
    // if a shoot is named and its key loads.
    BundleTarget t{folders.support_dir(), std::nullopt, shoot_id};
    if (shoot_id) {
      if (auto key = load_shoot_key(places(), *shoot_id)) t.key = key->bytes;
    }
    return t;
  };
  table.bind("shoot_bundle_add", [bundle_target](FileToRead<FullPath> path, std::optional<std::string> shoot_id) -> Result<Answer> {
    MK_ASSIGN(receipt, add_bundle(path.str(), bundle_target(shoot_id)));
    return to_ordered_json(receipt);
  });
  table.bind("shoot_inbox_scan", [bundle_target](FullPath folder, std::optional<std::string> shoot_id) -> Result<Answer> {
    // One target serves the whole scan. A damaged bundle doesn't fail the command: with three new
    // bundles of which one is damaged, the page gets three receipts, one of them with its reason
    // under `refused`.
    MK_ASSIGN(receipts, scan_inbox(folder.str(), bundle_target(shoot_id)));
    Answer list = Answer::array();
    for (const auto& r : receipts) list.push_back(to_ordered_json(r));
    return list;
  });
  table.bind("crew_relay_day", [&folders](std::string shoot_id, std::string member_id, std::string name, std::string day,
                                          std::string gpx) -> Result<Answer> {
    MK_ASSIGN(written, crew_relay_day(folders.support_dir(), shoot_id, member_id, name, day, gpx));
    return Answer(written);
  });

  table.bind("shoot_folder_create",
             [places, &folders](FullPath folder, ShootJson shoot, std::vector<std::pair<std::string, std::string>> members,
                                std::optional<std::string> pack_name,
                      std::optional<std::string> pack_base64,
                      std::vector<std::pair<std::string, std::string>> place_files) -> Result<Answer> {
               // Filled by position, so the order must follow the struct. `members` and
               // `place_files` have the same type, as do the two pack strings, so swapping either
               // pair would still compile.
               ShootFolderCreate args{folder.str(), std::move(shoot), std::move(members), std::move(pack_name),
                                      std::move(pack_base64), std::move(place_files)};
               MK_ASSIGN(made, shoot_folder_create(folders.support_dir(), places(), args));
               return Answer(std::move(made));
             });
  table.bind("shoot_folder_scan", [places, &folders](FullPath folder) -> Result<Answer> {
    MK_ASSIGN(scan, shoot_folder_scan(folders.support_dir(), places(), folder.str()));
    return to_ordered_json(scan);
  });
  table.bind("shoot_folder_write", [](FullPath folder, std::string member, std::string name, std::string text) -> Status {
    return shoot_folder_write(folder.str(), member, name, text);
  });
  table.bind("shoot_folder_cards", [places, &folders](FullPath folder) -> Result<Answer> {
    MK_ASSIGN(rows, shoot_folder_cards(folders, places(), folder.str()));
    return Answer(rows);
  });
  table.bind("shoot_members", [&folders](std::string shoot_id) -> Result<Answer> {
    // Started as an array so that a shoot without members answers [] and not null.
    Answer list = Answer::array();
    for (const auto& m : shoot_members(folders.support_dir(), shoot_id)) list.push_back(to_ordered_json(m));
    return list;
  });
  table.bind("shoot_reports", [&folders](std::string shoot_id) -> Result<Answer> {
    Answer list = Answer::array();
    for (const auto& m : shoot_reports(folders.support_dir(), shoot_id)) list.push_back(to_ordered_json(m));
    return list;
  });
  table.bind("shoot_device_block", [&folders](std::string shoot_id, std::string member_id, std::string device_id,
                                              bool blocked) -> Status {
    return shoot_device_block(folders.support_dir(), shoot_id, member_id, device_id, blocked);
  });
  table.bind("shoot_device_accept", [&folders](std::string shoot_id, std::string member_id, std::string device_id) -> Status {
    return shoot_device_accept(folders.support_dir(), shoot_id, member_id, device_id);
  });
  // Answers what the member's phones may already have been told is held here (`told` files)
  // and the shared folder's member folder (or null), whose received.json the page then
  // rewrites to name nothing held.
  table.bind("shoot_member_forget", [&folders](std::string shoot_id, std::string member_id) -> Result<Answer> {
    std::uint64_t told = 0;
    // Counted before the forget, because the number comes from the member's stored state. A member
    // without a folder counts as 0.
    if (auto dir = member_dir(folders.support_dir(), shoot_id, member_id)) told = load_member_state(*dir).received.size();
    // If this fails the command ends here, so the page gets no answer that would have it rewrite
    // received.json for a member still held.
    MK_TRY(shoot_member_forget(folders.support_dir(), shoot_id, member_id));
    Answer answer = Answer::object();
    answer["told"] = told;
    const auto crew = crew_folders(folders.support_dir(), shoot_id);
    auto it = crew.find(member_id);
    answer["folder"] = it != crew.end() ? Answer(it->second) : Answer(nullptr);
    return answer;
  });

  table.bind("read_file_base64", [](FileOrFolderToRead<FullPath> path) -> Result<Answer> {
    MK_ASSIGN(text, read_attachment_base64(path.str()));
    return Answer(std::move(text));
  });
}

}  // namespace mk
