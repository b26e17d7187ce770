#pragma once
// One sync run with a paired phone: the push, the pull, the intake of its shoot files, the
// receipt and the card log it is sent, and the time of the sync.
#include <functional>
#include <string>
#include <vector>

#include "app/services.h"
#include "base/result.h"
#include "crew/shoot_secrets.h"
#include "phone/phone_records.h"
#include "platform/credentials.h"

namespace mk {

// Looks for companion phones on the network for that many seconds (find_phones by default).
using PhoneBrowse = std::function<Result<std::vector<FoundPhone>>(float seconds)>;

struct SyncPlaces {
  CredentialStore& store;
  ShootSecretPlaces secrets;
  Folders folders;
  PhoneBrowse browse;             // empty: find_phones
  std::string relay_default_url;  // empty: the crew relay setting
};

// Runs the sync with the paired phone `id`. Answers the summary, or the one sentence of a
// failure of the whole run. Changes only this phone's host and port (a new port on the same
// host), token (emptied when the phone refuses it) and synced time in phones.json, each
// through update_phones, so a pairing or forget made meanwhile stays. Before any token is sent
// to an address, the app there must name this phone's id and prove it is this phone
// (prove_paired_phone); the shoot's secrets and the received list go only to the device it
// proved. A phone announced on another host is
// never followed: only the address typed from its Link screen moves it. Blocks the calling
// thread; its requests one after another.
Result<PhoneSyncResult> run_phone_sync(const SyncPlaces& places, const std::string& id);

}  // namespace mk
