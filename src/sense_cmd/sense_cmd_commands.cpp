// The page's on-device AI commands.
#include "app/commands.h"
#include "sense_cmd/shots.h"

namespace mk {

void register_sense_cmd_commands(CommandTable& t, Services& services) {
  t.bind("sense_shots", [&services](FullPathRecords<ShotJob> clips, std::vector<std::string> words) -> Result<Answer> {
    return sense_shots(services.folders, clips.items, words);
  });
}

}  // namespace mk
