// The site and token table on a real Secret Service (a private gnome-keyring), through the
// program itself, read back with secret-tool as any other client of the keyring would see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "platform/credentials.h"
#include "platform/process.h"
#include "support/private_keyring.h"
#include "support/temp_dir.h"

using nlohmann::json;

// Converts to true only when the program exited with 0. `text` is filled either way, so a failed
// assertion can print what the program said.
struct Called {
  bool ok = false;
  json answer;       // when ok
  std::string text;  // everything the program printed
  std::string error() const { return text; }
  const json& value() const { return answer; }
  explicit operator bool() const { return ok; }
};
using namespace std::chrono_literals;

namespace {

// One command answered by the program, as a script would call it.
Called call(const std::string& command, const json& args = json::object()) {
  // Every call is a new process, so whatever a later call finds must have come from the keyring
  // and not from memory. The arguments travel as one JSON string.
  auto r = mk::run_process({MAVIKORD_PROGRAM, "--call", command, args.dump()}, {.time_limit = std::chrono::seconds(90)});
  Called c;
  if (!r) {
    c.text = r.error();
    return c;
  }
  c.ok = r->exit_code == 0;
  c.text = r->out + r->err;
  // Only standard output is parsed, so messages on the error stream can't spoil the answer. With
  // exceptions off, unreadable output gives a discarded value instead of ending the test.
  if (c.ok) c.answer = json::parse(r->out, nullptr, false);
  return c;
}

// Must equal the service name the program saves under, or every lookup here finds nothing.
constexpr const char* kService = "Mavikord for Conservation";

// What secret-tool finds for the account, or "<none>".
std::string lookup(const std::string& account) {
  auto r = mk::run_process({"secret-tool", "lookup", "service", kService, "account", account}, {.time_limit = 30s});
  // An absent entry and a failed secret-tool look the same to the caller.
  if (!r || r->exit_code != 0) return "<none>";
  // Returned untouched, so a space or newline saved along with a token would show up in the
  // comparison.
  return r->out;
}

// Every account of the service that secret-tool lists.
std::vector<std::string> accounts() {
  // Without --all, secret-tool reports only one match.
  auto r = mk::run_process({"secret-tool", "search", "--all", "service", kService}, {.time_limit = 30s});
  std::vector<std::string> found;
  if (!r) return found;
  // Both streams are searched, so it doesn't matter which one the attributes are printed on.
  const std::string text = r->out + r->err;
  for (std::size_t at = text.find("attribute.account = "); at != std::string::npos;
       at = text.find("attribute.account = ", at + 1)) {
    // 20 is the length of "attribute.account = ". If no newline follows, substr stops at the end
    // of the text.
    auto start = at + 20;
    found.push_back(text.substr(start, text.find('\n', start) - start));
  }
  // Sorted so that the result can be compared with a fixed list. Repeats are kept, so a second
  // entry for one account would be noticed.
  std::sort(found.begin(), found.end());
  return found;
}

TEST(ConservationKeyring, SitesShareEntriesAndRefusalsChangeNothing) {
  mk::test::TempHome home;
  mk::test::TempDir bus_dir;
  // Declared after its directory and therefore destroyed before it.
  mk::test::PrivateKeyring keyring(bus_dir.path());
  if (!keyring.ready()) GTEST_SKIP() << "No real keyring for this test: " << keyring.why_not();
  if (!mk::run_process({"secret-tool", "--version"}, {.time_limit = 10s})) GTEST_SKIP() << "secret-tool is missing";

  struct Case {
    const char* site;
    const char* token;
    const char* account;  // where the trimmed token must be found
  };
  // The first three sites differ in scheme, capitals and path but share one account, each save
  // replacing the last. A port stays part of the name. The last token is four characters but eight
  // bytes in UTF-8 and is accepted, while the seven-byte "tok-7ch" is refused further down.
  const Case saves[] = {
      {"http://Park.Pamdas.org/admin/events", "  tok-first-1 ", "earthranger:park.pamdas.org"},
      {"Https://park.pamdas.org", "tok-second-2", "earthranger:park.pamdas.org"},  // a phone's capital
      {"HTTPS://PARK.PAMDAS.ORG/", "tok-third-33", "earthranger:park.pamdas.org"},
      {"reserve.example.org:8443/x", "tok-port-444", "earthranger:reserve.example.org:8443"},
      {"127.0.0.1:4443", "\u00e9\u00e9\u00e9\u00e9", "earthranger:127.0.0.1:4443"},
  };
  for (const auto& c : saves) {
    SCOPED_TRACE(c.site);
    auto saved = call("er_token_save", {{"site", c.site}, {"token", c.token}});
    ASSERT_TRUE(saved) << saved.error();
    // Looked up straight after each save, because the next one may overwrite the entry.
    EXPECT_EQ(lookup(c.account), std::string(mk::trim_unicode_white_space(c.token)));
  }
  ASSERT_TRUE(call("gundi_key_save", {{"key", " gundi-key-1234\n"}}));
  EXPECT_EQ(lookup("gundi"), "gundi-key-1234");
  // Five site saves and the Gundi key leave four entries, listed in the order accounts() sorts
  // them.
  const std::vector<std::string> all = {"earthranger:127.0.0.1:4443", "earthranger:park.pamdas.org",
                                        "earthranger:reserve.example.org:8443", "gundi"};
  EXPECT_EQ(accounts(), all);

  // Refused input: nothing written, nothing replaced.
  for (auto [site, token] : {std::pair{"park.pamdas.org", "tok-7ch"}, {"park.pamdas.org", "tok with space"},
                             {"park pamdas.org", "tok-valid-1"}, {"https:///park.pamdas.org", "tok-valid-1"},
                             {"  ", "tok-valid-1"}, {"a@park.pamdas.org", "tok-valid-1"}}) {
    SCOPED_TRACE(site);
    EXPECT_FALSE(call("er_token_save", {{"site", site}, {"token", token}}));
  }
  EXPECT_FALSE(call("gundi_key_save", {{"key", "short"}}));
  EXPECT_EQ(accounts(), all);
  // Still the third token: the refused saves for this same site left it alone.
  EXPECT_EQ(lookup("earthranger:park.pamdas.org"), "tok-third-33");
  EXPECT_EQ(lookup("gundi"), "gundi-key-1234");

  EXPECT_EQ(call("er_token_status", {{"site", "park.pamdas.org/anything"}}).value(), json(true));
  EXPECT_EQ(call("er_token_status", {{"site", "never.example.org"}}).value(), json(false));
  ASSERT_TRUE(call("er_token_delete", {{"site", "http://PARK.pamdas.org"}}));
  // Deleting a token that was never saved counts as success.
  ASSERT_TRUE(call("er_token_delete", {{"site", "never.example.org"}}));
  ASSERT_TRUE(call("gundi_key_delete"));
  EXPECT_EQ(lookup("earthranger:park.pamdas.org"), "<none>");
  EXPECT_EQ(call("gundi_key_status").value(), json(false));
  // The deletions took only their own entries; the other two sites keep theirs.
  EXPECT_EQ(accounts(), (std::vector<std::string>{"earthranger:127.0.0.1:4443", "earthranger:reserve.example.org:8443"}));
}

}  // namespace
