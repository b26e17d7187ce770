#pragma once
// Copying a paired phone's shared files into its folder on this computer: new and changed files
// only, sealed shoot files kept sealed, each stored whole or not at all, and what the phone no
// longer lists removed (never its places).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "common/http_client.h"
#include "phone/phone_records.h"

namespace mk {

// One pull from the phone at `base_url` into `phone_dir`. Answers the counts, the days now in
// the folder and a problem per file left out; or a failure of kind tokenRefused when the
// phone refuses the token for its list (401 or 403), unreachable when the list gets no answer
// (the phone may have moved: "Couldn't reach <who>: …"), other for the rest ("Couldn't fetch …", "Couldn't write …", …). The
// sentences name the phone `who`. ".synced.json" is saved at every stop and at the end, so
// files stored before a failure are not fetched again. The token goes only into the
// Authorization header of requests to a local-network address. Blocks the calling thread;
// requests one at a time, while a thread of its own starts the files already stored on their
// way to the device.
Result<PhoneSyncResult> pull_phone_files(const HttpClient& client, const std::string& base_url, const std::string& token,
                                         const std::filesystem::path& phone_dir, std::string_view who = "the phone");

}  // namespace mk
