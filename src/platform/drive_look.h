#pragma once
// Disk work on one drive, off the caller's thread and within a time limit. A drive that has
// stopped answering (a dying USB drive, a network share whose server went away, a FUSE program
// that hangs) keeps whatever looks at it waiting in the kernel for as long as it pleases, and
// no signal ends that wait once the request has reached the drive. So the look runs on a thread
// of its own that holds nothing of the program's while it may hang: a file table of its own
// without the program's files (the data folder's lock, the one-program socket, open journals),
// no lock, and only what it was handed, owned jointly, when it is done. A program that ends, or
// is killed, beside such a thread lets go of everything others wait on.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mk {

// Looks under way at once, hung ones included: each hung look keeps a thread.
inline constexpr std::size_t kMostDriveLooks = 64;

class DriveLook {
 public:
  // Starts `work` for the drive mounted at `drive` on a thread of its own. None when an earlier
  // look at that drive hasn't ended yet (it hangs: a second one would only hang beside it), when
  // kMostDriveLooks are under way, or when no thread can be had. `work` must own or share all
  // it uses: it may run on long after the caller has given up. Any thread.
  static std::shared_ptr<DriveLook> start(const std::string& drive, std::function<void()> work);

  // Waits until `deadline` at most; true once the work has ended (what it wrote is then the
  // caller's to read). Any thread.
  bool wait_until(std::chrono::steady_clock::time_point deadline);

  struct State;
  explicit DriveLook(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// Whether the drive mounted at `drive` answers a look at its root (a stat, its free space and
// a listing) by `deadline`, asked by a process of its own that holds nothing but its answer
// and its drive's marker: a process whose thread hangs in the kernel can't end, and a test
// runner or a service manager waiting on it waits as long, so a drive that may hang is asked
// this way before any thread of the program looks at it. The marker (a lock file in the
// user's private runtime folder) is held while the ask waits. False at once while an earlier
// ask of that drive still waits, this program's or, found by its marker, another's: a hung
// drive keeps one ask however many programs name it. An ask of another program just begun is
// waited for until `deadline` at most. Any thread.
bool drive_answers(const std::string& drive, std::chrono::steady_clock::time_point deadline);

// Gives the calling thread a file table of its own with none of the program's files in it: a
// process whose last thread hangs in the kernel keeps every file of the table that thread
// holds, and the data folder's lock and the one-program socket with them. For a thread that
// may hang on a drive; it can open files of its own after. Calling thread only.
void hold_no_files();
// The same, keeping the one descriptor `kept` (a socket the thread answers on): the table it
// is left with holds that and nothing else of the program's. Calling thread only.
void hold_no_files_but(int kept);
// Whether the calling thread called hold_no_files(): such a thread may start no program (the
// descriptors it would hand the one thread that starts them are numbers of its own table, not
// of the program's). Calling thread only.
bool holds_no_files();

}  // namespace mk
