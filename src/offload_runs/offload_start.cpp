#include "offload_runs/offload_start.h"

#include <algorithm>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "cards/card_check.h"
#include "cards/dest_check.h"
#include "common/text.h"
#include "history/history_index.h"
#include "offload/timestamp.h"
#include "offload_runs/texts.h"
#include "platform/folders.h"
#include "platform/volumes.h"
#include "platform/sys_error.h"

namespace mk {

namespace fs = std::filesystem;

std::string new_offload_id() {
  thread_local std::mt19937 random{std::random_device{}()};
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return fmt::format("{:x}-{:08x}", secs < 0 ? 0 : secs, static_cast<std::uint32_t>(random()));
}

std::string computer_host_name() { return computer_name(); }

namespace {

// Unicode white space at either end of a label.
std::optional<std::string> trimmed_label(const std::optional<std::string>& label) {
  if (!label) return std::nullopt;
  auto is_space_at = [&](std::string_view s, bool front) -> std::size_t {
    static constexpr std::string_view kSpaces[] = {" ", "\t", "\n", "\v", "\f", "\r", "\u0085", "\u00a0", "\u1680",
                                                   "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                                   "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f",
                                                   "\u205f", "\u3000"};
    for (auto sp : kSpaces)
      if (front ? s.starts_with(sp) : s.ends_with(sp)) return sp.size();
    return 0;
  };
  std::string_view s = *label;
  while (auto n = is_space_at(s, true)) s.remove_prefix(n);
  while (auto n = is_space_at(s, false)) s.remove_suffix(n);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// Whether the card is a whole volume as the history tells one (is_whole_volume_source), from the
// check's own answer instead of another look at the mount table.
bool whole_volume_of(const std::string& source, const SourceCheck& check) {
  const bool only_separators = source.find_first_not_of("/\\") == std::string::npos;
  return is_volume_root_text(source) || (!only_separators && check.wholeVolume);
}

std::string clip_time(std::int64_t secs) { return utc_timestamp(UnixTime{std::max<std::int64_t>(secs, 0), 0}); }

}  // namespace

HistoryRow running_row(const std::string& id, const StartArgs& args, const CardIdentity& identity) {
  HistoryRow row;
  row.id = id;
  row.started = utc_now();
  row.status = HistoryStatus::running;
  row.source = args.source;
  row.volumeName = identity.volumeName;
  row.fingerprint = identity.fingerprint;
  row.volumeSerial = identity.volumeSerial;
  row.rollPath = args.rollPath;
  row.dests = args.dests;
  row.files = identity.files;
  row.bytes = identity.bytes;
  row.cardLabel = trimmed_label(args.cardLabel);
  CardEvidence evidence = args.evidence.value_or(CardEvidence{});
  if (identity.firstS) evidence.firstClip = clip_time(*identity.firstS);
  if (identity.lastS) evidence.lastClip = clip_time(*identity.lastS);
  row.evidence = std::move(evidence);
  return row;
}

Result<StartedOffload> start_offload(const Io& io, const std::string& folder, const StartArgs& args,
                                     const std::string& tool_version) {
  // The card's volume is looked up once for its name, serial, kind and the checks.
  VolumeLookupsOnce volumes_once;
  // Where the card and the drives really lie, taken once for every check of this start (by the
  // command's door, or here for a queued start): a drive named through a link or `..` that leads
  // onto the card is the card.
  const CopyPlaces places = start_places(args);
  MK_ASSIGN(checked, check_card(io, folder, args.source, places.source));
  auto& [check, listing] = checked;
  if (check.identity.fingerprint != args.fingerprint) {
    // A card whose volume went away since it was checked leaves its mount folder behind, empty
    // and no mount point any more: the card is gone, not changed.
    if (!check.wholeVolume && is_empty_card_fingerprint(check.identity.fingerprint) && checked_as_whole_volume(args.source))
      return fail(fmt::format(fmt::runtime(runs_text::kCardGone), lossy_utf8(args.source)));
    return fail(runs_text::kCardChanged);
  }
  if (check.busy) return fail(runs_text::kCardBusy);

  // From here the offload holds its card: a second start meets the claim, not a race.
  const std::string id = new_offload_id();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  if (auto refused = claim_offload(id, check.identity.fingerprint, check.path, places.source, cancel, now_ms()))
    return fail(*refused == ClaimRefusal::card_busy ? runs_text::kCardBusy : runs_text::kOffloadRunning);
  auto written = [&]() -> Result<Plan> {
    if (args.dests.empty()) return fail(runs_text::kNoDrive);
    auto checks = check_destinations(io, places.source, places.dests, listing, check.biggest);
    name_as_given(checks, args.dests);
    auto problems = destination_problem_lines(checks);
    if (!problems.empty()) {
      std::string all;
      for (const auto& p : problems) all += (all.empty() ? "" : "\n") + p;
      return fail(all);
    }

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(os_error_text(ec.value()));

    Plan plan;
    plan.id = id;
    plan.source = args.source;
    plan.dests = args.dests;
    plan.algorithm = args.algorithm;
    plan.fullVerify = args.fullVerify;
    plan.journal = (fs::path(folder) / (id + ".journal.jsonl")).string();
    plan.hostname = computer_host_name();
    plan.toolVersion = tool_version;
    plan.comment = args.comment;
    plan.tool = default_tool_name();
    plan.reportFolder = default_report_folder();

    MK_TRY(write_card_file(card_file_path(folder, id), CardFile{check.identity, listing, whole_volume_of(args.source, check)}));
    MK_TRY(write_plan_file(plan_file_path(folder, id), SavedPlan{args, plan}));
    MK_TRY(update_history(folder, running_row(id, args, check.identity)));
    return plan;
  }();
  if (!written) {
    unregister_offload(id);
    return fail(written.error());
  }
  return StartedOffload{std::move(*written), std::move(cancel)};
}

}  // namespace mk
