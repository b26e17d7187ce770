/*
 * Runs a program in a forked process and lets a test follow it through two pipes. The constructor
 * builds the argument and environment arrays before the fork, then keeps the pipes' read ends.
 * read_line gathers standard output in buffer_, while standard error is gathered only inside wait,
 * so err() is empty until wait has run. The status that wait stores tells the destructor there is
 * nothing left to end.
 */
#include "child.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mk::test {

std::string program_path() { return std::string(MAVIKORD_BINARY_DIR) + "/src/main/mavikord"; }

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int out[2], errp[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(errp, O_CLOEXEC) != 0) return;
  std::vector<std::string> envs;
  // Inherited variables that env names are dropped here, so the loop below can add the new value
  // without a duplicate key.
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string k = kv.substr(0, kv.find('='));
    if (!env.contains(k)) envs.push_back(kv);
  }
  for (const auto& [k, v] : env)
    if (v != kUnset) envs.push_back(k + "=" + v);
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : envs) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // The copies dup2 makes don't carry O_CLOEXEC, so 1 and 2 outlive execve while the pipes' own
    // descriptors close there.
    dup2(out[1], 1);
    dup2(errp[1], 2);
    // No PATH search happens, so argv[0] must be a path; if this fails, wait reports 127.
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  // While the parent held a write end, read could never report the end of output.
  close(out[1]);
  close(errp[1]);
  out_ = out[0];
  err_ = errp[0];
  fcntl(out_, F_SETFL, O_NONBLOCK);
  fcntl(err_, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGTERM);
    if (!wait(std::chrono::seconds(5))) {
      kill(pid_, SIGKILL);
      // A thread the kernel holds on a drive that hangs (any drive mounted on this computer
      // the program looked at) keeps the process until that drive answers: it is left to it.
      (void)wait(std::chrono::seconds(10));
    }
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    // One read may bring several lines: with "a\nb\n" buffered, this call returns "a" and the next
    // "b" without polling.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    // End of output gives none before the limit; text without a final newline stays in buffer_.
    if (n == 0) return std::nullopt;
    if (n > 0) buffer_.append(buf, static_cast<size_t>(n));
  }
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Emptied on every round, or a child filling the pipe would block and never exit; err_ is
    // non-blocking, so the loop ends once nothing is left.
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err_, buf, sizeof buf)) > 0) err_text_.append(buf, static_cast<size_t>(n));
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      while ((n = ::read(err_, buf, sizeof buf)) > 0) err_text_.append(buf, static_cast<size_t>(n));
      // A death by signal 9 reads as 128 + 9 = 137. It is kept because a reaped pid can't be
      // waited for again.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string Child::err() { return err_text_; }

}  // namespace mk::test
