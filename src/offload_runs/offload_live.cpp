#include "offload_runs/offload_live.h"

#include <algorithm>

#include <fmt/format.h>

#include "cards/card_check.h"
#include "cards/dest_check.h"
#include "cards/texts.h"
#include "common/text.h"
#include "history/history_index.h"
#include "offload/engine/run_offload.h"
#include "offload_runs/card_place.h"
#include "offload_runs/live_registry.h"
#include "offload_runs/start_records.h"
#include "offload_runs/texts.h"
#include "platform/volumes.h"

namespace mk {

using nlohmann::ordered_json;

ordered_json list_live_offloads(const std::string& folder) {
  // The Offload screen asks at every open: the history, read afresh each time, is read only
  // when some offload is live.
  const auto live = live_entries();
  const HistoryRows rows = live.empty() ? HistoryRows() : load_history(folder);
  ordered_json running = ordered_json::array();
  for (const auto& [id, entry] : live) {
    ordered_json item = ordered_json::object();
    item["id"] = id;
    auto row = std::find_if(rows.begin(), rows.end(), [&](const HistoryRow& r) { return r.id == id; });
    if (row != rows.end()) {
      ordered_json r;
      to_json(r, *row);
      item["row"] = std::move(r);
    } else {
      item["row"] = nullptr;
    }
    if (entry.progress) {
      ordered_json p;
      to_json(p, *entry.progress);
      item["progress"] = std::move(p);
    } else {
      item["progress"] = nullptr;
    }
    item["startedMs"] = entry.startedMs;
    running.push_back(std::move(item));
  }
  ordered_json finished = ordered_json::array();
  for (const OffloadDone& d : finished_offloads()) {
    ordered_json j;
    to_json(j, d);
    finished.push_back(std::move(j));
  }
  ordered_json out = ordered_json::object();
  out["running"] = std::move(running);
  out["finished"] = std::move(finished);
  return out;
}

Result<StartedOffload> reopen_offload(const Io& io, const std::string& folder, const std::string& id) {
  auto saved = read_saved_plan(plan_file_path(folder, id));
  if (!saved || saved->plan.id != id) return fail(runs_text::kPlanNotFound);
  Plan& plan = saved->plan;
  if (is_offload_running(id)) return fail(runs_text::kOffloadRunning);
  const std::optional<CardFile> card = read_card_file(io, folder, id);
  // Each drive's and the card's volume looked up once for finding the card and the checks.
  VolumeLookupsOnce volumes_once;
  // The card is read wherever it is mounted now; the plan file keeps where the offload began.
  MK_ASSIGN(now, find_card_now(io, card, plan.source, mounted_volumes()));
  plan.source = std::move(now);

  std::uint64_t biggest = 0;
  if (card)
    for (const Entry& e : card->listing) biggest = std::max(biggest, e.size);
  const auto rows = load_history(folder);
  auto found = std::find_if(rows.begin(), rows.end(), [&](const HistoryRow& r) { return r.id == id; });
  // A resume copies only what is missing, so the whole card's size says nothing about room:
  // the run asks each drive for what its copy still needs.
  std::string problems;
  // Where the card and drives really lie, taken once for the checks and the claim.
  const CopyPlaces places = copy_places(plan.source, plan.dests);
  auto checks = check_destinations(io, places.source, places.dests, std::nullopt, biggest);
  name_as_given(checks, plan.dests);
  // A drive gone since the offload began may have left its mount folder behind, empty, on the
  // computer's own disk: that folder is no drive to resume onto.
  const std::vector<bool> gone = drives_gone_since_start(io, plan);
  for (std::size_t d = 0; d < checks.size() && d < gone.size(); ++d)
    if (gone[d]) checks[d].problems.insert(checks[d].problems.begin(), cards_text::kDriveMissing);
  for (const DestinationCheck& c : checks)
    for (const std::string& p : c.problems) problems += (problems.empty() ? "" : "\n") + c.path + ": " + p;
  if (!problems.empty()) return fail(problems);
  if (found == rows.end()) return fail(runs_text::kNotInHistory);

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  if (auto refused = claim_offload(id, found->fingerprint, lossy_utf8(plan.source), places.source, cancel, now_ms()))
    return fail(*refused == ClaimRefusal::card_busy ? runs_text::kCardBusy : runs_text::kOffloadRunning);
  // Changed in the stored row under the history lock, so a flag set since the read above stays.
  // The row follows the card to where it is mounted now, so ejecting it ejects the card.
  auto running = [source = lossy_utf8(plan.source)](HistoryRow& r) {
    r.status = HistoryStatus::running;
    r.source = source;
    r.finished.reset();
    r.error.reset();
  };
  if (auto stored = change_history_row(folder, id, running, runs_text::kNotInHistory); !stored) {
    unregister_offload(id);
    return fail(stored.error());
  }
  return StartedOffload{plan, std::move(cancel)};
}

}  // namespace mk
