#pragma once
// What a module's commands use from the rest of the program, handed to its
// `register_<area>_commands(CommandTable&, Services&)` once: the shell's facilities, the
// events to the page, the program's folders and settings, and the state the running program
// shares between commands. Each running shell has its own, so two can run in one process.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/background_work.h"
#include "app/call_work.h"
#include "app/events.h"
#include "common/guarded.h"
#include "platform/credentials.h"
#include "platform/folders.h"
#include "platform/opening.h"

namespace mk {

class Io;     // offload/io: the file access of the offload runs
class Shell;  // src/shell: windows, printing; commands that need it live there
struct SenseState;  // src/sense_cmd: the on-device AI's loaded engines and its one download

// The .gpx paths the program was opened with, in arrival order; emptied by
// take_opened_files. Safe for concurrent use by multiple threads.
using OpenedFiles = Guarded<std::vector<std::string>>;

// The program's data folders. One left unset is found from the environment on every call, as
// the program always has, so a test may move HOME after its services were made.
struct Folders {
  std::optional<std::filesystem::path> app_data;
  std::optional<std::filesystem::path> support;

  std::optional<std::filesystem::path> app_data_dir() const { return app_data ? app_data : mk::app_data_dir(); }
  std::optional<std::filesystem::path> support_dir() const { return support ? support : mk::support_dir(); }
};

// The folders the user chose to work on: job folders, cards and offload destinations. What the
// page shows from them (pictures, the reports on a drive) goes through the shell's asset
// protocol, which refuses what lies outside the home folder and the usual mount folders unless
// it learns the folder here. The dispatcher hands it the folders of Viewable arguments with the
// real place it took of each as it read the command (a folder swapped for a link after that
// leads nowhere), the history those of earlier offloads by name alone. Nothing here or in the
// sink looks at the disk: a folder on a hung network mount or a dying drive must not hold up
// the command or the history read that names it (a folder offered by name is looked at when
// the page first asks below it). Safe for concurrent use by multiple threads once connected.
class ChosenFolders {
 public:
  // The folder as named, and where it really lies ("" when not taken).
  using Sink = std::function<void(const std::filesystem::path&, const std::filesystem::path&)>;
  // Done once by the program before any command runs; without it nothing is passed on (a
  // single --call, most tests).
  void connect(Sink sink) { sink_ = std::move(sink); }
  // Passes `folder` on (an empty one is not), with its real place when the caller took it.
  void add(const std::filesystem::path& folder, const std::filesystem::path& place = {}) const {
    if (sink_ && !folder.empty()) sink_(folder, place);
  }

 private:
  Sink sink_;
};

// Work a module starts with the program (the window or the bridge) beside the page loading,
// handed in when its commands are registered: `run` is called once on a thread of its own and
// returns soon after its stop token is asked to stop, since an exit asks that at any moment.
struct StartupWork {
  std::function<void(std::stop_token)> run;
};

struct Services {
  Services(EventSink& sink, OpenedFiles& opened) : events(sink), opened_files(opened) {}

  EventSink& events;
  OpenedFiles& opened_files;
  // The windows of this program; null where it runs without any (a single --call).
  Shell* shell = nullptr;
  Folders folders;
  ChosenFolders chosen_folders;
  // The maker's hosts and support address, read once at start.
  OpeningSettings opening = opening_settings();
  // Where secrets are kept; tests put an in-memory store here. Never null.
  std::shared_ptr<CredentialStore> credentials = secret_service_store();
  // Set only by tests: a private folder (0700, files 0600) standing in for the store for shoot
  // keys and crew relay secrets. The program itself never keeps a secret in a file.
  std::optional<std::filesystem::path> test_key_folder;
  // Set only by tests: the file access the offload runs use in place of the system's own (a
  // slowed or failing one). Must outlive the command table.
  const Io* offload_io = nullptr;
  // The on-device AI's shared state, made when its commands are registered.
  std::shared_ptr<SenseState> sense;
  // The work its commands leave running after their answer, as each module hands it in when
  // its commands are registered. Whoever made these services stops it (or waits for it)
  // before destroying anything it was given.
  std::vector<BackgroundWork> background;
  // The work its modules start with the program, in registration order; see StartupWork.
  std::vector<StartupWork> startup;
  // Follows what one command call leaves running, for a --call that waits for its own work;
  // handed in by the module whose commands leave work running. None where no module does.
  WatchCallWork watch_call_work;
};

}  // namespace mk
