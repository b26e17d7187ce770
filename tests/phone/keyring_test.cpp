// Phone tokens in a real Secret Service (a private gnome-keyring on a bus of the test's own):
// a paired phone is still paired when the program starts again, its token is in no file, and
// the store lists the phone accounts so a save can drop stale ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_phone.h"
#include "phone/phone_pair.h"
#include "phone/phone_registry.h"
#include "platform/credentials.h"
#include "support/private_keyring.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

std::pair<int, std::string> run(const std::string& command) {
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(PhoneTokensInTheKeyring, PairedAcrossARestartAndInNoFile) {
  test::TempHome home;
  test::TempDir bus_dir;
  test::PrivateKeyring keyring(bus_dir.path());
  if (!keyring.ready()) GTEST_SKIP() << "No real keyring for this test: " << keyring.why_not();
  auto store = secret_service_store();
  ASSERT_TRUE(store->write("Mavikord", "phone-token-FEDCBA9876543210", "stale-token-0123456789"));
  ASSERT_TRUE(store->write("Mavikord", "other-secret", "x"));
  auto listed = store->accounts("Mavikord", "phone-token-");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, std::vector<std::string>{"phone-token-FEDCBA9876543210"});

  test::FakePhone phone;
  const std::string token = "kr-token-5f1e2d3c4b5a";
  phone.info({.body = test::FakePhone::info_body()});
  phone.pair({.body = R"({"token":")" + token + R"("})"});
  auto paired = phone_pair(*store, "127.0.0.1", static_cast<std::uint16_t>(phone.port()), "123456");
  ASSERT_TRUE(paired) << paired.error();
  EXPECT_FALSE(*store->read("Mavikord", "phone-token-FEDCBA9876543210")) << "the stale token stayed";
  EXPECT_TRUE(*store->read("Mavikord", "other-secret"));

  auto listed_rows = run(test::shell_quoted(MAVIKORD_PROGRAM) + " --call phone_list '{}'");
  ASSERT_EQ(listed_rows.first, 0) << listed_rows.second;
  auto rows = nlohmann::json::parse(listed_rows.second);
  ASSERT_EQ(rows.size(), 1u) << listed_rows.second;
  EXPECT_EQ(rows[0]["paired"], true);
  EXPECT_EQ(listed_rows.second.find(token), std::string::npos);
  EXPECT_TRUE(test::files_holding(home.path(), token).empty());
}

}  // namespace
}  // namespace mk
