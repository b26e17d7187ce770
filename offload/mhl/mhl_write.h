#pragma once
// Leaves one ASC MHL v2 generation on a destination: a new manifest in "<dest>/ascmhl" and
// the chain "ascmhl_chain.xml" with that generation added.
#include <string>
#include <vector>

#include "common/algorithm.h"
#include "offload/io/io.h"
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

}  // namespace mk
