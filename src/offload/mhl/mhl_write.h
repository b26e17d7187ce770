#pragma once
// Leaves one ASC MHL v2 generation on a destination: a new manifest in "<dest>/ascmhl" and
// the chain "ascmhl_chain.xml" with that generation added.
#include <optional>
#include <string>
#include <vector>

#include "common/algorithm.h"
#include "offload/io/io.h"
#include "offload/mhl/mhl_lock.h"
#include "offload/mhl/mhl_xml.h"

namespace mk {

// Writes the manifest of `entries` (in the order given) and adds it to the chain; answers the
// manifest's full path. The ascmhl folder is locked for the call (MhlFolderLock), so two
// offloads into one folder never take one generation number. The existing chain is read and
// understood before anything is written: a chain that can't be read or isn't an ASC MHL chain
// fails the call with nothing written, rather than being replaced by one that forgets the
// earlier generations. Errors are lower-case reasons (the Io's text where it failed).
// `carried`: generations of another chain whose manifests now lie in this ascmhl folder (a
// card's own history, copied with it); those the chain doesn't list yet are added before the
// new generation, which then takes the next number after them.
// Safe to call from several threads, also on one destination (they take turns).
Result<std::string> write_ascmhl(const Io& io, const std::string& dest, Algorithm algorithm,
                                 const std::vector<MhlEntry>& entries, const MhlCreator& creator,
                                 UnixTime now, const std::vector<ChainBlock>& carried = {});

// What settle_ascmhl_folder found in a destination's ascmhl folder.
struct AscmhlFolderState {
  // "<name> (set aside as <new name>)" for each manifest set aside.
  std::vector<std::string> setAside;
  // Why the folder still doesn't read whole (a lower-case reason), when it doesn't.
  std::optional<std::string> unreadable;
};

// Makes the destination's ascmhl folder one every reader takes in whole, as far as it can: each
// manifest there that no chain lists and that doesn't read (a generation whose writer was cut
// off before its bytes reached the drive) is moved aside under a name ending ".unreadable",
// which no reader takes for a manifest. Says what it set aside and why the folder still doesn't
// read (a chain that can't be read, a manifest that couldn't be moved). Nothing when there is no
// ascmhl folder; fails only when the folder can't be listed or locked. The manifests the chain
// lists were on the drive before the chain named them and are not read again.
Result<AscmhlFolderState> settle_ascmhl_folder(const Io& io, const std::string& dest);

// The same generation written in two steps on a drive flushed whole (Io::drive_flush), so that
// the drive's one flush covers it and the run's other records together: `stage` writes the
// manifest and the new chain beside the old one as part files, neither flushed; once the
// drive's flush has put both on it, `place_chain` gives the manifest its name and puts the new
// chain in place of the old (their names reach the drive with the next flush). The chain thus never
// lists a manifest that isn't on the drive, and is never replaced by bytes that aren't. The
// folder stays locked from `stage` until this goes. Used by one thread.
class StagedGeneration {
 public:
  // As write_ascmhl, up to the writes; fails as it does, leaving nothing new behind.
  static Result<StagedGeneration> stage(const Io& io, const std::string& dest, Algorithm algorithm,
                                        const std::vector<MhlEntry>& entries, const MhlCreator& creator,
                                        UnixTime now, const std::vector<ChainBlock>& carried = {});
  StagedGeneration(StagedGeneration&&) noexcept = default;
  StagedGeneration& operator=(StagedGeneration&&) = delete;

  // The manifest's full path.
  const std::string& manifest() const { return manifest_; }
  // Only after the drive's flush since `stage`. Fails with the Io's text, then as abandon().
  Status place_chain();
  // Leaves the chain as it was and removes the manifest and the part; nothing once placed.
  void abandon();

 private:
  StagedGeneration(const Io& io, MhlFolderLock lock, std::string manifest, std::string chain);
  const Io* io_;
  MhlFolderLock lock_;
  std::string manifest_, chain_;
  bool placed_ = false;
  bool manifestNamed_ = false;
};

}  // namespace mk
