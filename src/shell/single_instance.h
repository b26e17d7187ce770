#pragma once
// One running program per data folder: the first start holds a lock file in its data folder
// and listens on a Unix socket in a folder only the user can enter; a later start on the same
// data folder hands its arguments there and ends. The window and the browser bridge share the
// one lock, so neither opens a second program over the other's files.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace mk {

// Where the instance socket is: $XDG_RUNTIME_DIR/com.querbalt.mavikord, else "instance" in the
// local app data folder ($XDG_CACHE_HOME/com.querbalt.mavikord), which no other user can make
// first. Made 0700; fails with a sentence when the folder is a link, another user's or open
// to others. (Where a socket's path there would be too long for its address, the running
// program makes a folder of its own in /tmp with a name no one can take first; the data
// folder's lock names the socket, wherever it is.)
Result<std::filesystem::path> instance_folder();

class SingleInstance {
 public:
  // Called on a thread of the listener's own (one per later start, so several may run at
  // once) with a later start's full argument list and folder, before that start is answered:
  // it ends on the answer, so whatever it handed over must be taken (not merely queued for a
  // loop that may be closing) by the time this returns.
  using OnStart = std::function<void(std::vector<std::string> argv, std::string cwd)>;
  // The connection of a command a later `--call` handed over, which speaks the protocol of a
  // handed call: its caller waits for the answer, then hears each line the command's work
  // says, until that work's end. Dropped before the answer, the caller hears the program
  // closed; before the end, that it closed before the work ended. Any thread, one operation
  // at a time, in this order: answer, say (any number), ended.
  class HandedCall {
   public:
    virtual ~HandedCall() = default;
    // The command's answer, as answer_object gives it ({"ok": …} or {"error": …, "kind": …}).
    virtual void answer(const nlohmann::ordered_json& answer) = 0;
    // One line the command's work tells (the call's standard error).
    virtual void say(const std::string& line) = 0;
    // The work ended (`failed` when some of it didn't end as asked): the last word; the
    // caller is no longer watched.
    virtual void ended(bool failed) = 0;
    // From now until `ended`, `stop` runs once, on a thread of its own, when the caller asks
    // its command to stop (its Ctrl+C) or goes away. Call at most once.
    virtual void watch_caller(std::function<void()> stop) = 0;
  };
  using Reply = std::shared_ptr<HandedCall>;
  // A command a later `--call` handed over: called on a thread of the listener's own; answers
  // through `reply` whenever it is done (the listener goes on meanwhile). A caller whose stop
  // came with its request is answered without this: nothing of its command runs.
  using OnCall = std::function<void(std::string command, nlohmann::json args, Reply reply)>;
  // What a `--call` hears after its handed command's answer: each line its work says, and
  // a way to ask the running program to stop that work (any thread, until the call ends).
  struct Follow {
    std::function<void(const std::string& line)> said;
    std::function<void(std::function<void()> ask_stop)> can_stop;
  };

  struct Acquired {
    // Set when this process is now the running program; null when the request was handed to
    // the one that runs (this process should end).
    std::unique_ptr<SingleInstance> running;
    // After a hand-over: the address the running browser bridge serves at; none for the window.
    std::optional<std::string> serving;
    // After a hand-over the running program turned down: its sentence.
    std::optional<std::string> refused;
    // After a handed command: the running program's answer, or the sentence it failed with.
    std::optional<Result<nlohmann::ordered_json>> called;
    // After a handed command: whether some of the work it left running failed; none when the
    // running program closed before it said that work had ended.
    std::optional<bool> work_failed;
  };

  ~SingleInstance();

  // Becomes the running program of `data_folder` (made when missing), or hands `argv` and
  // `cwd` to the one that runs. A lock left by a program that was killed is free again: the
  // system releases it with the process. Waits up to half a minute for a running program
  // that is still starting, and while one is closing for as long as its exit may take. Fails
  // with a sentence when neither works (a folder that isn't the user's own, a running program
  // that doesn't answer). Call once per process.
  static Result<Acquired> acquire(const std::filesystem::path& data_folder, const std::vector<std::string>& argv,
                                  const std::string& cwd);
  // The same for a `--call`: becomes the running program, or hands `command` with `args` to
  // the one that runs and answers what it said (`called`, or `refused`), then what the work
  // the command left running said (through `follow`) until it ended (`work_failed`). `answered`
  // gets the answer as soon as it comes. Fails with "Mavikord closed before it answered." when
  // the running program ended first.
  static Result<Acquired> acquire_for_call(const std::filesystem::path& data_folder, const std::string& command,
                                           const nlohmann::json& args, Follow follow = {},
                                           std::function<void(const Result<nlohmann::ordered_json>&)> answered = {});

  // Starts answering later starts and calls; both callbacks run on a thread of the listener's
  // own. `serving` is the bridge's address, told to a later start; empty for the window.
  void serve(OnStart on_start, std::string serving = {}, OnCall on_call = {});
  // For a program with no page (a `--call`): a later start is turned down with `refusal`;
  // commands are taken as serve takes them.
  void refuse_starts(std::string refusal, OnCall on_call);

  // The program is closing: it answers no later start or command from now on, but keeps the
  // lock until it is destroyed, so nothing starts over files its last work still writes. A
  // later start meanwhile waits for the lock instead of handing over. Returns once the
  // listener has handed over every request it took. Call from the thread that owns this.
  void stop_answering();

  // The program must end now, with threads it can't wait for (a look at a drive that hangs
  // in the kernel): lets go at once of all a later start or call waits on. The socket's name
  // goes and the socket closes, the callers of handed commands hear the program closed, and
  // the lock is released, so the next start on the data folder goes ahead at once whatever
  // is left of this process. Nothing may be written to the data folder after it. Safe to
  // call from any thread, any number of times, with or without a running program.
  static void let_go_now();

 private:
  SingleInstance() = default;
  // Takes the lock file `lock` (already locked) and listens at `sock` (empty: in a folder it
  // makes in /tmp); null with `error` set when it can't.
  static std::unique_ptr<SingleInstance> become_running(int lock, const std::filesystem::path& sock, std::string& error);
  void start_listening();
  void loop(std::stop_token stop);
  // Reads one connection's request within its deadline and answers it; on a thread of its own.
  void answer(int fd);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  bool published_ = false;  // let_go_now may close the two above
  int wake_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::string serving_;
  std::string refusal_;
  OnStart on_start_;
  OnCall on_call_;
  std::jthread thread_;
  // The connections whose request is still read or answered: stop_answering waits for them.
  struct Readers;
  std::shared_ptr<Readers> readers_;
  // A folder of the program's own in /tmp, made for a socket whose usual path is too long;
  // removed with this object.
  std::filesystem::path made_folder_;
};

}  // namespace mk
