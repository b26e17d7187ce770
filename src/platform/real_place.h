#pragma once
// Where a folder the user names really lies: the place the system reaches through the path's
// links and `..` parts. The one rule for "the same folder" (base/folder_path.h) compares names;
// a destination spelled "<drive>/../card/DCIM" or reached through a link to the card is the
// card itself all the same, and a copy written there would be "verified" onto what it copies.
// Checks that ask "is this folder inside that one, or the same" compare these places.
#include <chrono>
#include <cstdint>
#include <vector>

#include "base/folder_path.h"
#include "base/result.h"

namespace mk {

// How long a drive may take to answer the look at the folders on the way before the path is
// compared as named; a hung mount must not hold the command that names it for good.
inline constexpr std::chrono::milliseconds kRealPlaceLimit{5000};

// The real place of `normal` (a path in the normal form): `..` and links resolved as the system
// resolves them. Parts that aren't there yet (a folder the copy will make) are kept as named
// below the nearest part that is; a `..` after them goes back to that part, as the folders made
// there will. Looks at the folders on the way and the links' targets only, never at another
// drive. A relative or empty path is answered as it is; a look the system refuses leaves the
// rest of the path as named. Each look is made on the look of the drive it waits on
// (DriveLook), so a hung drive holds one thread of the program however often a path on it is
// named, and no thread that holds the program's files.
// Fails with "<drive> doesn't answer: <path> couldn't be looked at in time; try again once it
// answers." when a drive on the way hasn't answered within kRealPlaceLimit, and at once while
// a look of it that a caller gave up on hasn't ended: such a path's place is unknown, and no
// check may take it for a place outside another. Safe for concurrent use by multiple threads.
Result<FolderPath> real_place_known(const FolderPath& normal);
// The same for several paths, each on its own and all at once: a slow one costs only itself.
std::vector<Result<FolderPath>> real_places_each(const std::vector<FolderPath>& normal);

// real_place_known, a path whose place is unknown answered as named: for what only names a
// place (a record, a label), never for a check of where one folder lies to another.
FolderPath real_place(const FolderPath& normal);
// The same for several paths.
std::vector<FolderPath> real_places(const std::vector<FolderPath>& normal);

// How many paths were looked at on the disk in this process (tests count the walks of one
// command with it).
std::uint64_t real_place_lookups();

}  // namespace mk
