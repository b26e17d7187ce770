// Discovery against a real multicast DNS responder (python3-zeroconf) inside a network
// namespace this test makes, so no packet reaches a real network. Each case re-runs this
// program inside `unshare -rn`; without namespaces it skips, saying so.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "phone/phone_client.h"
#include "phone/phone_find.h"
#include "platform/route_probe.h"

namespace mk {
namespace {

// Runs phone discovery against responders started as child processes, with each case in a network
// namespace of its own. IN_OWN_NETWORK calls enter_namespace, which starts this same program again
// under unshare, filtered to the current test; the outer copy then returns and the inner copy goes
// on to the body. MK_OUTER_NETNS tells the two copies apart and carries the outer namespace's
// inode number, so the inner one can check that it really moved. A body must therefore open with
// the macro, before it builds an Announcer or calls find_phones.
std::string net_ns() {
  struct stat st {};
  // An empty result counts as "not moved": if both copies fail here, the two empty strings compare
  // equal and enter_namespace stops the case.
  if (::stat("/proc/self/ns/net", &st) != 0) return {};
  return std::to_string(st.st_ino);
}

// Gives the child's exit code, 127 when the program couldn't be started, or 128 when a signal
// ended it. Taking argv by value gives the writable strings that execvp's `char*` array needs.
int run(std::vector<std::string> argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

enum class Where { done_outside, no_namespaces, inside };

// In the parent: runs the current test again inside a new network namespace (done_outside);
// inside it: sets loopback up for multicast (inside).
Where enter_namespace(bool multicast) {
  const char* outer = std::getenv("MK_OUTER_NETNS");
  if (!outer) {
    // A trial run of `true` tells a machine that can't make namespaces, which is a skip, from a
    // case that fails inside one.
    if (run({"unshare", "-rn", "true"}) != 0) return Where::no_namespaces;
    ::setenv("MK_OUTER_NETNS", net_ns().c_str(), 1);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Names exactly one test, such as
    // `--gtest_filter=PhoneDiscovery.ADifferentNetworkGivesTheHint`, so the inner copy doesn't run
    // the whole suite.
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    char self[4096] = {};
    // readlink writes no terminating zero, so the string passed on below is built from the length
    // `n`.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
      ADD_FAILURE() << "couldn't find this program";
      return Where::done_outside;
    }
    // The inner copy's failed assertions show up here only as a nonzero exit code, which the check
    // below turns into a failure of the outer test.
    int rc = run({"unshare", "-rn", std::string(self, static_cast<std::size_t>(n)), filter});
    ::unsetenv("MK_OUTER_NETNS");
    EXPECT_EQ(rc, 0) << "the case failed inside its network namespace";
    return Where::done_outside;
  }
  EXPECT_NE(net_ns(), outer) << "not in a namespace of our own: refusing to browse";
  // EXPECT_NE records the failure but doesn't stop, so this return is what keeps the body from
  // browsing on the outer network.
  if (net_ns() == outer) return Where::done_outside;
  if (!multicast) return Where::inside;
  EXPECT_EQ(run({"ip", "link", "set", "lo", "up", "multicast", "on"}), 0);
  EXPECT_EQ(run({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}), 0);
  return Where::inside;
}

// Runs the rest of the case inside a network namespace of its own, or skips saying why.
#define IN_OWN_NETWORK(multicast)                                                                    \
  do {                                                                                               \
    Where where_ = enter_namespace(multicast);                                                       \
    if (where_ == Where::no_namespaces) GTEST_SKIP() << "no network namespaces here (unshare -rn failed)"; \
    if (where_ == Where::done_outside) return;                                                       \
  } while (0)

// A zeroconf announcer for the length of a test.
class Announcer {
 public:
  // Starts the script with `services` as its arguments and blocks until it writes its first line
  // or closes its output. A script that ends early makes fgets return null, which leaves ready()
  // false, so cases assert ready() before they browse.
  explicit Announcer(const std::vector<std::string>& services, const char* script = MK_ANNOUNCE_SCRIPT) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      std::vector<std::string> argv{"/usr/bin/python3", script};
      argv.insert(argv.end(), services.begin(), services.end());
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Held open for the object's lifetime; closing it in the destructor gives the child end of
    // input.
    stdin_ = in[1];
    FILE* f = ::fdopen(out[0], "r");
    char line[64] = {};
    ready_ = f && std::fgets(line, sizeof line, f) && std::string(line).starts_with("ready");
    if (f) std::fclose(f);
  }
  ~Announcer() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      // Waits up to 50 times 100 ms, about 5 seconds, for the child to end by itself before
      // killing it. Either way the child is reaped.
      for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        ::usleep(100000);
      }
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }

 private:
  // Stays -1 when the pipes can't be made, and the destructor then has no child to wait for.
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool ready_ = false;
};

TEST(PhoneDiscovery, NoPhoneGivesAnEmptyListAfterTheWholeBrowse) {
  IN_OWN_NETWORK(true);
  auto start = std::chrono::steady_clock::now();
  auto found = find_phones(3.0f);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->empty());
  // The lower bound shows that an empty network doesn't end the browse early, the upper one that
  // it overruns by less than half a second.
  EXPECT_GE(took, std::chrono::milliseconds(3000));
  EXPECT_LT(took, std::chrono::milliseconds(3500));
}

TEST(PhoneDiscovery, FindsAnnouncedPhonesOnBothPortPaths) {
  IN_OWN_NETWORK(true);
  // Four strings make one phone: label, id, port and comma-separated addresses. NoId and BadId
  // must not be found; BadId's id ends in `g`, which isn't a hex digit.
  Announcer phones({"Anna Phone", "0123456789ABCDEF", "8777", "127.0.0.1,169.254.3.4,192.168.1.5",  //
                    "bob", "1111111111111111", "9000", "127.0.0.1",                                  //
                    "NoId", "-", "9001", "127.0.0.1",                                                //
                    "BadId", "0123456789abcdeg", "9002", "127.0.0.1"});
  ASSERT_TRUE(phones.ready());
  for (bool shared : {true, false}) {
    DnsSdOptions options;
    options.shared_port = shared;
    auto found = find_phones(3.0f, options);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 2u) << (shared ? "port 5353" : "one-shot port");
    const FoundPhone& anna = (*found)[0];
    EXPECT_EQ(anna.device, "Anna Phone");
    EXPECT_EQ(anna.id, "0123456789ABCDEF");
    // Chosen over the loopback and link-local addresses announced before it. Bob has nothing but
    // loopback, so there it is used.
    EXPECT_EQ(anna.host, "192.168.1.5");
    EXPECT_EQ(anna.port, 8777);
    EXPECT_EQ(anna.name, "Anna");
    EXPECT_EQ(anna.platform, "android");
    EXPECT_EQ((*found)[1].device, "bob");
    EXPECT_EQ((*found)[1].host, "127.0.0.1");
  }
}

TEST(PhoneDiscovery, CraftedAnswersNeitherBreakTheBrowseNorResolveGoodbyes) {
  IN_OWN_NETWORK(true);
  Announcer responder({}, MK_CRAFTED_SCRIPT);
  ASSERT_TRUE(responder.ready());
  auto start = std::chrono::steady_clock::now();
  auto found = find_phones(3.0f);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].device, "Real");
  EXPECT_EQ((*found)[0].name, "Crafted");
}

TEST(PhoneDiscovery, NoInterfaceForMulticastIsOneSentence) {
  IN_OWN_NETWORK(false);  // loopback down, nothing else: no socket can join
  auto found = find_phones(0.5f);
  // Having no usable interface must come back as an error, not as an empty list that would read as
  // "no phones".
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().starts_with("Couldn't look for phones on the network: ")) << found.error();
}

TEST(PhoneDiscovery, ADifferentNetworkGivesTheHint) {
  IN_OWN_NETWORK(true);
  // A dummy interface where the kernel has them, else the address on loopback.
  std::string dev = run({"ip", "link", "add", "d0", "type", "dummy"}) == 0 ? "d0" : "lo";
  ASSERT_EQ(run({"ip", "addr", "add", "192.168.5.2/24", "dev", dev}), 0);
  ASSERT_EQ(run({"ip", "link", "set", dev, "up"}), 0);
  ASSERT_EQ(run({"ip", "route", "add", "default", "dev", dev, "src", "192.168.5.2"}), 0);
  EXPECT_EQ(local_ipv4_toward("192.168.1.20"), "192.168.5.2");
  auto hint = network_mismatch_hint("192.168.1.20");
  ASSERT_TRUE(hint);
  EXPECT_TRUE(hint->starts_with(". This computer is on 192.168.5.2 and the phone on 192.168.1.20: different networks."));
  EXPECT_FALSE(network_mismatch_hint("192.168.5.77"));
}

}  // namespace
}  // namespace mk
