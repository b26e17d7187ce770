/*
 * Builds a history row and an outcome that describe the same offload, tied together by equal id,
 * start and finish times. Callers may replace the row's source or the list of destination paths,
 * and the outcome then sizes each file's states to that list.
 */
#pragma once
// A small finished offload shared by the report tests: two copies, awkward file names.
#include "history/history_row.h"
#include "offload/outcome.h"

namespace mk::test {

inline HistoryRow report_row(const std::string& source = "E:\\") {
  HistoryRow r;
  r.id = "65e0c3a1-0a1b2c3d";
  r.started = "2024-02-29T12:30:45Z";
  r.finished = "2024-02-29T13:00:00Z";
  r.status = HistoryStatus::done;
  r.source = source;
  r.volumeName = "A001 <card>";
  r.fingerprint = "fp&1";
  r.volumeSerial = "serial:1A2B3C4D";
  r.rollPath = "Day1/A001/";
  r.files = 3;
  // Equals the sum of the three file sizes in report_outcome: 1000000000 + 400000000 + 100000000.
  r.bytes = 1500000000;
  r.safe = true;
  r.speedSummary = {"Card read 80.0 MB/s"};
  return r;
}

inline Outcome report_outcome(const std::vector<std::string>& dests = {"/mnt/a/Day1/A001", "/mnt/b/Day1/A001"}) {
  Outcome o;
  o.id = "65e0c3a1-0a1b2c3d";
  o.source = "/media/card";
  o.algorithm = Algorithm::xxh128;
  o.fullVerify = true;
  o.started = "2024-02-29T12:30:45Z";
  o.finished = "2024-02-29T13:00:00Z";
  for (size_t i = 0; i < dests.size(); ++i) {
    DestResult d;
    d.path = dests[i];
    // Just the first destination gets a device and an mhl path, so both filled and empty optionals
    // occur.
    d.volume.device = i == 0 ? std::optional<std::string>("/dev/sdb") : std::nullopt;
    d.volume.fsType = "exfat";
    d.volume.physical = i == 0;
    d.mhl = i == 0 ? std::optional<std::string>("ascmhl/0001_A001.mhl") : std::nullopt;
    d.verifiedFiles = 3;
    o.dests.push_back(d);
  }
  // Gives one state per destination, in the order of dests: the first is the caller's, the rest
  // are verified with hash "ab".
  auto states = [&](DestState first) {
    std::vector<DestState> s;
    for (size_t i = 0; i < dests.size(); ++i) s.push_back(i == 0 ? first : DestState::verified("ab", false));
    return s;
  };
  o.files = {
      FileResult{"Clip/<script>x</script>.mov", 1000000000, "00ff", true, states(DestState::verified("00ff", false))},
      FileResult{"Clip/a,b \"q\".mov", 400000000, std::nullopt, false, states(DestState::verified("11", true))},
      FileResult{"=cmd|' /C calc'!A0.mov", 100000000, "22", true, states(DestState::failed("read error, then gone"))},
  };
  return o;
}

}  // namespace mk::test
