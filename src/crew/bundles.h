#pragma once
// Bundles: a crew member's whole folder as one zip file (".mksync") sent through a messenger or
// by mail, added one at a time or found in an inbox folder. Each is unpacked into a fresh
// private temporary folder and taken in like any member folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "crew/member_intake.h"

namespace mk {

inline constexpr const char* kInboxMarker = ".mavikord-taken.json";

struct BundleTarget {
  std::optional<std::filesystem::path> support;  // where the field-shoots store lives
  std::optional<ShootKeyBytes> key;
  std::optional<std::string> shoot;  // the shoot the caller means, when it names one
};

// Unpacks `bundle` and takes it in; the intake's receipt or one sentence. Leaves no temporary
// folder behind, whatever happens.
Result<MemberReceipt> add_bundle(const std::filesystem::path& bundle, const BundleTarget& target);

// Takes every "*.mksync" of `inbox` not taken before at its present size, in name order, and
// records what it took in the folder's marker. A bundle that fails gives a receipt naming it
// and is tried again next time. Fails only when the folder can't be listed.
Result<std::vector<MemberReceipt>> scan_inbox(const std::filesystem::path& inbox, const BundleTarget& target);

}  // namespace mk
