// Signed updates: a package signed with the configured key installs; anything else is
// refused with a sentence and the program file stays as it was.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/config.h"
#include "common/atomic_write.h"
#include "platform/process.h"
#include "shell/fake/fake_shell.h"
#include "shell/ipc.h"
#include "shell/minisign.h"
#include "shell/updater.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {

// Serves `server` on a thread for one test and stops it on every way out, so a failed
// assertion reports itself instead of ending the run on a thread left running.
struct ListeningServer {
  // The thread starts inside the initializer list and uses the reference, so the server member
  // must stay declared before the thread. The server must already be bound to a port, because
  // listen_after_bind doesn't bind.
  explicit ListeningServer(httplib::Server& s) : server(s), thread([this] { server.listen_after_bind(); }) {}
  ~ListeningServer() {
    // Stopping makes the listening call return, and only then can the join finish. Destroying a
    // std::thread that is still joinable would terminate the whole run.
    server.stop();
    thread.join();
  }
  // Not owned. Tests declare the server and what its handlers capture before this object, so the
  // thread has ended before any of them is destroyed.
  httplib::Server& server;
  std::thread thread;
};

namespace fs = std::filesystem;

// A key pair made by the minisign program, and packages signed with it.
struct SigningKey {
  test::TempDir dir;
  std::string pub_b64;  // as the configuration holds it

  // Returns null if minisign is absent or a command fails; the fixture turns that into a skipped
  // test. -W makes a secret key without a password, so signing never stops to ask for one.
  static std::unique_ptr<SigningKey> make() {
    if (!find_program("minisign")) return nullptr;
    auto k = std::make_unique<SigningKey>();
    auto r = run_process({"minisign", "-G", "-W", "-p", (k->dir / "pub.key").string(), "-s", (k->dir / "sec.key").string()},
                         {.time_limit = std::chrono::seconds(20)});
    if (!r || !r->succeeded()) return nullptr;
    // Encodes the whole public key file, its comment line included. -w0 keeps the result on one
    // line, with no line break to end up in the configured key.
    auto b = run_process({"base64", "-w0", (k->dir / "pub.key").string()}, {.time_limit = std::chrono::seconds(5)});
    if (!b || !b->succeeded()) return nullptr;
    k->pub_b64 = b->out;
    return k;
  }

  // The signature file's text for `bytes`, its trusted comment naming the release as the
  // updater expects; legacy signs the bytes themselves, not their hash.
  std::string sign(const std::string& bytes, bool legacy = false, const std::string& comment = "mavikord 9.9.9") {
    // Each call overwrites the same package file, and minisign puts the signature beside it as
    // package.minisig. The text is read back at once, so a later call can't change an earlier
    // result.
    fs::path f = dir / "package";
    test::write_file(f, bytes);
    std::vector<std::string> argv = {"minisign", "-S", "-s", (dir / "sec.key").string(), "-m", f.string(), "-t", comment};
    if (legacy) argv.push_back("-l");
    auto r = run_process(argv, {.time_limit = std::chrono::seconds(20)});
    // An empty text stands for failure here, so a test that needs a real signature can check for
    // it before using the offer.
    if (!r || !r->succeeded()) return {};
    return test::read_file(dir / "package.minisig");
  }
};

// Gives each test a fresh key pair and an installed "old program" with mode 0755. A refused
// install is recognised by that text still being there. Without a working minisign the tests are
// skipped, not failed.
struct UpdaterTest : ::testing::Test {
  void SetUp() override {
    key = SigningKey::make();
    if (!key) GTEST_SKIP() << "the minisign program is not installed";
    test::write_file(program, "old program");
    fs::permissions(program, fs::perms(0755));
  }
  // The running version is 0.9.1, so an offer must be newer than that to install. Tests that go
  // through a server add its manifest address themselves.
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
  // Built from install_dir, so it must stay declared after it: members are initialised in
  // declaration order.
  fs::path program = install_dir / "mavikord";
};

TEST_F(UpdaterTest, SignedPackageInstallsAndTamperedOnesAreRefused) {
  const std::string package = "new program \x7f" + std::string(1000, 'x');
  // The bytes are handed straight to install, so nothing is fetched from this address.
  UpdateOffer offer{"9.9.9", "0.9.1", "", "", "https://example.invalid/p", key->sign(package)};
  ASSERT_FALSE(offer.signature.empty());
  Updater updater(options());

  std::string tampered = package;
  // Flips the lowest bit of the sixth byte, turning "program" into "psogram". The length stays the
  // same, so it is the signature that has to catch the change.
  tampered[5] ^= 1;
  auto refused = updater.install(offer, tampered);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The update's signature doesn't verify with the program's update key.");
  EXPECT_EQ(test::read_file(program), "old program");

  // A changed trusted comment: the package verifies but its signed comment doesn't.
  UpdateOffer forged = offer;
  auto at = forged.signature.find("mavikord 9.9.9");
  // Both texts are 14 characters long, so only the version digit changes and the signature file
  // keeps its layout.
  forged.signature.replace(at, 14, "mavikord 9.9.8");
  EXPECT_EQ(updater.install(forged, package).error(),
            "The update's signed comment doesn't verify with the program's update key.");

  // Signed with another key.
  auto other = SigningKey::make();
  ASSERT_TRUE(other);
  UpdateOffer foreign = offer;
  // A valid signature over the right bytes, but by another key pair. It is told apart from a
  // damaged package and gets its own sentence.
  foreign.signature = other->sign(package);
  EXPECT_EQ(updater.install(foreign, package).error(),
            "The update was signed with another key than the program's update key.");
  EXPECT_EQ(test::read_file(program), "old program");

  // The same updater and offer now succeed, so the refusals above came from what was altered and
  // left nothing behind that blocks a good install.
  ASSERT_TRUE(updater.install(offer, package));
  EXPECT_EQ(test::read_file(program), package);
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The program must be the sole entry in its folder: a temporary file left by any of the installs
  // above would show up here.
  for (const auto& e : fs::directory_iterator(install_dir.path()))
    EXPECT_EQ(e.path().filename(), "mavikord") << "left behind: " << e.path();
}

// The program file is the old one or the new one, never a part: an install whose last step
// fails leaves the old program and no temporary; one that succeeds is executable whatever the
// umask, and a missing program folder is a failure, not a folder made on the spot.
TEST_F(UpdaterTest, AnInstallIsWholeOrNotAtAll) {
  const std::string package = "new program " + std::string(5000, 'y');
  UpdateOffer offer{"9.9.9", "0.9.1", "", "", "", key->sign(package)};
  Updater updater(options());

  // Makes the final rename fail with EIO, which is error 5 in the expected sentence. Everything
  // before that step runs as usual.
  detail::set_rename_for_tests([](const char*, const char*) { return EIO; });
  auto refused = updater.install(offer, package);
  // Restored before the first assertion. ASSERT leaves the test at once, and a hook still in place
  // would make installs in later tests fail.
  detail::set_rename_for_tests(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The update can't be installed in " + install_dir.path().string() +
                                 ": Input/output error (os error 5)");
  EXPECT_EQ(test::read_file(program), "old program");
  for (const auto& e : fs::directory_iterator(install_dir.path()))
    EXPECT_EQ(e.path().filename(), "mavikord") << "left behind: " << e.path();

  // With this mask a file created as 0755 would end up as 0700, so the exact 0755 expected below
  // shows that the mode doesn't depend on the mask. The old mask is put back before any assertion
  // can leave the test.
  const mode_t old_mask = ::umask(077);
  auto done = updater.install(offer, package);
  ::umask(old_mask);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(test::read_file(program), package);
  EXPECT_EQ(fs::status(program).permissions(), fs::perms(0755));

  UpdaterOptions elsewhere = options();
  // The parent folder "gone" doesn't exist. The install must name it in its error and must not
  // create it.
  elsewhere.install_path = install_dir / "gone" / "mavikord";
  auto missing = Updater(elsewhere).install(offer, package);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The update can't be installed in " + (install_dir / "gone").string() +
                                 ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(install_dir / "gone"));
}

TEST_F(UpdaterTest, LegacySignaturesAndTheConfiguredKeyForms) {
  const std::string package = "legacy signed";
  // The last argument asks for the legacy form, which signs the package bytes directly instead of
  // their hash; install must accept both.
  UpdateOffer offer{"9.9.9", "0.9.1", "", "", "", key->sign(package, true)};
  EXPECT_TRUE(Updater(options()).install(offer, package));
  auto k = parse_minisign_public_key(key->pub_b64);
  ASSERT_TRUE(k);
  // The key may be given as the base64 text of the configuration or as the plain contents of the
  // key file; both must yield the same key.
  auto again = parse_minisign_public_key(test::read_file(key->dir / "pub.key"));
  ASSERT_TRUE(again);
  EXPECT_EQ(k->key, again->key);
  EXPECT_FALSE(parse_minisign_public_key("not a key"));
}

TEST_F(UpdaterTest, ManifestOverLoopbackThenDownloadAndInstall) {
  const std::string package = "program from the server";
  std::string sig = key->sign(package, false, "mavikord 1.0.0");
  httplib::Server server;
  // Bound before the manifest is built, because the package addresses in it need the port. Letting
  // the system choose a port avoids clashes with other programs.
  int port = server.bind_to_any_port("127.0.0.1");
  // Lists the same package for both processor types, so the test finds an offer on either machine.
  nlohmann::json manifest = {{"version", "1.0.0"},
                             {"notes", "Faster read-back."},
                             {"pub_date", "2026-12-01T10:00:00Z"},
                             {"platforms",
                              {{"linux-x86_64", {{"url", "http://127.0.0.1:" + std::to_string(port) + "/pkg"}, {"signature", sig}}},
                               {"linux-aarch64", {{"url", "http://127.0.0.1:" + std::to_string(port) + "/pkg"}, {"signature", sig}}}}}};
  bool tamper = false;
  // The handler captures the manifest by reference and writes it out per request, so the version
  // changed near the end of the test reaches the next check.
  server.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) { res.set_content(manifest.dump(), "application/json"); });
  server.Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(tamper ? package + "!" : package, "application/octet-stream");
  });
  ListeningServer listening(server);

  UpdaterOptions o = options();
  o.manifest_url = "http://127.0.0.1:" + std::to_string(port) + "/latest.json";
  Updater updater(o);
  // The answer has two layers: the outer one says whether the check worked, the inner one whether
  // there is an update. Being up to date is a success with an empty inner value.
  auto offer = updater.check();
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "1.0.0");
  // The manifest calls this text "notes", while the offer handed to the page calls it "body".
  EXPECT_EQ(nlohmann::json(**offer)["body"], "Faster read-back.");

  // The server now sends one byte more than was signed. Switching back lets the very same offer
  // install, so a refused download can be tried again.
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
}

// The manifest is not signed; the package's signed comment is what says which release it is.
TEST_F(UpdaterTest, AnOlderSignedPackageOfferedAsNewerIsRefused) {
  const std::string package = "genuine 0.9.0 release";
  Updater updater(options());
  // The first and fourth rows are signed as another version than the one offered. The second and
  // third agree with the offer but aren't newer than 0.9.1. The last has a valid signature whose
  // comment holds no version at all.
  struct Case {
    std::string comment, offered, error;
  } cases[] = {
      {"mavikord 0.9.0", "9.9.9", "The update package is signed as version 0.9.0, not as the 9.9.9 on offer."},
      {"mavikord 0.9.0", "0.9.0", "The update package is signed as version 0.9.0, which is not newer than this 0.9.1."},
      {"mavikord 0.9.1", "0.9.1", "The update package is signed as version 0.9.1, which is not newer than this 0.9.1."},
      {"mavikord 1.0.0-rc.1", "1.0.0", "The update package is signed as version 1.0.0-rc.1, not as the 1.0.0 on offer."},
      {"timestamp:1765000000\tfile:package", "9.9.9", "The update package's signature names no version."},
  };
  for (const auto& c : cases) {
    UpdateOffer offer{c.offered, "0.9.1", "", "", "", key->sign(package, false, c.comment)};
    auto refused = updater.install(offer, package);
    ASSERT_FALSE(refused) << c.comment;
    EXPECT_EQ(refused.error(), c.error);
  }
  EXPECT_EQ(test::read_file(program), "old program");
  // The package bytes are those refused above; a signed comment naming 1.0.0 is what makes them
  // acceptable. The tab ends the version, so the text after it is ignored.
  UpdateOffer newer{"1.0.0", "0.9.1", "", "", "", key->sign(package, false, "mavikord 1.0.0\tfile:package")};
  EXPECT_TRUE(updater.install(newer, package));
  // The version must follow the program's name and have three parts. A leading v is dropped and
  // later words are ignored, so "v2.0.1 nightly" gives 2.0.1, while "2.0" or another name gives
  // nothing.
  EXPECT_EQ(signed_version("mavikord v2.0.1 nightly"), "2.0.1");
  EXPECT_EQ(signed_version("mavikord 2.0"), std::nullopt);
  EXPECT_EQ(signed_version("other 2.0.1"), std::nullopt);
}

// The page's "Downloading {p}%" moves: the download tells how far it is, paced, and once at the end.
TEST_F(UpdaterTest, DownloadReportsProgressPacedAndAtTheEnd) {
  const std::string package(64 * 1024, 'p');
  httplib::Server server;
  int port = server.bind_to_any_port("127.0.0.1");
  server.Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
    // Giving the size up front announces the length to the client, which is where the total in the
    // reports comes from.
    res.set_content_provider(package.size(), "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               // 65536 bytes in pieces of 4096 make 16 pieces, and 16 pauses of 30
                               // ms stretch the download to about 480 ms, long enough for several
                               // paced reports.
                               std::this_thread::sleep_for(std::chrono::milliseconds(30));
                               sink.write(package.data() + offset, std::min<size_t>(4096, package.size() - offset));
                               return true;
                             });
  });
  server.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    // A chunked answer announces no length, so its reports must carry no total. The call to done
    // ends it after 1000 bytes.
    res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
      sink.write(package.data(), 1000);
      sink.done();
      return true;
    });
  });
  ListeningServer listening(server);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  struct Report {
    std::chrono::steady_clock::time_point at;
    std::uint64_t received;
    std::optional<std::uint64_t> total;
  };
  std::vector<Report> reports;
  auto record = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    reports.push_back({std::chrono::steady_clock::now(), received, total});
  };
  UpdateOffer offer{"9.9.9", "0.9.1", "", "", base + "/pkg", key->sign(package)};
  auto done = Updater(options()).download_and_install(offer, record);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(test::read_file(program), package);
  ASSERT_GE(reports.size(), 3u);  // 16 pieces over about half a second
  // One report for each piece would give 16. With at least 100 ms between them, about 480 ms
  // leaves room for roughly five and the closing one; the bound allows for a slower machine.
  EXPECT_LE(reports.size(), 9u);
  EXPECT_EQ(reports.back().received, package.size());
  EXPECT_EQ(reports.back().total, package.size());
  // The last report is left out because it comes at the end of the download, however soon after
  // the one before it. The others must grow and keep their distance.
  for (size_t i = 1; i + 1 < reports.size(); ++i) {
    EXPECT_GT(reports[i].received, reports[i - 1].received);
    EXPECT_GE(reports[i].at - reports[i - 1].at, std::chrono::milliseconds(100));
  }

  reports.clear();
  auto unsized = http_get(base + "/chunked", std::chrono::seconds(5), 1u << 20, record);
  ASSERT_TRUE(unsized) << unsized.error();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().received, 1000u);
  EXPECT_EQ(reports.back().total, std::nullopt);
  // The limit of 1000 bytes is far below the 65536 on offer, so the fetch ends in an error rather
  // than a shortened body.
  EXPECT_EQ(http_get(base + "/pkg", std::chrono::seconds(5), 1000).error(), "The update server sent more than expected.");
  EXPECT_EQ(http_get(base + "/none", std::chrono::seconds(5), 1000).error(), "The update server answered 404.");
}

// "Restart now" runs the new version: the program installs a signed update over its own file
// and restarts; what starts is the new file, not the replaced one still mapped in memory.
TEST_F(UpdaterTest, RestartAfterAnUpdateRunsTheNewVersion) {
  // Puts a real executable in the program's place, since the update has to replace the file of a
  // process that is running from it.
  fs::copy_file(SHELL_RESTART_CHILD, program, fs::copy_options::overwrite_existing);
  // The new version is a shell script that writes its own path to the marker, so the marker's text
  // shows both that it ran and from where.
  const std::string package = "#!/bin/sh\necho \"new version from $0\" > \"$MK_RESTART_MARKER\"\n";
  test::write_file(key->dir / "new", package);
  test::write_file(key->dir / "new.minisig", key->sign(package));
  const fs::path marker = install_dir / "marker";
  // The child gets the key, the new package and its signature as arguments. MK_RESTARTED is
  // removed so that a value inherited from the test's own environment can't reach it.
  auto r = run_process({program.string(), key->pub_b64, (key->dir / "new").string(), (key->dir / "new.minisig").string()},
                       {.time_limit = std::chrono::seconds(20),
                        .extra_env = {{"MK_RESTART_MARKER", marker.string()}},
                        .remove_env = {"MK_RESTARTED"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0) << r->err;
  EXPECT_EQ(test::read_file(program), package);
  ASSERT_TRUE(fs::exists(marker)) << r->err;
  // $0 is the path the script was started by, so the restart must use the installed path and find
  // the new contents there.
  EXPECT_EQ(test::read_file(marker), "new version from " + program.string() + "\n");
}

// The notice in the window that asked hears how far the download is, in the page's terms.
TEST(UpdaterFacility, DownloadSendsProgressToTheCallingWindow) {
  const std::string package(20000, 'u');
  httplib::Server server;
  int port = server.bind_to_any_port("127.0.0.1");
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // The short manifest form, with address and signature at the top level instead of under
  // "platforms". The signature is no real one, which a download without an install doesn't notice.
  nlohmann::json manifest = {{"version", "1.0.0"}, {"url", base + "/pkg"}, {"signature", "unchecked until install"}};
  server.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) { res.set_content(manifest.dump(), "application/json"); });
  server.Get("/pkg", [&](const httplib::Request&, httplib::Response& res) { res.set_content(package, "application/octet-stream"); });
  ListeningServer listening(server);

  test::TestHost host;
  FakeShell shell;
  auto ctx = generate_context({});
  ASSERT_TRUE(ctx);
  WorkerPool pool;
  UpdaterOptions o;
  o.manifest_url = base + "/latest.json";
  o.current_version = "0.9.1";
  o.time_limit = std::chrono::seconds(5);
  IpcRouter router(*ctx, host.dispatcher(), shell, pool, o);
  // Turns the router's callback into a plain return value. The lock is taken after handle returns,
  // so an answer given during the call doesn't block, and one given earlier is seen by the wait's
  // condition. After 20 seconds without an answer the result is an error, not a hang.
  auto call = [&](const std::string& name) {
    std::optional<Result<nlohmann::json>> answer;
    std::mutex m;
    std::condition_variable cv;
    router.handle(name, nlohmann::json::object(), "job-7", PageOrigin::local, [&](Result<nlohmann::json> r) {
      std::lock_guard lock(m);
      answer = std::move(r);
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return answer.has_value(); });
    return answer.value_or(fail("no answer"));
  };
  auto offer = call("plugin:updater|check");
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ((*offer)["version"], "1.0.0");
  // Passes no arguments, so it doesn't say which update is meant; the check is made first.
  auto downloaded = call("plugin:updater|download");
  ASSERT_TRUE(downloaded) << downloaded.error();

  std::vector<FakeShell::Event> progress;
  for (auto& e : shell.events())
    if (e.name == "update-progress") progress.push_back(e);
  ASSERT_FALSE(progress.empty());
  // "job-7" is the label the calls were made under, and each progress event must be addressed to
  // it.
  for (const auto& e : progress) EXPECT_EQ(e.target, "job-7");
  EXPECT_EQ(progress.back().payload, nlohmann::json::parse(R"({"received":20000,"total":20000})"));
}

TEST(UpdateManifest, BadManifestsAndPlainHttp) {
  // Broken JSON and a version that isn't text give the same sentence. The third manifest can be
  // read and is newer, but holds no package address.
  EXPECT_EQ(read_update_manifest("{", "0.9.1").error(), "The update information can't be read.");
  EXPECT_EQ(read_update_manifest(R"({"version": 5})", "0.9.1").error(), "The update information can't be read.");
  EXPECT_EQ(read_update_manifest(R"({"version": "2.0.0"})", "0.9.1").error(), "The update offers no package for this computer.");
  // Plain HTTP to another host is refused by its address, while the tests above fetch over HTTP
  // from 127.0.0.1.
  EXPECT_EQ(http_get("http://example.com/x", std::chrono::seconds(1), 10).error(),
            "The update address must use HTTPS: http://example.com/x");
}

// The user can turn the check at start off; the program then asks nothing of anyone.
TEST(UpdateCheck, TurnedOffAsksNothing) {
  httplib::Server server;
  int asked = 0;
  server.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    res.set_content(R"({"version": "9.0.0", "url": "http://127.0.0.1/x", "signature": "s"})", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ListeningServer serving(server);
  // A stop that came before the listening began would leave the thread serving for ever.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::setenv("MAVIKORD_URL_UPDATE", ("http://127.0.0.1:" + std::to_string(port) + "/latest.json").c_str(), 1);
  ::setenv("MAVIKORD_UPDATE_CHECK", "off", 1);
  // The environment is read while a context is generated, so the order matters: this one sees the
  // check switched off, and the next is made after that switch is removed but while the server's
  // address is still set.
  auto off = generate_context({});
  ::unsetenv("MAVIKORD_UPDATE_CHECK");
  auto on = generate_context({});
  ::unsetenv("MAVIKORD_URL_UPDATE");
  ASSERT_TRUE(off && on);
  EXPECT_TRUE(off->config.updater.endpoints.empty());
  // No manifest address is given, matching the empty endpoint list. The check must then succeed
  // with no offer and without a request, which the counter confirms.
  UpdaterOptions options;
  options.current_version = "0.9.1";
  auto offer = Updater(options).check();
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_FALSE(*offer);
  EXPECT_EQ(asked, 0);
  // Without the switch, a test build asks its server at start.
  if (update_overrides_allowed()) {
    // Uses the address from the context made without the switch. The counter going from 0 to 1
    // also shows that the server was reachable, so the earlier zero wasn't due to a dead server.
    options.manifest_url = on->config.updater.endpoints.at(0);
    EXPECT_TRUE(Updater(options).check());
    EXPECT_EQ(asked, 1);
  }
}

}  // namespace
}  // namespace mk
