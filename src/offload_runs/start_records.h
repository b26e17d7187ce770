#pragma once
// What the user chose for one offload (StartArgs) and the two snapshot files every started
// offload leaves in the offloads folder: "<id>.card.json" (the card as it was at the start)
// and "<id>.plan.json" (the start arguments with the engine's plan).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/folder_path.h"
#include "cards/card_check.h"
#include "cards/dest_check.h"
#include "common/algorithm.h"
#include "common/strict_json.h"
#include "history/history_row.h"
#include "history/report_branding.h"
#include "offload/plan.h"

namespace mk {

// The card and the drives of a start as values, made once as the start is read, so the start's
// walk compares them without putting the texts in the normal form again: each folder in the
// normal form, and where a command's arguments named them, the real places the command's door
// took. Never stored: the files keep StartArgs' texts. Derived from those texts, so two starts
// compare by the texts alone.
struct StartFolders {
  FolderPath source;
  std::vector<FolderPath> dests;
  // Taken by the door of a command that starts the copy now; none for a start read from a saved
  // plan or the queue file: the places that count are where the folders lie when that start
  // runs, and a reader that took them would look at drives no command named to it.
  std::optional<CopyPlaces> places;
  friend bool operator==(const StartFolders&, const StartFolders&) { return true; }
};

struct StartArgs {
  std::string source;
  std::vector<std::string> dests;
  std::string rollPath;
  std::string fingerprint;
  Algorithm algorithm = Algorithm::xxh64;
  bool fullVerify = false;
  std::optional<std::uint64_t> minCopies;
  std::optional<std::string> comment;
  std::optional<std::string> cardLabel;
  std::optional<CardEvidence> evidence;
  std::optional<ReportBranding> branding;
  StartFolders folders;  // not stored
  bool operator==(const StartArgs&) const = default;
};

struct SavedPlan {
  StartArgs args;
  Plan plan;
};

// The card's folder and each drive's put in the one normal form of a folder ("/media/x/CARD/"
// gives "/media/x/CARD"), as texts and as the values of `folders` (its places dropped). The
// readers below do it to every start they read (the page's, a queued one, a saved plan's), so
// what is compared, stored and shown from then on is that form.
void put_folders_in_normal_form(StartArgs& args);

// The folders of `args` as values: the ones its reader made while they still match its texts,
// else made from the texts now (a start put together in code).
StartFolders start_folders(const StartArgs& args);
// Where the card and the drives of `args` really lie: the places its door took, or else taken
// now, once for all of them (platform/real_place.h).
CopyPlaces start_places(const StartArgs& args);

// Keys in field order; minCopies, comment, cardLabel and evidence as null when none, while
// branding is left out entirely when none.
void to_json(nlohmann::ordered_json& j, const StartArgs& a);
void to_json(nlohmann::json& j, const StartArgs& a);
// {"wholeVolume" (when known), "identity", "listing"} and {"args", "plan"}. The plan fails with "path contains invalid
// UTF-8 characters" when one of its paths isn't UTF-8.
nlohmann::ordered_json card_file_json(const CardFile& c);
Result<nlohmann::ordered_json> saved_plan_json(const SavedPlan& s);

// Strict readers: the six first fields of StartArgs are required (refused in field order
// with "missing field `…`"), the other five none when absent or null; algorithm is one of
// the four names exactly; minCopies an exact unsigned integer. Either the object or the
// array form. SavedPlan needs both "args" and "plan".
strict::Check read_value(strict::Value v, StartArgs& out);
strict::Check read_value(strict::Value v, SavedPlan& out);
// For the command arguments: the same rules, a refusal thrown as json::type_error; the door of
// a start, so it also takes the folders' real places (folders.places).
void from_json(const nlohmann::json& j, StartArgs& out);

// Writes one record of the offloads folder in the file form (two-space indent, no final
// line break) through a temporary file moved over `path`. Fails with "Bad path",
// "Couldn't create …", "Couldn't save …" or the JSON writer's text.
Status write_record_file(const std::string& path, const nlohmann::ordered_json& record);
Status write_card_file(const std::string& path, const CardFile& card);
Status write_plan_file(const std::string& path, const SavedPlan& saved);

// The paths a start takes: the source first, then every destination in order. Fails with
// "Not a full file path: <path>" for the first that isn't full. The one place these are
// checked, for a start from the page and for one from the queue alike.
Status require_full_start_paths(const StartArgs& args);

// "<id>.card.json", "<id>.plan.json" in `folder`.
std::string card_file_path(const std::string& folder, const std::string& id);
std::string plan_file_path(const std::string& folder, const std::string& id);

// The plan file at `path`; none when it is missing, unreadable, not UTF-8 or refused by the
// reader (the message is dropped). Safe on any thread.
std::optional<SavedPlan> read_saved_plan(const std::string& path);

}  // namespace mk
