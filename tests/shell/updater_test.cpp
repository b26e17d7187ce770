// Signed updates: a package signed with the configured key installs; anything else is
// refused with a sentence and the program file stays as it was.
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/process.h"
#include "shell/minisign.h"
#include "shell/updater.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

namespace fs = std::filesystem;

// A key pair made by the minisign program, and packages signed with it.
struct SigningKey {
  test::TempDir dir;
  std::string pub_b64;  // as the configuration holds it

  static std::unique_ptr<SigningKey> make() {
    if (!find_program("minisign")) return nullptr;
    auto k = std::make_unique<SigningKey>();
    auto r = run_process({"minisign", "-G", "-W", "-p", (k->dir / "pub.key").string(), "-s", (k->dir / "sec.key").string()},
                         {.time_limit = std::chrono::seconds(20)});
    if (!r || !r->succeeded()) return nullptr;
    auto b = run_process({"base64", "-w0", (k->dir / "pub.key").string()}, {.time_limit = std::chrono::seconds(5)});
    if (!b || !b->succeeded()) return nullptr;
    k->pub_b64 = b->out;
    return k;
  }

  // The signature file's text for `bytes`; legacy signs the bytes themselves, not their hash.
  std::string sign(const std::string& bytes, bool legacy = false) {
    fs::path f = dir / "package";
    test::write_file(f, bytes);
    std::vector<std::string> argv = {"minisign", "-S", "-s", (dir / "sec.key").string(), "-m", f.string(), "-t", "mavikord 9.9.9"};
    if (legacy) argv.push_back("-l");
    auto r = run_process(argv, {.time_limit = std::chrono::seconds(20)});
    if (!r || !r->succeeded()) return {};
    return test::read_file(dir / "package.minisig");
  }
};

struct UpdaterTest : ::testing::Test {
  void SetUp() override {
    key = SigningKey::make();
    if (!key) GTEST_SKIP() << "the minisign program is not installed";
    test::write_file(program, "old program");
    fs::permissions(program, fs::perms(0755));
  }
  UpdaterOptions options() {
    UpdaterOptions o;
    o.pubkey = key->pub_b64;
    o.current_version = "0.9.1";
    o.install_path = program;
    o.time_limit = std::chrono::seconds(5);
    return o;
  }
  std::unique_ptr<SigningKey> key;
  test::TempDir install_dir;
  fs::path program = install_dir / "mavikord";
};

TEST_F(UpdaterTest, SignedPackageInstallsAndTamperedOnesAreRefused) {
  const std::string package = "new program \x7f" + std::string(1000, 'x');
  UpdateOffer offer{"9.9.9", "0.9.1", "", "", "https://example.invalid/p", key->sign(package)};
  ASSERT_FALSE(offer.signature.empty());
  Updater updater(options());

  std::string tampered = package;
  tampered[5] ^= 1;
  auto refused = updater.install(offer, tampered);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The update's signature doesn't verify with the program's update key.");
  EXPECT_EQ(test::read_file(program), "old program");

  // A changed trusted comment: the package verifies but its signed comment doesn't.
  UpdateOffer forged = offer;
  auto at = forged.signature.find("mavikord 9.9.9");
  forged.signature.replace(at, 14, "mavikord 9.9.8");
  EXPECT_EQ(updater.install(forged, package).error(),
            "The update's signed comment doesn't verify with the program's update key.");

  // Signed with another key.
  auto other = SigningKey::make();
  ASSERT_TRUE(other);
  UpdateOffer foreign = offer;
  foreign.signature = other->sign(package);
  EXPECT_EQ(updater.install(foreign, package).error(),
            "The update was signed with another key than the program's update key.");
  EXPECT_EQ(test::read_file(program), "old program");

  ASSERT_TRUE(updater.install(offer, package));
  EXPECT_EQ(test::read_file(program), package);
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  for (const auto& e : fs::directory_iterator(install_dir.path()))
    EXPECT_EQ(e.path().filename(), "mavikord") << "left behind: " << e.path();
}

TEST_F(UpdaterTest, LegacySignaturesAndTheConfiguredKeyForms) {
  const std::string package = "legacy signed";
  UpdateOffer offer{"9.9.9", "0.9.1", "", "", "", key->sign(package, true)};
  EXPECT_TRUE(Updater(options()).install(offer, package));
  auto k = parse_minisign_public_key(key->pub_b64);
  ASSERT_TRUE(k);
  auto again = parse_minisign_public_key(test::read_file(key->dir / "pub.key"));
  ASSERT_TRUE(again);
  EXPECT_EQ(k->key, again->key);
  EXPECT_FALSE(parse_minisign_public_key("not a key"));
}

TEST_F(UpdaterTest, ManifestOverLoopbackThenDownloadAndInstall) {
  const std::string package = "program from the server";
  std::string sig = key->sign(package);
  httplib::Server server;
  int port = server.bind_to_any_port("127.0.0.1");
  nlohmann::json manifest = {{"version", "1.0.0"},
                             {"notes", "Faster read-back."},
                             {"pub_date", "2026-12-01T10:00:00Z"},
                             {"platforms",
                              {{"linux-x86_64", {{"url", "http://127.0.0.1:" + std::to_string(port) + "/pkg"}, {"signature", sig}}},
                               {"linux-aarch64", {{"url", "http://127.0.0.1:" + std::to_string(port) + "/pkg"}, {"signature", sig}}}}}};
  bool tamper = false;
  server.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) { res.set_content(manifest.dump(), "application/json"); });
  server.Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(tamper ? package + "!" : package, "application/octet-stream");
  });
  std::thread t([&] { server.listen_after_bind(); });

  UpdaterOptions o = options();
  o.manifest_url = "http://127.0.0.1:" + std::to_string(port) + "/latest.json";
  Updater updater(o);
  auto offer = updater.check();
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "1.0.0");
  EXPECT_EQ(nlohmann::json(**offer)["body"], "Faster read-back.");

  tamper = true;
  auto refused = updater.download_and_install(**offer);
  EXPECT_FALSE(refused);
  EXPECT_EQ(test::read_file(program), "old program");
  tamper = false;
  auto done = updater.download_and_install(**offer);
  EXPECT_TRUE(done) << done.error();
  EXPECT_EQ(test::read_file(program), package);

  manifest["version"] = "0.9.1";  // the same version: nothing on offer
  auto none = updater.check();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  server.stop();
  t.join();
}

TEST(UpdateManifest, BadManifestsAndPlainHttp) {
  EXPECT_EQ(read_update_manifest("{", "0.9.1").error(), "The update information can't be read.");
  EXPECT_EQ(read_update_manifest(R"({"version": 5})", "0.9.1").error(), "The update information can't be read.");
  EXPECT_EQ(read_update_manifest(R"({"version": "2.0.0"})", "0.9.1").error(), "The update offers no package for this computer.");
  EXPECT_EQ(http_get("http://example.com/x", std::chrono::seconds(1), 10).error(),
            "The update address must use HTTPS: http://example.com/x");
}

}  // namespace
}  // namespace mk
