// EarthRanger tokens and the Gundi key through the commands, on an in-memory store: the site
// table, the pasted-text check, what a refusal leaves in the store, status and delete.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "conservation/platform_credentials.h"
#include "support/test_host.h"

using nlohmann::json;

namespace {

constexpr const char* kSite = "That isn't an EarthRanger site address (https://yourpark.pamdas.org).";
// Has to equal the service name the commands store under, or stored() would find nothing.
constexpr const char* kService = "Mavikord for Conservation";

struct Host {
  mk::test::TestHost host;
  std::shared_ptr<mk::MemoryCredentialStore> store = std::make_shared<mk::MemoryCredentialStore>();
  // The services and the test share one store, so a test can look at, or break, what the commands
  // use. No system keyring is touched.
  Host() { host.services().credentials = store; }
  std::string stored(const std::string& account) {
    auto v = store->read(kService, account);
    return v && *v ? **v : "<none>";
  }
};

TEST(SiteAddress, NormalisesToOneEntryAndAnHttpsBase) {
  struct Case {
    const char* typed;
    const char* normal;  // null: the site sentence
  };
  const Case cases[] = {
      {"park.pamdas.org", "park.pamdas.org"},
      {"  http://Park.Pamdas.ORG/admin/events?x=1  ", "park.pamdas.org"},
      {"https://park.pamdas.org/", "park.pamdas.org"},
      {"park.pamdas.org:8443/api", "park.pamdas.org:8443"},
      {"127.0.0.1:4443", "127.0.0.1:4443"},
      // A capital in the scheme (a phone keyboard) drops the scheme like small letters do.
      {"Https://park.pamdas.org", "park.pamdas.org"},
      {"HTTP://PARK.pamdas.org/x", "park.pamdas.org"},
      {"hTtPs://park.pamdas.org", "park.pamdas.org"},
      {"park pamdas.org", nullptr},
      {"park.pamdas.org?x", nullptr},
      {"user@park.pamdas.org", nullptr},
      {"https:///park.pamdas.org", nullptr},
      {" \t\u00a0 ", nullptr},
      {"", nullptr},
      {"pärk.org", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto normal = mk::earthranger_site_check(c.typed);
    auto base = mk::earthranger_site_base(c.typed);
    if (!c.normal) {
      ASSERT_FALSE(normal);
      EXPECT_EQ(normal.error(), kSite);
      // Both functions must refuse with the same sentence, so a caller that goes straight to the
      // base address reports the same thing as one that checks first.
      EXPECT_EQ(base.error(), kSite);
      continue;
    }
    ASSERT_TRUE(normal) << normal.error();
    EXPECT_EQ(*normal, c.normal);
    EXPECT_EQ(*base, std::string("https://") + c.normal + "/api/v1.0");
  }
}

TEST(PastedSecrets, LengthInBytesAndNoWhiteSpace) {
  struct Case {
    const char* pasted;
    const char* kept;  // null: refused
  };
  // The length is taken after trimming and eight bytes is the least allowed: seven letters are
  // refused, and three two-byte letters make six bytes and are refused too. White space inside the
  // text refuses it, Unicode spaces included.
  const Case cases[] = {
      {"abcdefgh", "abcdefgh"},
      {"  abcdefgh\n", "abcdefgh"},
      {"\u00a0abcdefgh\u3000", "abcdefgh"},
      {"abcdefg", nullptr},
      {"abcd efgh", nullptr},
      {"abcd\u2003efgh", nullptr},
      {"\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9"},  // four two-byte letters are eight bytes
      {"\u00e9\u00e9\u00e9", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pasted);
    auto kept = mk::pasted_secret(c.pasted);
    if (c.kept) EXPECT_EQ(kept, std::optional<std::string>(c.kept));
    else EXPECT_EQ(kept, std::nullopt);
  }
}

TEST(TokenCommands, SaveStatusDeleteAndSharedEntries) {
  Host h;
  // Both values are cleaned on the way in: the site becomes the account name
  // "earthranger:park.pamdas.org" and the token loses its outer spaces.
  ASSERT_TRUE(h.host.call("er_token_save", {{"site", "http://Park.Pamdas.org/admin"}, {"token", "  tok-12345678 "}}));
  EXPECT_EQ(h.stored("earthranger:park.pamdas.org"), "tok-12345678");
  EXPECT_EQ(h.store->size(), 1u);
  // Another spelling of the same site reads and replaces the same entry.
  EXPECT_EQ(h.host.call("er_token_status", {{"site", "Https://PARK.pamdas.org"}}).value(), json(true));
  ASSERT_TRUE(h.host.call("er_token_save", {{"site", "park.pamdas.org"}, {"token", "tok-second"}}));
  EXPECT_EQ(h.stored("earthranger:park.pamdas.org"), "tok-second");
  // Still one entry: a second one here would mean that the spelling of the site had leaked into
  // the account name.
  EXPECT_EQ(h.store->size(), 1u);
  EXPECT_EQ(h.host.call("er_token_status", {{"site", "other.pamdas.org"}}).value(), json(false));

  // Refusals change nothing, and a bad token is named before a bad site.
  EXPECT_EQ(h.host.call("er_token_save", {{"site", "bad site"}, {"token", "short"}}).error(),
            "That doesn't look like an EarthRanger token.");
  EXPECT_EQ(h.host.call("er_token_save", {{"site", "bad site"}, {"token", "tok-12345678"}}).error(), kSite);
  // Long enough, but with a space inside, so the token is refused although the site is good; the
  // checks below show that the earlier token survived.
  EXPECT_EQ(h.host.call("er_token_save", {{"site", "park.pamdas.org"}, {"token", "tok 12345678"}}).error(),
            "That doesn't look like an EarthRanger token.");
  EXPECT_EQ(h.stored("earthranger:park.pamdas.org"), "tok-second");
  EXPECT_EQ(h.store->size(), 1u);
  // A site that can't be read is an error here, not a plain "false", which is kept for a good
  // address with nothing saved.
  EXPECT_EQ(h.host.call("er_token_status", {{"site", "bad site"}}).error(), kSite);
  EXPECT_EQ(h.host.call("er_token_delete", {{"site", "bad site"}}).error(), kSite);

  // An empty stored text still counts as saved; the token read hands it on as stored.
  ASSERT_TRUE(h.store->write(kService, "earthranger:empty.org", ""));
  EXPECT_EQ(h.host.call("er_token_status", {{"site", "empty.org"}}).value(), json(true));
  // Empty and absent differ: an entry holding "" succeeds with "", while a site with no entry
  // gives the sentence below.
  EXPECT_EQ(mk::earthranger_token(*h.store, "empty.org").value(), "");
  EXPECT_EQ(mk::earthranger_token(*h.store, "never.org").error(),
            "No EarthRanger token saved for this site. Add one in Settings.");

  ASSERT_TRUE(h.host.call("er_token_delete", {{"site", "https://park.pamdas.org/x"}}));
  EXPECT_EQ(h.stored("earthranger:park.pamdas.org"), "<none>");
  // Deleting what was never saved succeeds, so a caller needn't ask for the status first.
  EXPECT_TRUE(h.host.call("er_token_delete", {{"site", "never.org"}}));
}

TEST(GundiKeyCommands, SaveStatusDelete) {
  Host h;
  EXPECT_EQ(h.host.call("gundi_key_status").value(), json(false));
  EXPECT_EQ(h.host.call("gundi_key_save", {{"key", "short"}}).error(), "That doesn't look like a Gundi API key.");
  // The refused key was turned away before the store was written.
  EXPECT_EQ(h.store->size(), 0u);
  ASSERT_TRUE(h.host.call("gundi_key_save", {{"key", "\tgundi-key-1234\n"}}));
  // There is one Gundi key for the whole app, so its account name carries no site.
  EXPECT_EQ(h.stored("gundi"), "gundi-key-1234");
  EXPECT_EQ(h.host.call("gundi_key_status").value(), json(true));
  EXPECT_EQ(mk::gundi_key(*h.store).value(), "gundi-key-1234");
  ASSERT_TRUE(h.host.call("gundi_key_delete"));
  // The second delete finds nothing and still succeeds.
  EXPECT_TRUE(h.host.call("gundi_key_delete"));
  EXPECT_EQ(mk::gundi_key(*h.store).error(), "No Gundi API key saved. Add one in Settings.");
}

TEST(CredentialCommands, AStoreThatFailsGivesItsSentenceOrNotSaved) {
  Host h;
  ASSERT_TRUE(h.host.call("gundi_key_save", {{"key", "gundi-key-1234"}}));
  const std::string locked = mk::credential_texts::unreachable("the keyring is locked");
  h.store->fail_with(locked);
  EXPECT_EQ(h.host.call("gundi_key_save", {{"key", "gundi-key-5678"}}).error(), locked);
  // Site and token are both well formed, so the call gets past the input checks and the error can
  // only be the store's.
  EXPECT_EQ(h.host.call("er_token_save", {{"site", "a.org"}, {"token", "tok-12345678"}}).error(), locked);
  EXPECT_EQ(h.host.call("gundi_key_delete").error(), locked);
  EXPECT_EQ(h.host.call("er_token_delete", {{"site", "a.org"}}).error(), locked);
  // A read that fails counts as not saved, and the platform calls say there is no key.
  EXPECT_EQ(h.host.call("gundi_key_status").value(), json(false));
  EXPECT_EQ(h.host.call("er_token_status", {{"site", "a.org"}}).value(), json(false));
  EXPECT_EQ(mk::gundi_key(*h.store).error(), "No Gundi API key saved. Add one in Settings.");
  // The failure has to be lifted before stored() is asked, since a failed read would look like a
  // missing entry. The first key is still there: neither the failed save nor the failed delete
  // changed it.
  h.store->fail_with(std::nullopt);
  EXPECT_EQ(h.stored("gundi"), "gundi-key-1234");
}

}  // namespace
