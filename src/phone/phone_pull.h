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

// How a pull failed, for the caller to act on whatever the words.
enum class PullFailKind {
  unreachable,    // the list got no answer: the phone may have moved
  token_refused,  // the phone refused the token for its list (401 or 403)
  other,
};
// The failure is its sentence, so it goes wherever a Result's sentence goes.
struct PullFailure : std::string {
  PullFailKind kind = PullFailKind::other;
  PullFailure(PullFailKind k, std::string sentence) : std::string(std::move(sentence)), kind(k) {}
  // Any other failure: the pull's later steps fail with their sentence alone.
  PullFailure(std::string sentence) : std::string(std::move(sentence)) {}
};

// One pull from the phone at `base_url` into `phone_dir`. Answers the counts, the days now in
// the folder and a problem per file left out; or a failure of kind token_refused when the
// phone refuses the token for its list, unreachable when the list gets no answer ("Couldn't
// reach <who>: …"), other for the rest ("Couldn't fetch …", "Couldn't write …", …). The
// sentences name the phone `who`. ".synced.json" is saved at every stop and at the end, so
// files stored before a failure are not fetched again. The token goes only into the
// Authorization header of requests to a local-network address. Blocks the calling thread;
// requests one at a time, while a thread of its own starts the files already stored on their
// way to the device.
std::expected<PhoneSyncResult, PullFailure> pull_phone_files(const HttpClient& client, const std::string& base_url,
                                                             const std::string& token,
                                                             const std::filesystem::path& phone_dir,
                                                             std::string_view who = "the phone");

}  // namespace mk
