// The page's command that writes the sidecars beside raw stills.
#include "app/commands.h"
#include "metadata/still_sidecars.h"

namespace mk {

void register_still_sidecar_commands(CommandTable& t, Services&) {
  t.bind("write_still_sidecars", [](FullPaths paths) -> Result<Answer> {
    MK_ASSIGN(run, write_still_sidecars(paths.paths));
    return Answer(run);
  });
}

}  // namespace mk
