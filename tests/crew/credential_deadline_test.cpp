// A Secret Service that never answers: the session bus address leads to a socket that takes the
// connection and says nothing, as a hung daemon would. Every store call must come back with the
// sentence within its time limit instead of hanging the command.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/credentials.h"
#include "support/temp_dir.h"

namespace {

class SilentBus {
 public:
  explicit SilentBus(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 8) == 0;
  }
  ~SilentBus() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

TEST(CredentialDeadline, HungSecretServiceGivesTheSentenceInTime) {
  mk::test::TempDir dir;
  std::string socket = (dir.path() / "bus").string();
  SilentBus bus(socket);
  ASSERT_TRUE(bus.ok()) << "couldn't listen on " << socket;
  // Each test runs in a process of its own, so this is the first bus this process looks for.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);

  auto store = mk::secret_service_store(std::chrono::milliseconds(400));
  const std::string expected =
      "Couldn't access platform secure storage: the Secret Service didn't answer within 1 second";
  for (int op = 0; op < 3; ++op) {
    auto started = std::chrono::steady_clock::now();
    std::string error;
    if (op == 0) {
      auto r = store->read("Mavikord", "shoot-key-s1");
      ASSERT_FALSE(r);
      error = r.error();
    } else if (op == 1) {
      auto r = store->write("Mavikord", "shoot-key-s1", "1:AAAA");
      ASSERT_FALSE(r);
      error = r.error();
    } else {
      auto r = store->remove("Mavikord", "shoot-key-s1");
      ASSERT_FALSE(r);
      error = r.error();
    }
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(error, expected) << "operation " << op;
    EXPECT_LT(took, std::chrono::seconds(3)) << "operation " << op;
  }
}

}  // namespace
