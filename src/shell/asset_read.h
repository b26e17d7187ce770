#pragma once
// A file the page shows (a thumbnail, a clip, a report), opened and read for one request on a
// thread of its own. A picture on a drive that hangs keeps whatever opens or reads it waiting
// in the kernel for good: that wait is this thread's alone, and the thread holds none of the
// program's files meanwhile (hold_no_files), so the window's loop, the bridge's connections,
// the one-program socket and the program's exit never wait with it. The request hears of its
// file on a socket: first whether it opened (and its size and type), then the bytes it asks.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "shell/asset_scope.h"

namespace mk {

// How long a request waits for its file to open before it is answered "<drive> doesn't answer".
inline constexpr std::chrono::milliseconds kAssetOpenLimit{3000};
// How long a request being sent waits for the next block of its file.
inline constexpr std::chrono::milliseconds kAssetBlockLimit{10000};

class AssetRead {
 public:
  enum class State {
    waiting,     // the file hasn't opened yet
    opened,      // size() and mime() are known; ask() for its bytes
    refused,     // the scope refused it, or it isn't there: sentence()
    unanswered,  // its drive doesn't answer (an earlier read there still waits): sentence()
  };

  // Starts opening `path` through `scope` on a thread of its own. `scope` must outlive every
  // read whose open is under way (asset_reads_under_way). At once unanswered, starting no
  // thread, when an earlier read of a file on that drive was given up and still waits, or
  // when too many reads wait. Any thread.
  AssetRead(const AssetScope& scope, std::string path);
  // Closes the socket: the reading thread ends at its next step, or once the drive answers.
  ~AssetRead();
  AssetRead(const AssetRead&) = delete;
  AssetRead& operator=(const AssetRead&) = delete;

  // The socket the answer arrives on (-1 once released or when none could be had): readable
  // once the head has come, then carrying the bytes asked.
  int socket() const { return socket_; }
  // Takes what has arrived of the head without waiting. Calling thread only.
  State poll();
  // Waits for the head until `deadline`: waiting when it hasn't come by then.
  State wait(std::chrono::steady_clock::time_point deadline);
  State state() const { return state_; }

  std::uint64_t size() const { return size_; }
  const std::string& mime() const { return mime_; }
  const std::string& sentence() const { return sentence_; }

  // Asks for the bytes [first, first + length) of the opened file, to come on socket() in
  // order; fewer when the file is cut short meanwhile. Once, after opened.
  bool ask(std::uint64_t first, std::uint64_t length);
  // Stops waiting for the open: the drive is taken as not answering, and later reads on it are
  // answered at once until this read's open ends. Answers "<drive> doesn't answer".
  std::string give_up();
  // The socket, now the caller's to close (after ask).
  int release();

  struct Shared;  // what the reading thread shares with the request

 private:
  std::shared_ptr<Shared> shared_;
  int socket_ = -1;
  State state_ = State::waiting;
  std::string head_;  // what has arrived of the head
  std::uint64_t size_ = 0;
  std::string mime_, sentence_;
};

// Reads whose thread still uses its scope (their open hasn't ended: a drive that hangs): the
// scope must not go while there are any, so the program ends at once instead. Any thread.
std::size_t asset_reads_under_way();
// Whether none is under way within `limit`, asked now and then till then. Any thread.
bool asset_reads_end_within(std::chrono::milliseconds limit);

// "<drive> doesn't answer", the drive named from the mount table alone: its mount folder's
// name, or the path's own folder on the computer's disk. Never looks at the path.
std::string asset_drive_sentence(const std::string& path);

}  // namespace mk
