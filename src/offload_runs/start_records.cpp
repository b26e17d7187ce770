/*
 * Turns start arguments, card files and saved plans into JSON, and reads start arguments and saved
 * plans back. StartArgs holds its folders twice, as texts and as the FolderPath values made from
 * them, and the texts decide: the values are used only while they still match. Reading normalizes
 * both together, and from_json also records the copy places at that moment. Later callers get the
 * folders and places through start_folders and start_places, which work them out afresh after a
 * change to the texts.
 */
#include "offload_runs/start_records.h"

#include <filesystem>

#include "base/folder_path.h"
#include "common/path_checks.h"
#include "common/text.h"
#include "history/history_index.h"
#include "history/record_file.h"

namespace mk {

namespace fs = std::filesystem;
using namespace strict;

void to_json(nlohmann::ordered_json& j, const StartArgs& a) {
  using J = nlohmann::ordered_json;
  // An unset text is written as null, so its key is still there; branding below differs and leaves
  // its key out when unset.
  auto opt = [](const std::optional<std::string>& v) { return v ? J(*v) : J(nullptr); };
  j = J::object();
  j["source"] = a.source;
  j["dests"] = a.dests;
  j["rollPath"] = a.rollPath;
  j["fingerprint"] = a.fingerprint;
  j["algorithm"] = std::string(algorithm_text(a.algorithm));
  j["fullVerify"] = a.fullVerify;
  j["minCopies"] = a.minCopies ? J(*a.minCopies) : J(nullptr);
  j["comment"] = opt(a.comment);
  j["cardLabel"] = opt(a.cardLabel);
  if (a.evidence) {
    J e;
    to_json(e, *a.evidence);
    j["evidence"] = std::move(e);
  } else {
    j["evidence"] = nullptr;
  }
  if (a.branding) {
    J b;
    to_json(b, *a.branding);
    j["branding"] = std::move(b);
  }
}

void to_json(nlohmann::json& j, const StartArgs& a) {
  nlohmann::ordered_json o;
  to_json(o, a);
  // Going through the ordered form's text keeps one list of fields for both JSON types. The key
  // order is lost here, since plain nlohmann::json sorts its keys.
  j = nlohmann::json::parse(o.dump());
}

nlohmann::ordered_json card_file_json(const CardFile& c) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // First, so that the report writer, which needs only this, stops reading there.
  if (c.wholeVolume) j["wholeVolume"] = *c.wholeVolume;
  nlohmann::ordered_json identity;
  to_json(identity, c.identity);
  j["identity"] = std::move(identity);
  // Made as an array up front, so a card without entries is written as [] and not as null.
  nlohmann::ordered_json listing = nlohmann::ordered_json::array();
  for (const Entry& e : c.listing) {
    nlohmann::ordered_json one;
    to_json(one, e);
    listing.push_back(std::move(one));
  }
  j["listing"] = std::move(listing);
  return j;
}

Result<nlohmann::ordered_json> saved_plan_json(const SavedPlan& s) {
  // Done before anything is built, as this is the step here that can fail.
  MK_ASSIGN(plan, plan_to_json(s.plan));
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  nlohmann::ordered_json args;
  to_json(args, s.args);
  j["args"] = std::move(args);
  j["plan"] = std::move(plan);
  return j;
}

// Rebuilds the folder values from the texts and writes each normal form back over its text, so
// that folders_match holds afterwards. Places recorded earlier are dropped with the old values.
void put_folders_in_normal_form(StartArgs& args) {
  StartFolders& f = args.folders;
  f = StartFolders{};
  f.source = FolderPath(args.source);
  args.source = f.source.str();
  f.dests.reserve(args.dests.size());
  for (std::string& d : args.dests) {
    f.dests.emplace_back(d);
    d = f.dests.back().str();
  }
}

namespace {

// Whether the values a reader made still name the texts of `args`: a start changed in code since
// it was read is taken as its texts say.
bool folders_match(const StartArgs& args) {
  const StartFolders& f = args.folders;
  // Compares by position, so the same destinations in another order don't match. Arguments filled
  // in by code without folder values normally fail here too and are worked out from their texts.
  if (f.source.str() != args.source || f.dests.size() != args.dests.size()) return false;
  for (std::size_t i = 0; i < f.dests.size(); ++i)
    if (f.dests[i].str() != args.dests[i]) return false;
  return true;
}

}  // namespace

StartFolders start_folders(const StartArgs& args) {
  // The recorded places are left out even on a match; start_places is the way to those.
  if (folders_match(args)) return StartFolders{args.folders.source, args.folders.dests, std::nullopt};
  StartFolders f;
  f.source = FolderPath(args.source);
  for (const std::string& d : args.dests) f.dests.emplace_back(d);
  return f;
}

CopyPlaces start_places(const StartArgs& args) {
  // Places recorded by from_json are reused only while the folders are unchanged; otherwise they
  // are worked out now, from the current texts.
  if (args.folders.places && folders_match(args)) return *args.folders.places;
  const StartFolders f = start_folders(args);
  return copy_places(f.source, f.dests);
}

Check read_value(Value v, StartArgs& out) {
  out = StartArgs{};
  Check read = read_record(v, "StartArgs",
                           {required("source", out.source), required("dests", out.dests), required("rollPath", out.rollPath),
                            required("fingerprint", out.fingerprint), required("algorithm", out.algorithm),
                            required("fullVerify", out.fullVerify), optional("minCopies", out.minCopies),
                            optional("comment", out.comment), optional("cardLabel", out.cardLabel),
                            optional("evidence", out.evidence), optional("branding", out.branding)});
  // Only a complete read is normalized; after a failed one, `out` may be partly filled and its
  // folder values are not set.
  if (read) put_folders_in_normal_form(out);
  return read;
}

Check read_value(Value v, SavedPlan& out) {
  out = SavedPlan{};
  return read_record(v, "SavedPlan", {required("args", out.args), required("plan", out.plan)});
}

void from_json(const nlohmann::json& j, StartArgs& out) {
  from_json_or_throw(j, out);
  // Only this path records places. Arguments read through read_value alone have none, so
  // start_places works them out when asked.
  out.folders.places = copy_places(out.folders.source, out.folders.dests);
}

Status write_record_file(const std::string& path, const nlohmann::ordered_json& record) {
  return save_json_file(path, record);
}

Status write_card_file(const std::string& path, const CardFile& card) { return write_record_file(path, card_file_json(card)); }

Status write_plan_file(const std::string& path, const SavedPlan& saved) {
  MK_ASSIGN(j, saved_plan_json(saved));
  return write_record_file(path, j);
}

Status require_full_start_paths(const StartArgs& args) {
  MK_TRY(require_full_path(args.source));
  MK_TRY(require_full_paths(args.dests));
  // A folder whose place the door couldn't take is never copied to as if it lay elsewhere.
  if (args.folders.places && folders_match(args) && args.folders.places->unknown) return fail(*args.folders.places->unknown);
  return ok();
}

std::string card_file_path(const std::string& folder, const std::string& id) {
  // For the id "a1" in "/x" this gives "/x/a1.card.json"; the plan file differs only in its
  // ending, so both records of an offload sit side by side.
  return (fs::path(folder) / (id + ".card.json")).string();
}

std::string plan_file_path(const std::string& folder, const std::string& id) {
  return (fs::path(folder) / (id + ".plan.json")).string();
}

std::optional<SavedPlan> read_saved_plan(const std::string& path) {
  auto bytes = read_whole_file(path);
  // A failed read, a read that brings no content, bytes that aren't UTF-8 and text that is no
  // SavedPlan all give nullopt, so the caller can't tell them apart.
  if (!bytes || !*bytes || !is_valid_utf8(**bytes)) return std::nullopt;
  auto saved = strict::from_text<SavedPlan>(**bytes);
  if (!saved) return std::nullopt;
  return std::move(*saved);
}

}  // namespace mk
