#pragma once
// How the program ends, the same for the window, the bridge and a --call: what is still
// running is given its grace, and whatever outlasts it is left to an end that holds nothing a
// later start waits on.
#include <string>
#include <vector>

namespace mk {

class WorkerPool;
struct Services;
class RunningStartupWork;

// The helpers the commands started (ffmpeg, ffprobe, exiftool, the develop helper) end with
// the program, rather than running on as orphans (an ffmpeg on a hung drive ran on for good).
void end_helpers();

// Starts the program again in place of this process, as the update flow asks: the file it
// was installed as, which after an update holds the new version.
void start_again(const std::vector<std::string>& argv);

// Ends the process at once with `code` (or starts it again when `restart`), after letting go
// of the data folder's lock and socket and ending the helpers. Any thread.
[[noreturn]] void end_now(bool restart, const std::vector<std::string>& argv, int code);

// Command bodies get kExitGrace to finish; past it the copies are stopped between blocks and
// the process ends at once (end_now).
void finish_command_bodies(WorkerPool& pool, const Services& services, bool restart,
                           const std::vector<std::string>& argv, int code);

// The work the modules started with the program is asked to stop; past kExitGrace, end_now.
void finish_startup_work(RunningStartupWork& startup, bool restart, const std::vector<std::string>& argv, int code);

// The line said when an offload outlasts its stop's grace and is left to the process's end.
void say_work_left_behind();

// The work the commands left running stops at its next safe point; past kStopGrace, the
// line above and end_now.
void finish_background_work(const Services& services, bool restart, const std::vector<std::string>& argv, int code);

}  // namespace mk
