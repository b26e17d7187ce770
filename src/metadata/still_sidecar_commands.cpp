// The page's commands that write and prepare the sidecars beside raw stills.
#include "app/commands.h"
#include "metadata/still_sidecars.h"

namespace mk {

void register_still_sidecar_commands(CommandTable& t, Services&) {
  t.bind("write_still_sidecars", [](FullPaths paths) -> Result<Answer> {
    MK_ASSIGN(run, write_still_sidecars(paths.paths));
    return Answer(run);
  });
  t.bind("ensure_still_sidecars", [](FullPaths paths) -> Result<Answer> {
    MK_ASSIGN(ready, ensure_still_sidecars(paths.paths));
    return Answer(ready);
  });
}

}  // namespace mk
