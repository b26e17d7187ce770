// Which local files the page may show through the asset protocol.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/config.h"
#include "common/path_checks.h"
#include "shell/asset_read.h"
#include "shell/asset_scope.h"
#include "shell/folder_names.h"
#include "shell/page_assets.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

namespace fs = std::filesystem;

TEST(AssetScope, HomeAndChosenFoldersButNoHiddenOrSystemFiles) {
  test::TempHome home;
  test::TempDir outside;
  const fs::path h = home.path();
  fs::create_directories(h / "Pictures" / "Shoot été");
  test::write_file(h / "Pictures" / "Shoot été" / "frame 1.jpg", "jpg");
  fs::create_directories(h / ".ssh");
  test::write_file(h / ".ssh" / "id_ed25519", "secret");
  test::write_file(h / ".hidden.jpg", "x");
  fs::create_directories(h / ".local/share/com.querbalt.mavikord/previews");
  test::write_file(h / ".local/share/com.querbalt.mavikord/previews/p.jpg", "x");
  test::write_file(outside / "card.jpg", "x");
  fs::create_symlink("/etc/passwd", h / "Pictures" / "passwd.jpg");
  fs::create_symlink(h / ".ssh" / "id_ed25519", h / "Pictures" / "key.jpg");

  auto ctx = generate_context({});
  ASSERT_TRUE(ctx);
  AssetScope scope(ctx->config.asset_allow, ctx->config.asset_deny);
  auto allowed = [&](const fs::path& p) { return scope.resolve(p.string()).has_value(); };

  EXPECT_TRUE(allowed(h / "Pictures" / "Shoot été" / "frame 1.jpg"));
  EXPECT_TRUE(allowed(h / ".local/share/com.querbalt.mavikord/previews/p.jpg"));  // the app's own folder
  EXPECT_FALSE(allowed(h / ".ssh" / "id_ed25519"));
  EXPECT_FALSE(allowed(h / ".hidden.jpg"));
  EXPECT_FALSE(allowed(h / "Pictures" / "passwd.jpg"));  // a link out to a system file
  EXPECT_FALSE(allowed(h / "Pictures" / "key.jpg"));     // a link to a hidden file
  EXPECT_FALSE(allowed("/etc/passwd"));
  EXPECT_FALSE(allowed("/proc/self/environ"));
  EXPECT_FALSE(allowed(outside / "card.jpg"));
  EXPECT_FALSE(allowed(h / "Pictures"));  // folders are not served
  EXPECT_EQ(scope.resolve("relative.jpg").error(), "This file isn't available to the page: relative.jpg");
  EXPECT_EQ(scope.resolve((h / "gone.jpg").string()).error(), "The file isn't there any more: " + (h / "gone.jpg").string());

  // The root of the system volume, named by mistake, opens nothing beside what it allowed.
  scope.allow_folder("/");
  EXPECT_FALSE(allowed(outside / "card.jpg"));
  scope.allow_folder(outside.path());  // the user chose it in a dialog
  EXPECT_TRUE(allowed(outside / "card.jpg"));
}

// What the asset route opens is what it checks: the file itself may not be a link (inside the
// scope or out), nor anything but a plain file; folders on the way are followed, and the file's
// real place is what must lie in the scope.
// The chosen folders' set knows each folder by its whole text: not its parent, a child, a
// sibling or a folder of the same name elsewhere; each once, however often it is named, also
// across the growth of a season's three hundred thousand folders.
TEST(FolderNames, EachFolderByItsWholeText) {
  FolderNames names;
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(names.contains("/media/RAID-A/Day 01/A001"));
  for (const char* p : {"/media/RAID-A/Day 01/A001", "/media/RAID-A/Day 01/A002", "/media/T7/Day 01/A001", "/solo", "rel"})
    EXPECT_TRUE(names.insert(p)) << p;
  EXPECT_FALSE(names.insert("/media/RAID-A/Day 01/A001"));
  EXPECT_EQ(names.size(), 5u);
  for (const char* p : {"/media/RAID-A/Day 01/A001", "/media/RAID-A/Day 01/A002", "/media/T7/Day 01/A001", "/solo", "rel"})
    EXPECT_TRUE(names.contains(p)) << p;
  for (const char* p : {"/media/RAID-A/Day 01", "/media/RAID-A/Day 01/A001/CLIPS", "/media/RAID-A/Day 01/A00",
                        "/media/RAID-A/Day 01/A0011", "/media/RAID-A/Day 02/A001", "/media/T7/Day 01/A002", "/",
                        "", "/sol", "/solo/", "media/RAID-A/Day 01/A001"})
    EXPECT_FALSE(names.contains(p)) << p;

  FolderNames season;
  std::vector<std::string> all;
  for (int drive = 0; drive < 3; ++drive)
    for (int card = 0; card < 100000; ++card)
      all.push_back("/media/crew/D" + std::to_string(drive) + "/Day " + std::to_string(card / 1000) + "/A" +
                    std::to_string(card % 1000));
  for (const std::string& p : all) ASSERT_TRUE(season.insert(p)) << p;
  for (const std::string& p : all) ASSERT_FALSE(season.insert(p)) << p;
  EXPECT_EQ(season.size(), all.size());
  for (const std::string& p : all) ASSERT_TRUE(season.contains(p)) << p;
  EXPECT_FALSE(season.contains("/media/crew/D3/Day 0/A0"));
  EXPECT_FALSE(season.contains("/media/crew/D0/Day 0/A1000"));
}

TEST(AssetScope, OpensOnlyPlainFilesWhoseRealPlaceIsInTheScope) {
  test::TempHome home;
  test::TempDir outside;
  const fs::path h = home.path();
  test::write_file(h / "Shoot" / "A.jpg", "inside");
  test::write_file(outside / "B.jpg", "outside");
  fs::create_symlink(h / "Shoot" / "A.jpg", h / "Shoot" / "link-in.jpg");
  fs::create_symlink(outside / "B.jpg", h / "Shoot" / "link-out.jpg");
  fs::create_directory_symlink(h / "Shoot", h / "Alias");
  fs::create_directory_symlink(outside.path(), h / "Away");
  ASSERT_EQ(::mkfifo((h / "Shoot" / "pipe.jpg").c_str(), 0600), 0);
  auto ctx = generate_context({});
  ASSERT_TRUE(ctx);
  AssetScope scope(ctx->config.asset_allow, ctx->config.asset_deny);

  const std::string refused = "This file isn't available to the page: ";
  const struct {
    fs::path path;
    std::string error;  // empty: opened, as the real file below
    fs::path real;
  } cases[] = {
      {h / "Shoot" / "A.jpg", "", h / "Shoot" / "A.jpg"},
      {h / "Alias" / "A.jpg", "", h / "Shoot" / "A.jpg"},  // a linked folder leads to its real place
      {h / "Shoot" / "link-in.jpg", refused + (h / "Shoot" / "link-in.jpg").string(), {}},
      {h / "Shoot" / "link-out.jpg", refused + (h / "Shoot" / "link-out.jpg").string(), {}},
      {h / "Away" / "B.jpg", refused + (h / "Away" / "B.jpg").string(), {}},
      {h / "Shoot" / "pipe.jpg", refused + (h / "Shoot" / "pipe.jpg").string(), {}},  // and it doesn't block
      {h / "Shoot", refused + (h / "Shoot").string(), {}},
      {h / "Shoot" / "gone.jpg", "The file isn't there any more: " + (h / "Shoot" / "gone.jpg").string(), {}},
      {"relative.jpg", refused + "relative.jpg", {}},
  };
  for (const auto& c : cases) {
    auto opened = scope.open(c.path.string());
    if (c.error.empty()) {
      ASSERT_TRUE(opened) << c.path << ": " << opened.error();
      EXPECT_EQ(opened->real(), c.real);
      EXPECT_EQ(opened->size(), 6u);
      char bytes[6];
      EXPECT_EQ(::pread(opened->fd(), bytes, sizeof bytes, 0), 6);
      EXPECT_EQ(std::string(bytes, 6), "inside");
    } else {
      ASSERT_FALSE(opened) << c.path;
      EXPECT_EQ(opened.error(), c.error);
    }
  }
}

// A chosen folder stays the folder that was chosen: renamed away and a link put in its name
// (anyone who can rename entries on a shared drive or in a card's folder can), it leads the page
// neither to a hidden folder nor to any other; put back, it is viewable again. The same for a
// folder chosen by a link's name (a mount folder's alias) whose link is pointed elsewhere.
TEST(AssetScope, AChosenFolderSwappedForALinkServesNothingOutsideIt) {
  test::TempHome home;
  test::TempDir outside;
  const fs::path h = home.path();
  test::write_file(h / ".ssh" / "id_rsa", "KEY");
  test::write_file(outside / "other" / "id_rsa", "OTHER");
  test::write_file(outside / "job" / "chosen" / "A001.jpg", "A001");
  test::write_file(outside / "drive" / "A001.jpg", "A001");
  fs::create_directory_symlink(outside / "drive", outside / "alias");
  auto ctx = generate_context({});
  ASSERT_TRUE(ctx);
  AssetScope scope(ctx->config.asset_allow, ctx->config.asset_deny);
  const struct {
    const char* what;
    fs::path chosen;
  } shapes[] = {{"a folder chosen by its own name", outside / "job" / "chosen"},
                {"a folder chosen by a link's name", outside / "alias"}};
  for (const auto& shape : shapes) {
    scope.allow_folder(shape.chosen);
    auto opened = scope.open((shape.chosen / "A001.jpg").string());
    ASSERT_TRUE(opened) << shape.what << ": " << opened.error();
    const fs::path real = fs::canonical(shape.chosen);
    const fs::path kept = outside / "kept";
    for (const fs::path& target : {h / ".ssh", outside / "other"}) {
      if (fs::is_symlink(shape.chosen)) fs::remove(shape.chosen);
      else fs::rename(shape.chosen, kept);
      fs::create_directory_symlink(target, shape.chosen);
      const std::string asked = (shape.chosen / "id_rsa").string();
      auto swapped = scope.open(asked);
      EXPECT_FALSE(swapped) << shape.what << " swapped for a link to " << target << " served " << swapped->real();
      if (!swapped) {
        EXPECT_EQ(swapped.error(), "This file isn't available to the page: " + asked);
      }
      EXPECT_FALSE(scope.open((target / "id_rsa").string())) << target;
      fs::remove(shape.chosen);
      if (fs::exists(kept)) fs::rename(kept, shape.chosen);
      else fs::create_directory_symlink(real, shape.chosen);
    }
    // Back as it was, it is the folder that was chosen.
    EXPECT_TRUE(scope.open((shape.chosen / "A001.jpg").string())) << shape.what;
  }
}

// A folder mounted over after it was chosen (a bind mount of the home's ~/.ssh, say) keeps its
// name and its place but is another folder: nothing below it is served, whether a picture was
// opened there before or the folder was only chosen. Bind mounts need root and a mount
// namespace of the test's own.
TEST(AssetScope, AChosenFolderMountedOverServesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
  test::TempHome home;
  test::TempDir outside;
  const fs::path h = home.path();
  test::write_file(h / ".ssh" / "id_rsa", "KEY");
  test::write_file(outside / "viewed" / "A001.jpg", "A001");
  test::write_file(outside / "only chosen" / "A002.jpg", "A002");
  auto ctx = generate_context({});
  ASSERT_TRUE(ctx);
  AssetScope scope(ctx->config.asset_allow, ctx->config.asset_deny);
  scope.allow_folder(outside / "viewed");
  scope.allow_folder(outside / "only chosen", outside / "only chosen");
  ASSERT_TRUE(scope.open((outside / "viewed" / "A001.jpg").string()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    int served = 0;
    for (const char* chosen : {"viewed", "only chosen"}) {
      if (::mount((h / ".ssh").c_str(), (outside / chosen).c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(77);
      if (scope.open((outside / chosen / "id_rsa").string())) served |= chosen[0] == 'v' ? 1 : 2;
      ::umount((outside / chosen).c_str());
    }
    // Unmounted again, it is the folder that was chosen.
    if (!scope.open((outside / "viewed" / "A001.jpg").string())) served |= 4;
    ::_exit(served);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace or bind mount can be made here";
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "served from under a folder mounted over after a picture was opened there";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "served from under a chosen folder mounted over";
  EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "the folder unmounted again served nothing";
}

// A file read on its own thread, which holds a file table of its own: what it opened is
// checked in that table (the program's would name another file by the same number), its head
// and then the part asked come on the socket, and a refusal comes with the scope's sentence.
TEST(AssetRead, OpensInItsOwnTableAndSendsThePartAsked) {
  test::TempHome home;
  test::TempDir chosen;
  std::string bytes(700'000, 'x');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  test::write_file(chosen / "frame 1.jpg", bytes);
  test::write_file(chosen / ".hidden.jpg", "x");
  // The program's own files, as a running program has many: the thread's numbers differ.
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) held.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  AssetScope scope({}, {});
  scope.allow_folder(chosen.path());
  struct Case {
    std::uint64_t first, length;
  };
  for (const Case c : {Case{0, 700'000}, Case{650'000, 50'000}, Case{3, 1}}) {
    AssetRead read(scope, (chosen / "frame 1.jpg").string());
    ASSERT_EQ(read.wait(std::chrono::steady_clock::now() + std::chrono::seconds(30)), AssetRead::State::opened)
        << read.sentence();
    EXPECT_EQ(read.size(), 700'000u);
    EXPECT_EQ(read.mime(), "image/jpeg");
    ASSERT_TRUE(read.ask(c.first, c.length));
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(read.socket(), buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(got, bytes.substr(c.first, c.length)) << c.first;
  }
  AssetRead hidden(scope, (chosen / ".hidden.jpg").string());
  EXPECT_EQ(hidden.wait(std::chrono::steady_clock::now() + std::chrono::seconds(30)), AssetRead::State::refused);
  EXPECT_EQ(hidden.sentence(), "This file isn't available to the page: " + (chosen / ".hidden.jpg").string());
  AssetRead gone(scope, (chosen / "gone.jpg").string());
  EXPECT_EQ(gone.wait(std::chrono::steady_clock::now() + std::chrono::seconds(30)), AssetRead::State::refused);
  EXPECT_EQ(gone.sentence(), "The file isn't there any more: " + (chosen / "gone.jpg").string());
  EXPECT_TRUE(asset_reads_end_within(std::chrono::seconds(30)));
  for (int fd : held) ::close(fd);
}

TEST(AssetScope, AddressesDecodeBackToThePath) {
  const std::string path = "/home/ana/Shoot été/a b#c%d?.jpg";
  auto back = percent_decode(percent_encode_path(path));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, path);
  EXPECT_FALSE(percent_decode("%2"));
  EXPECT_FALSE(percent_decode("%zz"));
  EXPECT_FALSE(percent_decode("/a%00b"));
}

// Only what a browser shows without running anything goes out as it is; every other kind is
// sandboxed, so an HTML, SVG or XML file on the computer can't call the program's commands.
TEST(AssetHeaders, DocumentsThatCanRunScriptsAreSandboxed) {
  struct Case {
    const char* file;
    bool sandboxed;
  } cases[] = {
      {"/h/a.jpg", false},  {"/h/a.PNG", false},  {"/h/a.webp", false}, {"/h/a.tif", false},
      {"/h/a.mp4", false},  {"/h/a.mov", false},  {"/h/a.wav", false},  {"/h/a.m4a", false},
      {"/h/a.html", true},  {"/h/a.HTM", true},   {"/h/a.xhtml", true}, {"/h/a.svg", true},
      {"/h/a.xml", true},   {"/h/a.pdf", true},   {"/h/a.js", true},    {"/h/a.json", true},
      {"/h/a.txt", true},   {"/h/a.wasm", true},  {"/h/noext", true},   {"/h/a.cr3", true},
  };
  for (const auto& c : cases) {
    auto headers = asset_response_headers(mime_type_for(c.file));
    bool sandboxed = std::find(headers.begin(), headers.end(),
                               std::pair<std::string, std::string>{"Content-Security-Policy", "sandbox"}) != headers.end();
    EXPECT_EQ(sandboxed, c.sandboxed) << c.file;
  }
  EXPECT_FALSE(is_plain_media("image/svg+xml"));
  EXPECT_FALSE(is_plain_media("Image/SVG+XML; charset=utf-8"));
  EXPECT_TRUE(is_plain_media("image/jpeg"));
}

TEST(PageAssets, IndexGetsThePolicyAndUnknownFilesAreNone) {
  EXPECT_EQ(insert_into_head("<html><head><title>x</title></head></html>", "<meta>"),
            "<html><head><meta><title>x</title></head></html>");
  EXPECT_EQ(insert_into_head("<p>bare</p>", "<meta>"), "<meta><p>bare</p>");
  EXPECT_EQ(csp_meta("a 'self'; b \"x\""), "<meta http-equiv=\"Content-Security-Policy\" content=\"a 'self'; b &quot;x&quot;\">");
  auto ctx = generate_context(embedded_assets());
  ASSERT_TRUE(ctx);
  auto index = page_asset(ctx->assets, "/");
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->mime.starts_with("text/html"));
  EXPECT_NE(index->bytes.find("<"), std::string::npos);
  EXPECT_TRUE(page_asset(ctx->assets, "/index.html?x=1"));
  EXPECT_FALSE(page_asset(ctx->assets, "/assets/none.js"));
  EXPECT_FALSE(page_asset(ctx->assets, "/../etc/passwd"));
  std::string env = page_environment_script(*ctx, "job-1", "webkit", kAssetBase);
  EXPECT_NE(env.find(R"("platform":"linux")"), std::string::npos);
  EXPECT_NE(env.find(R"("sep":"/")"), std::string::npos);
  EXPECT_NE(env.find(R"("window":"job-1")"), std::string::npos);
}

// The page shows and opens exactly the addresses the openers accept, settings included.
TEST(PageAssets, BrotliIsTakenOnlyWhereTheBrowserAcceptsIt) {
  const std::pair<const char*, bool> cases[] = {
      {"gzip, deflate, br", true}, {"br", true}, {" BR ;q=0.5", true}, {"br;q=1.0, gzip", true},
      {"gzip, br;q=0", false},     {"br; q=0.000", false}, {"", false}, {"gzip", false},
      {"brotli, xbr", false},      {"identity", false},
  };
  for (auto [header, accepted] : cases) EXPECT_EQ(accepts_brotli(header), accepted) << header;
}

TEST(PageAssets, EnvironmentCarriesTheMakersAddresses) {
  auto ctx = generate_context({});
  ASSERT_TRUE(ctx);
  for (const char* v : {"MAVIKORD_SITE_HOST", "MAVIKORD_DOWNLOAD_HOST", "MAVIKORD_SUPPORT_ADDRESS"}) unsetenv(v);
  EXPECT_NE(page_environment_script(*ctx, "main", "http", "/asset/")
                .find(R"("addresses":{"download":"https://releases.querbalt.com/mavikord/",)"
                      R"("site":"https://mavikord.querbalt.com","support":"support@querbalt.com"})"),
            std::string::npos);
  setenv("MAVIKORD_SITE_HOST", "site.test", 1);
  setenv("MAVIKORD_DOWNLOAD_HOST", "get.site.test", 1);
  setenv("MAVIKORD_SUPPORT_ADDRESS", "help@site.test", 1);
  std::string env = page_environment_script(*ctx, "main", "http", "/asset/");
  for (const char* v : {"MAVIKORD_SITE_HOST", "MAVIKORD_DOWNLOAD_HOST", "MAVIKORD_SUPPORT_ADDRESS"}) unsetenv(v);
  EXPECT_NE(env.find(R"("addresses":{"download":"https://get.site.test/mavikord/",)"
                     R"("site":"https://site.test","support":"help@site.test"})"),
            std::string::npos)
      << env;
}

// The map's tile servers and the clock page are settings; a local http tile server is let into
// the image policy by its origin, and a setting that isn't a clean address is ignored.
TEST(PageAssets, MapAddressesFollowTheirSettings) {
  const char* names[] = {"MAVIKORD_URL_TILES_SATELLITE", "MAVIKORD_URL_TILES_MAP", "MAVIKORD_URL_CLOCK"};
  for (const char* v : names) unsetenv(v);
  auto ctx = generate_context({});
  ASSERT_TRUE(ctx);
  EXPECT_NE(page_environment_script(*ctx, "main", "http", "/asset/")
                .find(R"("map":{"clock":"https://mavikord.querbalt.com/clock","tilesMap":"https://tile.openstreetmap.org",)"
                      R"("tilesSatellite":"https://server.arcgisonline.com"})"),
            std::string::npos);
  setenv("MAVIKORD_URL_TILES_SATELLITE", "http://127.0.0.1:4711/sat/", 1);
  setenv("MAVIKORD_URL_TILES_MAP", "http://127.0.0.1:4712\"><img src=x>", 1);
  setenv("MAVIKORD_URL_CLOCK", "javascript:alert(1)", 1);
  auto local = generate_context({});
  std::string env = page_environment_script(*local, "main", "http", "/asset/");
  for (const char* v : names) unsetenv(v);
  ASSERT_TRUE(local);
  EXPECT_NE(local->config.csp.find("data: blob: https: http://127.0.0.1:4711;"), std::string::npos) << local->config.csp;
  EXPECT_EQ(local->config.csp.find("4712"), std::string::npos) << local->config.csp;
  EXPECT_NE(env.find(R"("map":{"clock":"https://mavikord.querbalt.com/clock","tilesMap":"https://tile.openstreetmap.org",)"
                     R"("tilesSatellite":"http://127.0.0.1:4711/sat"})"),
            std::string::npos)
      << env;
  EXPECT_EQ(url_origin("https://a.test:8443/x/y"), "https://a.test:8443");
  EXPECT_EQ(url_origin("ftp://a.test/"), "");
  EXPECT_EQ(url_origin("https://user@a.test/"), "");
}

// The crew relay a shoot goes online with is a setting the page receives; a plain-http one (a
// local relay) is let into the fetch policy by its origin, as local tile servers are into images.
TEST(PageAssets, TheCrewRelayAddressFollowsItsSetting) {
  unsetenv("MAVIKORD_URL_CREW_RELAY");
  auto ctx = generate_context({});
  ASSERT_TRUE(ctx);
  EXPECT_NE(page_environment_script(*ctx, "main", "http", "/asset/").find(R"("crewRelay":"https://relay.querbalt.com")"),
            std::string::npos);
  auto directive = [](const std::string& csp, const std::string& name) {
    auto at = csp.find(name + " ");
    return at == std::string::npos ? std::string() : csp.substr(at, csp.find(';', at) - at);
  };
  const std::string fetch = "connect-src 'self' ipc: " + std::string(kPageOrigin) + " https:";
  EXPECT_EQ(directive(ctx->config.csp, "connect-src"), fetch);
  setenv("MAVIKORD_URL_CREW_RELAY", "http://127.0.0.1:4790/relay/", 1);
  auto local = generate_context({});
  std::string env = page_environment_script(*local, "main", "http", "/asset/");
  setenv("MAVIKORD_URL_CREW_RELAY", "http://127.0.0.1:4791 'unsafe-eval'", 1);
  auto dirty = generate_context({});
  unsetenv("MAVIKORD_URL_CREW_RELAY");
  EXPECT_NE(env.find(R"("crewRelay":"http://127.0.0.1:4790/relay")"), std::string::npos) << env;
  EXPECT_EQ(directive(local->config.csp, "connect-src"), fetch + " http://127.0.0.1:4790") << local->config.csp;
  EXPECT_EQ(directive(local->config.csp, "img-src").find("4790"), std::string::npos);
  EXPECT_EQ(directive(dirty->config.csp, "connect-src"), fetch) << dirty->config.csp;
  EXPECT_EQ(dirty->config.csp.find("unsafe-eval"), std::string::npos) << dirty->config.csp;
}

}  // namespace
}  // namespace mk
