// Pairing by code, and how finding and probing refresh the stored phones, including the rule
// that keeps a paired phone's host from being steered by anyone on the network.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "fakes/fake_phone.h"
#include "phone/phone_find.h"
#include "phone/phone_pair.h"
#include "phone/phone_registry.h"
#include "phone/phone_texts.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using test::FakePhone;

// Checks how pairing, finding and probing change the stored phones and their tokens. The Pairing
// fixture gives each case a temporary home, an in-memory credential store and a fake phone that
// answers the info and pair requests. The Discovery cases without the fixture hand made-up
// services and records straight to phones_of_services, merge_found and merge_probed. This id ties
// the two sides together: the helpers below put it in their records and announcements, and pairing
// with the fake phone stores a record under it.
const std::string kId = "0123456789abcdef";

// Reads the bytes unchanged; a file that can't be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Pairing : ::testing::Test {
  test::TempHome home;
  MemoryCredentialStore store;
  FakePhone phone;
  std::uint16_t port() const { return static_cast<std::uint16_t>(phone.port()); }
  void SetUp() override {
    phone.info({.body = FakePhone::info_body()});
    // The unknown `extra` key must not spoil the answer: pairing succeeds with it there.
    phone.pair({.body = R"({"token":"tok-0123456789abcdef","extra":1})"});
  }
};

TEST_F(Pairing, BadCodesNeverReachThePhone) {
  // Too short, too long, a space inside, letters, non-ASCII bytes and nothing at all. Only six
  // ASCII digits pass.
  for (const char* code : {"12345", "1234567", "123 456", "abcdef", "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94\xef\xbc\x95\xef\xbc\x96", ""}) {
    auto r = phone_pair(store, "127.0.0.1", port(), code);
    ASSERT_FALSE(r) << code;
    EXPECT_EQ(r.error(), phone_text::kBadCode);
  }
  // An empty request log shows that the code is checked before anything is sent, even the info
  // request.
  EXPECT_TRUE(phone.requests().empty());
  // The code is good here, so the error can only come from the host, which has a slash in it.
  EXPECT_EQ(phone_pair(store, "evil.com/x", port(), "123456").error(), phone_text::kAddressIncomplete);
}

TEST_F(Pairing, PairsAndKeepsTheTokenOnlyInTheStore) {
  // Whitespace around the code is dropped: the request below carries plain `123456`. Whitespace
  // within it is refused, as the case above shows.
  auto r = phone_pair(store, "127.0.0.1", port(), " \n123456\t");
  ASSERT_TRUE(r) << r.error();
  auto seen = phone.requests();
  // Pairing asks for the phone's info first and sends the code second, hence index 1 below.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/v1/pair");
  EXPECT_EQ(seen[1].body, R"({"code":"123456","computer":")" + phone::computer_name() + R"("})");
  EXPECT_EQ(seen[1].headers.find("content-type")->second, "application/json");
  // There is no token yet at this point, so the pair request must go out without one.
  EXPECT_EQ(seen[1].headers.count("authorization"), 0u);
  EXPECT_EQ(*store.read("Mavikord", "phone-token-" + kId), "tok-0123456789abcdef");
  EXPECT_EQ(slurp(home.app_data() / "phones.json").find("tok-"), std::string::npos);
  // Pairing again (after a sync) leaves one record, at the end, without `synced`.
  ASSERT_TRUE(update_phones(store, [](std::vector<Stored>& l) -> Result<bool> {
    // Gives the paired record a sync time and puts a copy with another id after it. The record to
    // be paired again is now first, so finding it last afterwards proves that it moved.
    l[0].phone.synced = 5;
    Stored other = l[0];
    other.phone.id = "FEDCBA9876543210";
    l.push_back(other);
    return true;
  }));
  ASSERT_TRUE(phone_pair(store, "127.0.0.1", port(), "654321"));
  auto list = load_phones(store);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].phone.id, kId);
  EXPECT_FALSE(list[1].phone.synced);
}

TEST_F(Pairing, TokensOutOfBoundsAreRefusedAndNothingIsWritten) {
  struct Case { std::string token; bool good; };
  // A token has 16 to 256 characters, both ends included: 15 and 257 are refused. Spaces and
  // non-ASCII bytes are refused even when the length fits.
  for (const Case& c : std::vector<Case>{{std::string(15, 't'), false}, {std::string(16, 't'), true},
                                         {std::string(256, 't'), true}, {std::string(257, 't'), false},
                                         {"", false}, {"token with spaces!", false},
                                         {"tok\xc3\xa9" + std::string(14, 't'), false}}) {
    // A good token in an earlier round leaves this file behind, and the check below that nothing
    // was written would then fail for the wrong reason.
    fs::remove(home.app_data() / "phones.json");
    phone.pair({.body = R"({"token":")" + c.token + R"("})"});
    auto r = phone_pair(store, "127.0.0.1", port(), "123456");
    EXPECT_EQ(r.has_value(), c.good) << c.token.size();
    if (!c.good) {
      EXPECT_EQ(r.error(), phone_text::kUnreadableAnswer);
      EXPECT_FALSE(fs::exists(home.app_data() / "phones.json"));
    }
  }
  // No token, the token key twice, something other than JSON, and a number instead of a string all
  // get the same error; a doubled key isn't settled by picking one of the values.
  for (const char* body : {R"({"other":"x"})", R"({"token":"tok-0123456789abcdef","token":"tok-0123456789abcdeg"})",
                           "not json", R"({"token":12})"}) {
    phone.pair({.body = body});
    EXPECT_EQ(phone_pair(store, "127.0.0.1", port(), "123456").error(), phone_text::kUnreadableAnswer) << body;
  }
}

TEST_F(Pairing, RefusedCodeAndTheCommandAnswer) {
  phone.pair({.status = 403, .body = R"({"error":"Wrong code"})"});
  // The sentence joins the device name from the info answer with the phone's own `error` text.
  EXPECT_EQ(phone_pair(store, "127.0.0.1", port(), "123456").error(), "Anna's Pixel didn't accept the code: Wrong code");
  phone.pair({.body = R"({"token":"tok-0123456789abcdef"})"});
  test::TestHost host;
  // Only the start of the answer is compared, up to `pairedAt`, because the value after it changes
  // from run to run.
  auto text = host.call_text("phone_pair", {{"host", "127.0.0.1"}, {"port", port()}, {"code", "123456"}});
  EXPECT_TRUE(text.starts_with(R"({"ok":{"id":"0123456789abcdef","name":"Anna","device":"Anna's Pixel",)"
                               R"("platform":"android","host":"127.0.0.1","port":)" + std::to_string(port()) +
                               R"(,"pairedAt":)")) << text;
  EXPECT_EQ(text.find("tok-"), std::string::npos);
  EXPECT_EQ(text.find("synced"), std::string::npos);
}

// Three pairings, one forget and three merges run at once on the same store. Each is a read,
// change and write of the whole list, so two that overlapped would lose one another's changes. The
// outcome checked below has to be the same for every order in which the threads run.
TEST_F(Pairing, PairForgetAndFindRacingLoseNothing) {
  const std::string b = "FEDCBA9876543210", c = "1111111111111111";
  Stored sb, sc;
  sb.phone = Phone{b, "B", "B", "ios", "10.0.0.2", 1, 1, std::nullopt};
  sb.token = "token-of-b-0123456789";
  sc.phone = Phone{c, "C", "C", "ios", "10.0.0.3", 1, 1, std::nullopt};
  sc.token = "token-of-c-0123456789";
  ASSERT_TRUE(save_phones(store, {sb, sc}));
  std::vector<std::jthread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { EXPECT_TRUE(phone_pair(store, "127.0.0.1", port(), "123456")); });
  threads.emplace_back([&] { EXPECT_TRUE(phone_forget(store, home.support(), b)); });
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      EXPECT_TRUE(update_phones(store, [&](std::vector<Stored>& l) -> Result<bool> {
        std::vector<FoundPhone> found{FoundPhone{c, "C2", "C device", "ios", "10.0.0.3", 2, std::nullopt, false}};
        return merge_found(l, found);
      }));
    });
  // Destroying a jthread joins it, so every thread has finished before the list is read.
  threads.clear();
  auto list = load_phones(store);
  // c keeps its place, b is gone along with its token, and the phone paired three times has one
  // record, at the end.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].phone.id, c);
  EXPECT_EQ(list[0].phone.port, 2);
  EXPECT_EQ(list[0].token, "token-of-c-0123456789");
  EXPECT_EQ(list[1].phone.id, kId);
  EXPECT_EQ(list[1].token, "tok-0123456789abcdef");
  EXPECT_FALSE(*store.read("Mavikord", "phone-token-" + b));
}

// One trailing `.local` is removed, in lower case only, so `a.local.local` becomes `a.local`. A
// missing or blank name, or one with nothing left, becomes `This PC`.
TEST(ComputerName, PhoneForm) {
  EXPECT_EQ(phone::computer_name_from("studio-pc.local"), "studio-pc");
  EXPECT_EQ(phone::computer_name_from("STUDIO.LOCAL"), "STUDIO.LOCAL");
  EXPECT_EQ(phone::computer_name_from("a.local.local"), "a.local");
  EXPECT_EQ(phone::computer_name_from(".local"), "This PC");
  EXPECT_EQ(phone::computer_name_from("   "), "This PC");
  EXPECT_EQ(phone::computer_name_from(std::nullopt), "This PC");
}

// Builds an announced service; a colon in an address marks it as IPv6. The id goes under `ID` in
// capitals, which phones_of_services has to accept.
DnsSdService service(std::string label, std::vector<std::string> addresses, std::string id = kId) {
  DnsSdService s;
  s.full_name = label + "._mavikord-field._tcp.local.";
  s.port = 8777;
  for (auto& a : addresses) s.addresses.push_back({a.find(':') != std::string::npos, a});
  s.txt = {{"ID", id}, {"name", "Anna"}, {"platform", "ios"}};
  return s;
}

TEST(Discovery, ServicesBecomePhones) {
  auto host_of = [](std::vector<std::string> a) { return phones_of_services({service("P", a)}).at(0).host; };
  EXPECT_EQ(host_of({"fe80::1", "192.168.1.5"}), "192.168.1.5");
  EXPECT_EQ(host_of({"2001:db8::5", "169.254.3.4"}), "169.254.3.4");
  EXPECT_EQ(host_of({"::1", "fe80::2"}), "fe80::2");
  EXPECT_EQ(host_of({"127.0.0.1", "10.0.0.1", "10.0.0.2"}), "10.0.0.1");

  // DNS names escape a byte as a backslash and three decimal digits; 032 is a space.
  auto found = phones_of_services({service("Anna\\032Phone", {"10.0.0.1"})});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].device, "Anna Phone");
  EXPECT_EQ(found[0].name, "Anna");
  EXPECT_EQ(found[0].platform, "ios");
  EXPECT_FALSE(found[0].version);
  DnsSdService odd = service("x", {"10.0.0.1"});
  // Without the usual service suffix there is nothing to cut off, so the whole name becomes the
  // device, still unescaped.
  odd.full_name = "Odd\\032one.example.";
  EXPECT_EQ(phones_of_services({odd}).at(0).device, "Odd one.example.");

  DnsSdService no_id = service("a", {"10.0.0.1"});
  no_id.txt = {{"name", "x"}};
  DnsSdService bare = service("b", {"10.0.0.1"});
  bare.txt = {{"id", std::nullopt}};
  DnsSdService no_address = service("c", {});
  // Each of these is left out by itself: no id key, an id key without a value, no address, and ids
  // of 15 digits, 17 digits and with a `g`. A valid id is exactly 16 hex digits.
  EXPECT_TRUE(phones_of_services({no_id, bare, no_address, service("d", {"10.0.0.1"}, "0123456789abcde"),
                                  service("e", {"10.0.0.1"}, "0123456789abcdef0"),
                                  service("f", {"10.0.0.1"}, "0123456789abcdeg")})
                  .empty());

  // Two services with one id make one phone, and the later one replaces the earlier.
  auto twice = phones_of_services({service("first", {"10.0.0.1"}), service("second", {"10.0.0.2"})});
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice[0].device, "second");

  auto sorted = phones_of_services({service("anna", {"10.0.0.1"}, "1111111111111111"),
                                    service("Zed", {"10.0.0.1"}, "2222222222222222"),
                                    service("Bob", {"10.0.0.1"}, "3333333333333333")});
  ASSERT_EQ(sorted.size(), 3u);
  // Sorting goes by byte value, so capitals come before small letters and `anna` lands after
  // `Zed`.
  EXPECT_EQ(sorted[0].device + sorted[1].device + sorted[2].device, "BobZedanna");
}

// An empty token makes the record an unpaired one, which merge_found and merge_probed treat
// differently.
Stored stored(std::string host, std::uint16_t port, std::string token, std::string name = "Old") {
  Stored s;
  s.phone = Phone{kId, std::move(name), "Old device", "ios", std::move(host), port, 1, std::nullopt};
  s.token = std::move(token);
  return s;
}
FoundPhone found_at(std::string host, std::uint16_t port, std::string name = "New") {
  return FoundPhone{kId, std::move(name), "New device", "ios", std::move(host), port, std::nullopt, false};
}

TEST(Discovery, MergesKeepAPairedPhonesHost) {
  struct Case {
    const char* what;
    Stored before;
    FoundPhone found;
    bool changed;
    std::string host;
    std::uint16_t port;
    std::string device;
  };
  const std::string tok = "tok-0123456789abcdef";
  // For a paired phone the host decides. Another host changes nothing, a new port on the same host
  // changes the port but not the labels, and labels are refreshed only when host and port both
  // match. Without a token there is nothing to protect, so the record takes everything announced.
  for (const Case& c : std::vector<Case>{
           {"paired, another host: ignored", stored("10.0.0.1", 8777, tok), found_at("10.6.6.6", 9999), false, "10.0.0.1", 8777, "Old device"},
           {"paired, new port on its host", stored("10.0.0.1", 8777, tok), found_at("10.0.0.1", 9000), true, "10.0.0.1", 9000, "Old device"},
           {"paired, same place: labels", stored("10.0.0.1", 8777, tok), found_at("10.0.0.1", 8777), true, "10.0.0.1", 8777, "New device"},
           {"token-less follows the announcement", stored("10.0.0.1", 8777, ""), found_at("10.6.6.6", 9999), true, "10.6.6.6", 9999, "New device"}}) {
    std::vector<Stored> list{c.before};
    std::vector<FoundPhone> found{c.found};
    EXPECT_EQ(merge_found(list, found), c.changed) << c.what;
    EXPECT_EQ(list[0].phone.host, c.host) << c.what;
    EXPECT_EQ(list[0].phone.port, c.port) << c.what;
    EXPECT_EQ(list[0].phone.device, c.device) << c.what;
    // merge_found also writes to the found list, marking each phone by whether its stored record
    // has a token. This holds even where the announcement itself is ignored.
    EXPECT_EQ(found[0].paired, !c.before.token.empty()) << c.what;
  }
  // An empty announced name never clears the stored one, and alone writes nothing.
  Stored same = stored("10.0.0.1", 8777, "", "Old");
  // Makes the device equal to the announced one, so the empty name is the only difference left.
  same.phone.device = "New device";
  std::vector<Stored> list{same};
  std::vector<FoundPhone> found{found_at("10.0.0.1", 8777, "")};
  EXPECT_FALSE(merge_found(list, found));
  EXPECT_EQ(list[0].phone.name, "Old");
  // Only the first record with the id is refreshed by a find; a probe refreshes every paired one.
  std::vector<Stored> two{stored("10.0.0.9", 1, ""), stored("10.0.0.9", 1, "")};
  std::vector<FoundPhone> one{found_at("10.0.0.2", 2)};
  EXPECT_TRUE(merge_found(two, one));
  EXPECT_EQ(two[1].phone.host, "10.0.0.9");
  std::vector<Stored> probed{stored("10.0.0.9", 1, tok), stored("10.0.0.9", 1, tok), stored("10.0.0.9", 1, "")};
  // Both paired records take the new address and the third, without a token, keeps its own. An id
  // that isn't stored gives false for both values, as the last line shows.
  EXPECT_EQ(merge_probed(probed, kId, "10.0.0.3", 3), std::make_pair(true, true));
  EXPECT_EQ(probed[1].phone.host, "10.0.0.3");
  // A probe moves the address and leaves the labels as they were.
  EXPECT_EQ(probed[0].phone.device, "Old device");
  EXPECT_EQ(probed[2].phone.host, "10.0.0.9");
  EXPECT_EQ(merge_probed(probed, "FEDCBA9876543210", "10.0.0.3", 3), std::make_pair(false, false));
}

TEST_F(Pairing, ProbeRefreshesAPairedPhonesAddress) {
  ASSERT_TRUE(save_phones(store, {stored("10.0.0.9", 1, "tok-0123456789abcdef")}));
  auto f = phone_probe(store, "127.0.0.1:" + std::to_string(port()));
  ASSERT_TRUE(f) << f.error();
  EXPECT_TRUE(f->paired);
  EXPECT_EQ(f->version, "1.4");
  auto list = load_phones(store);
  EXPECT_EQ(list[0].phone.host, "127.0.0.1");
  EXPECT_EQ(list[0].phone.name, "Old");
  // This info answer has neither name nor version, and the command has to give both as empty
  // strings, not leave them out.
  phone.info({.body = R"({"id":"0123456789abcdef","device":"D","platform":"ios","app":"Mavikord Field"})"});
  test::TestHost host;
  EXPECT_EQ(host.call_text("phone_probe", {{"address", "127.0.0.1:" + std::to_string(port())}}),
            R"({"ok":{"id":"0123456789abcdef","name":"","device":"D","platform":"ios","host":"127.0.0.1","port":)" +
                std::to_string(port()) + R"(,"version":"","paired":false}})");
}

}  // namespace
}  // namespace mk
