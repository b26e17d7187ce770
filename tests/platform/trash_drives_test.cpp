// The checks and the Trash on real mounts the test makes (root, loop devices, tmpfs, FUSE),
// and the whole program through `mavikord --call`. Each test says why it skips.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "platform/process.h"
#include "platform/trash.h"
#include "support/sanitizer_env.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using test::read_file;
using test::TempDir;
using test::TempHome;
using test::write_file;

// Returns what went wrong, not whether it went well: nullopt means the command ran and exited
// cleanly, so "if (auto e = run(...))" is the failure branch. A command that couldn't be run gives
// run_process's own error; one that ran and failed gives its name and its error output.
std::optional<std::string> run(const std::vector<std::string>& argv, std::string* out = nullptr) {
  auto r = run_process(argv, {.time_limit = std::chrono::seconds(60)});
  if (!r) return r.error();
  // Filled before the exit is judged, so a caller gets the output of a failed command too.
  if (out) *out = r->out;
  if (!r->succeeded()) return argv[0] + " failed: " + r->err;
  return std::nullopt;
}

// A drive the test makes and mounts on a folder of its own, unmounted (and its loop device
// let go) when the test ends, whatever happened.
class Drive {
 public:
  // ext4_ro starts out writable like ext4 and only turns read-only in make_read_only().
  enum class Kind { ext4, ext4_ro, tmpfs, fat };
  // Never throws for a missing tool or right: each step that can't be done leaves its reason in
  // why_ and returns, and the test skips on it. mounted_ is set only after a mount succeeded and
  // device_ is kept only while a loop device is attached, so the destructor undoes just what was
  // really done, wherever the constructor stopped.
  explicit Drive(Kind kind, std::string tmpfs_options = "size=64m") {
    if (::geteuid() != 0) { why_ = "needs root to mount drives"; return; }
    mount_ = (dir_ / "drive").string();
    fs::create_directories(mount_);
    if (kind == Kind::tmpfs) {
      if (auto e = run({"mount", "-t", "tmpfs", "-o", tmpfs_options, "tmpfs", mount_})) { why_ = "no tmpfs: " + *e; return; }
      mounted_ = true;
      return;
    }
    const std::string image = (dir_ / "drive.img").string();
    { std::ofstream(image).close(); }
    // Grows the empty file to 64 MiB without writing it, which gives mkfs a size to format.
    fs::resize_file(image, 64u << 20);
    if (kind == Kind::fat) {
      for (const char* t : {"mkfs.vfat", "fusefat"})
        if (!find_program(t)) { why_ = std::string(t) + " is not installed (scripts/setup.sh installs it)"; return; }
      if (!fs::exists("/dev/fuse")) { why_ = "no /dev/fuse here"; return; }
      // losetup prints the device it picked, with a newline that is stripped below before the name
      // is used as an argument. On failure device_ is emptied so that the destructor doesn't try
      // to detach whatever was printed.
      if (auto e = run({"losetup", "-f", "--show", image}, &device_)) { why_ = "no loop device: " + *e; device_.clear(); return; }
      while (!device_.empty() && (device_.back() == '\n' || device_.back() == ' ')) device_.pop_back();
      // From here on a failure leaves device_ set, so the loop device is still let go although
      // nothing was mounted.
      if (auto e = run({"mkfs.vfat", "-n", "FATCARD", device_})) { why_ = *e; return; }
      if (auto e = run({"fusefat", "-o", "rw+", device_, mount_})) { why_ = "FUSE mount failed: " + *e; return; }
      mounted_ = true;
      return;
    }
    if (auto e = run({"mkfs.ext4", "-q", "-L", "TRASHTEST", image})) { why_ = *e; return; }
    // With "-o loop" mount attaches a loop device itself and it is released on unmount, so device_
    // stays empty for ext4 and the destructor has only the mount to undo.
    if (auto e = run({"mount", "-o", "loop", image, mount_})) { why_ = "can't mount ext4 loop images: " + *e; return; }
    mounted_ = true;
    if (kind == Kind::ext4_ro) ro_pending_ = true;
  }
  // Files are made before a read-only drive is switched to read-only.
  void make_read_only() {
    // Does nothing for the other kinds. A failed remount shows up only in why_, so a test has to
    // use NEED again after this call or it would go on with a writable drive.
    if (ro_pending_)
      if (auto e = run({"mount", "-o", "remount,ro", mount_})) why_ = "can't remount read-only: " + *e;
  }
  ~Drive() {
    // A plain unmount fails while something still holds a file on the drive; the lazy one then
    // takes it out of the folder tree at once and finishes when the last user lets go.
    if (mounted_ && ::umount2(mount_.c_str(), 0) != 0) ::umount2(mount_.c_str(), MNT_DETACH);
    // Comes after the unmount because the file system is still using the device until then. The
    // result is dropped: a destructor has no one to tell.
    if (!device_.empty()) (void)run({"losetup", "-d", device_});
  }
  const std::string& skip_reason() const { return why_; }
  const std::string& mount() const { return mount_; }
  // The name has to be relative: joining an absolute path would replace the mount point, and the
  // file would land outside the drive.
  std::string at(const std::string& rel) const { return (fs::path(mount_) / rel).string(); }

 private:
  // Members are destroyed after the destructor's body, so the folder and the image in it are
  // removed only once the drive has been unmounted from it.
  TempDir dir_;
  std::string mount_, device_, why_;
  bool mounted_ = false, ro_pending_ = false;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would run on without its drive. It can be used more than once
// on the same drive, as why_ may be set later.
#define NEED(drive) \
  if (!(drive).skip_reason().empty()) GTEST_SKIP() << (drive).skip_reason()

// The program itself, one command per run, with the test's home.
struct Program {
  // Held by reference, so the home must outlive the Program.
  const TempHome& home;
  // The default lets Program{home} stand alone; while it is empty, env() leaves XDG_RUNTIME_DIR as
  // the test run has it.
  std::string runtime = {};  // XDG_RUNTIME_DIR when the call runs as another user
  // All the XDG folders are set beside HOME, since a value inherited from the session would win
  // over HOME and lead the program to the real user's Trash.
  std::vector<std::pair<std::string, std::string>> env() const {
    std::vector<std::pair<std::string, std::string>> out = {
        {"HOME", home.path().string()}, {"XDG_DATA_HOME", (home.path() / ".local/share").string()},
        {"XDG_CACHE_HOME", (home.path() / ".cache").string()}, {"XDG_CONFIG_HOME", (home.path() / ".config").string()}};
    if (!runtime.empty()) out.emplace_back("XDG_RUNTIME_DIR", runtime);
    return out;
  }
  // The prefix is a command that starts the program, such as strace or setpriv with its options;
  // the program, "--call", the command and the arguments as JSON text are put after it. With no
  // prefix the program is run directly.
  json call(const std::string& command, const json& args, std::vector<std::string> prefix = {}) const {
    const bool traced = !prefix.empty() && prefix.front() == "strace";
    prefix.push_back(MAVIKORD_PROGRAM);
    for (const char* a : {"--call"}) prefix.push_back(a);
    prefix.push_back(command);
    prefix.push_back(args.dump());
    auto extra = env();
    if (traced) extra.push_back(test::traced_child_options());
    auto r = run_process(prefix, {.time_limit = std::chrono::seconds(120), .extra_env = extra});
    EXPECT_TRUE(r && r->succeeded()) << (r ? r->err : r.error());
    // The null value has size 0, so a caller that asserts the number of rows first stops there
    // instead of indexing into nothing.
    if (!r || !r->succeeded()) return json();
    return json::parse(r->out);
  }
};

// ---- space check ----

TEST(SpaceOnDrives, ATightVolumeIsListedOnceAndARoomyOneNot) {
  // A small drive nearly full: it keeps a tenth of itself spare, not the 1 GiB a big one keeps.
  Drive tight(Drive::Kind::tmpfs, "size=64m");
  NEED(tight);
  // 64 MiB is 67,108,864 bytes, so this leaves about 5.1 million free. That is below the 8 MiB
  // tested further down, and also below the spare tenth of 6,710,886 bytes.
  write_file(tight.at("filler.bin"), std::string(62'000'000, 'f'));
  write_file(tight.at("Shoot/A001.jpg"), std::string(5000, 'a'));
  write_file(tight.at("Other/B001.jpg"), std::string(7000, 'b'));
  write_file(tight.at("Shoot/empty.jpg"), "");
  test::TestHost host;
  auto rows = host.call("space_check", {{"files", {tight.at("Shoot/A001.jpg"), tight.at("Other/B001.jpg")}}});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u) << rows->dump();
  EXPECT_EQ((*rows)[0]["volume"], tight.mount());
  // 5000 + 7000: the two files lie in different folders of one drive and are summed in its single
  // row.
  EXPECT_EQ((*rows)[0]["needed"], 12000u);
  EXPECT_LT((*rows)[0]["free"].get<std::uint64_t>(), std::uint64_t{8} << 20);
  EXPECT_EQ((*rows)[0]["spare"], (std::uint64_t{64} << 20) / 10);
  // A file that needs nothing is still listed, because the free space is already below the spare
  // amount on its own.
  auto empty = host.call("space_check", {{"files", {tight.at("Shoot/empty.jpg")}}});
  ASSERT_EQ(empty->size(), 1u);
  EXPECT_EQ((*empty)[0]["needed"], 0u);

  // The size of a tmpfs is a limit, not memory taken at once, so only the 100 MB written below is
  // really used. Some 4.19 billion bytes stay free, far more than the file and the spare need
  // together.
  Drive roomy(Drive::Kind::tmpfs, "size=4g");
  NEED(roomy);
  write_file(roomy.at("big.mov"), std::string(100'000'000, 'm'));
  EXPECT_EQ(*host.call("space_check", {{"files", {roomy.at("big.mov")}}}), json::array());
}

// ---- write check ----

TEST(WriteOnDrives, AReadOnlyMountIsProbedOnceForTwentyFiles) {
  Drive card(Drive::Kind::ext4_ro);
  NEED(card);
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) {
    files.push_back(card.at("DCIM/IMG_" + std::to_string(1000 + i) + ".JPG"));
    write_file(files.back(), "jpeg");
  }
  // Only now, as the files above could not be written on a read-only mount.
  card.make_read_only();
  // Asked again to catch a failed remount, which the first NEED could not know of.
  NEED(card);
  test::TestHost host;
  auto rows = host.call("write_check", {{"files", files}});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 20u);
  // The rows come back in the order the files were given.
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ((*rows)[i]["path"], files[i]);
    EXPECT_EQ((*rows)[i]["message"],
              "Read-only: the card or drive can't be written to (SD card lock switch, or a Mac-formatted drive)");
  }
  if (!find_program("strace")) GTEST_SKIP() << "strace is not installed, so the probes can't be counted";
  TempHome home;
  TempDir trace;
  // "-f" follows the program's threads and children, and the three calls are those that can create
  // a file by name, so a probe made anywhere in the program is in the log.
  std::vector<std::string> prefix = {"strace", "-f", "-qq", "-e", "trace=open,openat,creat", "-o", (trace / "log").string()};
  json traced = Program{home}.call("write_check", {{"files", files}}, prefix);
  EXPECT_EQ(traced.size(), 20u);
  std::string log = read_file(trace / "log");
  size_t probes = 0;
  // Counts each mention of the probe's name; starting one past the last find keeps the search
  // moving.
  for (size_t at = log.find(".mavikord-write-test-"); at != std::string::npos; at = log.find(".mavikord-write-test-", at + 1))
    ++probes;
  EXPECT_EQ(probes, 1u) << log;
}

TEST(WriteOnDrives, FullInodesAStrangerAndNoProbeLeft) {
  // Eight inodes run out long before 4 MiB do: the drive's root, DCIM and A.JPG take some of them,
  // and the loop below uses up the rest. Creating a file then fails for want of space although
  // bytes are free, which is the case tested here.
  Drive tiny(Drive::Kind::tmpfs, "size=4m,nr_inodes=8");
  NEED(tiny);
  fs::create_directories(tiny.at("DCIM"));
  write_file(tiny.at("DCIM/A.JPG"), "a");
  for (int i = 0; i < 16; ++i) {
    std::ofstream f(tiny.at("DCIM/fill" + std::to_string(i)));
    if (!f) break;
  }
  test::TestHost host;
  auto full = host.call("write_check", {{"files", {tiny.at("DCIM/A.JPG")}}});
  ASSERT_TRUE(full) << full.error();
  ASSERT_EQ(full->size(), 1u);
  EXPECT_EQ((*full)[0]["message"], "No space left on the card or drive");

  // A user who may not write in a root-owned folder.
  if (!find_program("setpriv")) GTEST_SKIP() << "setpriv is not installed";
  TempDir shared;
  // Mode 0755: the other user can enter the folder and read the photo, so only writing is refused.
  fs::permissions(shared.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  write_file(shared / "A.JPG", "a");
  TempHome home;
  fs::permissions(home.path(), fs::perms::all);
  // A runtime folder of that user's own: the runner's (root's, 0700, in every desktop session)
  // is shut to it, and the program refuses a socket folder it can't make.
  TempDir runtime;
  // The owner must be the same number that setpriv switches to below; changing it takes root.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(runtime.str().c_str(), 65534, 65534), 0);
  }
  // Clearing the groups matters as well: root's extra groups would otherwise stay with the
  // process.
  json denied = Program{home, runtime.str()}.call("write_check", {{"files", {(shared / "A.JPG").string()}}},
                                   {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  ASSERT_EQ(denied.size(), 1u) << denied.dump();
  EXPECT_EQ(denied[0]["message"], "Permission denied: this computer isn't letting Mavikord write in this folder");
  for (const auto& e : fs::directory_iterator(shared.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".mavikord-write-test-")) << e.path();
}

// ---- trash plan on a file system that ignores case ----

TEST(TrashPlanOnDrives, ACaseBlindCardListsItsSidecarOnce) {
  // On FAT, IMG_1.xmp and IMG_1.XMP name the same file, so looking for both spellings finds one
  // sidecar twice.
  Drive card(Drive::Kind::fat);
  NEED(card);
  write_file(card.at("DCIM/IMG_1.CR3"), std::string(100, 'r'));
  write_file(card.at("DCIM/IMG_1.xmp"), std::string(10, 'x'));
  test::TestHost host;
  auto rows = host.call("trash_plan", {{"paths", {card.at("DCIM/IMG_1.CR3")}}});
  ASSERT_TRUE(rows) << rows.error();
  // One row for the photo and one for the sidecar; a third would be the same sidecar under its
  // other spelling.
  ASSERT_EQ(rows->size(), 2u) << rows->dump();
  EXPECT_EQ((*rows)[0], json::array({card.at("DCIM/IMG_1.CR3"), 100}));
  EXPECT_EQ((*rows)[1][1], 10);
}

// ---- the Trash ----

// A path as `gio trash --list` prints it: bytes past ASCII as \xNN.
std::string gio_escaped(const std::string& path) {
  std::string out;
  // The byte must be unsigned: as a signed char, anything past ASCII would be negative and pass
  // the test below as plain. For example "ë" is the bytes C3 AB and comes out as \xc3\xab, while
  // spaces and percent signs stay as they are.
  for (unsigned char c : path) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
  }
  return out;
}

// gio on a bus of its own, so its Trash service starts with the test's home.
std::vector<std::string> gio(std::vector<std::string> args) {
  // Put in front, so {"trash", "--list"} becomes "dbus-run-session -- gio trash --list".
  args.insert(args.begin(), {"dbus-run-session", "--", "gio"});
  return args;
}

// What other programs see of the Trash, when gio and its Trash service are here.
std::optional<std::string> gio_trash_list(const Program& p, std::string* why) {
  // Nothing here fails a test: the reason goes to *why, and the caller prints it and goes on
  // without the comparison.
  if (!find_program("gio")) { *why = "gio is not installed"; return std::nullopt; }
  if (!find_program("dbus-run-session")) { *why = "dbus-run-session is not installed"; return std::nullopt; }
  if (!fs::exists("/usr/libexec/gvfsd-trash")) { *why = "gvfs' Trash service is not installed"; return std::nullopt; }
  auto r = run_process(gio({"trash", "--list"}), {.time_limit = std::chrono::seconds(30), .extra_env = p.env()});
  if (!r || !r->succeeded()) { *why = "gio trash --list failed: " + (r ? r->err : r.error()); return std::nullopt; }
  return r->out;
}

TEST(TrashOnDrives, RoundTripOnASecondVolumeWithOddNames) {
  Drive drive(Drive::Kind::ext4);
  NEED(drive);
  TempHome home;
  Program program{home};
  // A space, a percent sign and letters past ASCII: the characters a record must escape in its
  // path and that have to come back unchanged.
  const std::vector<std::string> names = {"IMG 0001.CR3", "100% crop.jpg", "Zoë 東京.NEF"};
  std::vector<std::string> paths;
  for (const auto& n : names) {
    paths.push_back(drive.at("Shoot/" + n));
    write_file(paths.back(), "bytes of " + n);
  }
  json moved = program.call("trash_files", {{"paths", paths}});
  ASSERT_EQ(moved.size(), names.size()) << moved.dump();
  // A file on another volume goes to that volume's own Trash, named after the user's id.
  const fs::path trash = fs::path(drive.mount()) / (".Trash-" + std::to_string(::getuid()));
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(moved[i]["ok"], true) << moved[i].dump();
    EXPECT_EQ(moved[i]["to"], (trash / "files" / names[i]).string());
    // The record in a volume's Trash holds the path relative to the mount, so it stays right when
    // the drive is mounted elsewhere.
    EXPECT_EQ(trash_info_path(read_file(trash / "info" / (names[i] + ".trashinfo"))), "Shoot/" + names[i]);
  }
  EXPECT_EQ(fs::status(trash).permissions(), fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(home.path() / ".local/share/Trash/files" / names[0]));

  std::string why;
  if (auto listed = gio_trash_list(program, &why)) {
    // gio shows the full original path, which it can only get by joining the record's relative
    // path to the mount.
    for (const auto& p : paths) EXPECT_NE(listed->find(gio_escaped(p)), std::string::npos) << *listed;
    // An item another program put there comes back too.
    const std::string other = drive.at("Shoot/by gio %.jpg");
    write_file(other, "from gio");
    auto g = run_process(gio({"trash", other}), {.time_limit = std::chrono::seconds(30), .extra_env = program.env()});
    ASSERT_TRUE(g && g->succeeded()) << (g ? g->err : g.error());
    // The row is built by hand as original path, moved, and place in the Trash, since trash_files
    // didn't make this move and there is no reply to pass back.
    json item = json::array({other, true, (trash / "files/by gio %.jpg").string()});
    json back = program.call("untrash_files", {{"items", {item}}});
    EXPECT_EQ(back[0]["ok"], true) << back.dump();
    EXPECT_EQ(read_file(other), "from gio");
  } else {
    std::cout << "[ note ] not compared with gio: " << why << "\n";
  }

  // The reply of trash_files is handed back unchanged as the list to restore.
  json back = program.call("untrash_files", {{"items", moved}});
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(back[i]["ok"], true) << back[i].dump();
    EXPECT_EQ(read_file(paths[i]), "bytes of " + names[i]);
    EXPECT_FALSE(fs::exists(trash / "info" / (names[i] + ".trashinfo")));
  }
}

TEST(TrashOnDrives, TheHomeTrashAsOtherProgramsSeeIt) {
  TempHome home;
  Program program{home};
  TempDir d;
  const std::string p = (d / "Roll A/Zoë 100%.jpg").string();
  write_file(p, "home bytes");
  json moved = program.call("trash_files", {{"paths", {p}}});
  ASSERT_EQ(moved[0]["ok"], true) << moved.dump();
  std::string why;
  if (auto listed = gio_trash_list(program, &why)) {
    // Compared with links in the temp folder's path resolved. Only the folder is resolved, because
    // the file has left its place and canonical() throws for a path that doesn't exist.
    EXPECT_NE(listed->find(gio_escaped(fs::canonical(d.path()).string() + "/Roll A/Zoë 100%.jpg")), std::string::npos)
        << *listed;
  } else {
    std::cout << "[ note ] not compared with gio: " << why << "\n";
  }
  EXPECT_EQ(program.call("untrash_files", {{"items", moved}})[0]["ok"], true);
  EXPECT_EQ(read_file(p), "home bytes");
}

TEST(TrashOnDrives, AVolumeWithoutATrashLeavesTheFileInPlace) {
  Drive ram(Drive::Kind::tmpfs);
  NEED(ram);
  write_file(ram.at("DCIM/A.JPG"), "card");
  test::TestHost host;
  auto rows = host.call("trash_files", {{"paths", {ram.at("DCIM/A.JPG")}}});
  ASSERT_TRUE(rows) << rows.error();
  // The whole row is compared, so "to" has to be there and empty when nothing was moved.
  EXPECT_EQ((*rows)[0], json({{"path", ram.at("DCIM/A.JPG")}, {"ok", false}, {"to", ""},
                              {"error", "This drive has no Trash (a card, USB stick or network drive), so it wasn't moved."}}));
  EXPECT_EQ(read_file(ram.at("DCIM/A.JPG")), "card");
  // A refusal must not leave an empty Trash folder on the card either.
  EXPECT_FALSE(fs::exists(ram.at(".Trash-" + std::to_string(::getuid()))));
}

// On a drive that turned read-only, neither way works, and each row says the drive is
// read-only and what to do, the system's words after it (not nested in brackets).
TEST(TrashOnDrives, AReadOnlyDriveIsNamedBothWays) {
  Drive drive(Drive::Kind::ext4_ro);
  NEED(drive);
  write_file(drive.at("DCIM/A.JPG"), "a");
  write_file(drive.at("DCIM/B.JPG"), "b");
  test::TestHost host;
  // B goes to the Trash while the drive is still writable, so there is something to put back once
  // it isn't; A stays in place to try the other direction.
  auto moved = host.call("trash_files", {{"paths", {drive.at("DCIM/B.JPG")}}});
  ASSERT_TRUE(moved && (*moved)[0]["ok"] == true) << (moved ? moved->dump() : moved.error());
  drive.make_read_only();
  NEED(drive);
  auto refused = host.call("trash_files", {{"paths", {drive.at("DCIM/A.JPG")}}});
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ((*refused)[0]["error"],
            "The card or drive is read-only, so it wasn't moved to the Trash and is still in place: make the drive "
            "writable, then try again. The system said: Read-only file system (os error 30)");
  auto back = host.call("untrash_files", {{"items", *moved}});
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ((*back)[0]["ok"], false);
  EXPECT_EQ((*back)[0]["error"],
            "The card or drive is read-only, so it couldn't be put back and is still in the Trash: make the drive "
            "writable, then try again. The system said: Read-only file system (os error 30)");
  EXPECT_EQ(read_file(drive.at("DCIM/A.JPG")), "a");
  EXPECT_EQ(read_file((*moved)[0]["to"].get<std::string>()), "b");
}

TEST(TrashOnDrives, KilledAtAnyMomentEveryFileIsInPlaceOrInTheTrashWithItsRecord) {
  TempHome home;
  TempDir d;
  std::vector<std::string> paths;
  for (int i = 0; i < 200; ++i) {
    paths.push_back((d / ("IMG_" + std::to_string(1000 + i) + ".JPG")).string());
    write_file(paths.back(), "frame " + std::to_string(i));
  }
  const fs::path trash = home.path() / ".local/share/Trash";
  const std::string args = json({{"paths", paths}}).dump();
  std::mt19937 rng(std::random_device{}());
  std::vector<std::string> env_store;
  // Built before the fork and kept in the vector, because putenv stores the pointer and not a
  // copy: the strings must live until the child's exec.
  for (auto& [k, v] : Program{home}.env()) env_store.push_back(k + "=" + v);
  // The kills land within the moves: after the program's own start-up, measured first.
  auto started = std::chrono::steady_clock::now();
  // An empty list does everything but the moves, so its time stands for the start-up.
  Program{home}.call("trash_files", {{"paths", json::array()}});
  const int startup = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  std::vector<std::string> kills;  // files left in place after each kill
  for (int round = 0; round < 6; ++round) {
    pid_t child = ::fork();
    if (child == 0) {
      for (auto& e : env_store) ::putenv(e.data());
      // The program's reply would otherwise mix with the test's own output.
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execl(MAVIKORD_PROGRAM, MAVIKORD_PROGRAM, "--call", "trash_files", args.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // With a start-up of 80 ms the kill falls between 30 and 180 ms. Under 50 ms the lower end is
    // negative, and such a sleep simply returns at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(startup - 50, startup + 100)(rng)));
    ::kill(child, SIGKILL);
    // Tells a killed child from one that had already finished. A finished child keeps its process
    // id until it is waited for, so the late kill can't hit another process.
    int status = 0;
    ::waitpid(child, &status, 0);
    int left = 0;
    for (const auto& p : paths) left += fs::exists(p) ? 1 : 0;
    kills.push_back(WIFSIGNALED(status) ? std::to_string(left) : "done");
    // Each round passes the full list again, with the files already moved still in it; once none
    // is left in place there is nothing more to interrupt.
    if (left == 0) break;
  }
  // Every record with its data names its file; every file is either in place or there.
  std::map<std::string, std::string> recorded;  // original -> data
  // A kill before the first move leaves no Trash folders at all; every file is then in place.
  std::error_code no_trash;
  // Made if missing so that the two folder walks below don't throw.
  fs::create_directories(trash / "info", no_trash);
  fs::create_directories(trash / "files", no_trash);
  for (const auto& e : fs::directory_iterator(trash / "info")) {
    auto path = trash_info_path(read_file(e.path()));
    std::string item = e.path().filename().string();
    // Cuts the ten characters of the ending: "IMG_1000.JPG.trashinfo" gives "IMG_1000.JPG", the
    // name of the data under files.
    item.resize(item.size() - std::string(".trashinfo").size());
    if (!path) {
      // A kill between making the record and writing it leaves it empty; its file is not moved.
      EXPECT_FALSE(fs::exists(trash / "files" / item)) << e.path() << " can't be read but its file was moved";
      continue;
    }
    // A kill between the record and the move leaves a record without data. It is passed over, so
    // it can't take the place of a record for the same photo whose data is there.
    if (fs::exists(trash / "files" / item)) recorded[*path] = (trash / "files" / item).string();
  }
  // The other direction: data without a record could not be put back, as nothing would say where
  // it came from.
  for (const auto& e : fs::directory_iterator(trash / "files")) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(fs::exists(trash / "info" / (name + ".trashinfo"))) << name << " has no record";
  }
  int in_place = 0, in_trash = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    // The records are looked up by resolved path. The folder is resolved and the name added, since
    // the file itself may be gone.
    const std::string real = fs::canonical(d.path()).string() + "/" + fs::path(paths[i]).filename().string();
    if (fs::exists(paths[i])) {
      ++in_place;
      EXPECT_EQ(read_file(paths[i]), "frame " + std::to_string(i));
    } else {
      ++in_trash;
      // Must stop the test here: the lookup below would add an empty entry for a missing key and
      // go on to read a file with no name.
      ASSERT_TRUE(recorded.contains(real)) << paths[i] << " is lost";
      EXPECT_EQ(read_file(recorded[real]), "frame " + std::to_string(i));
    }
  }
  std::string rounds;
  for (const auto& k : kills) rounds += (rounds.empty() ? "" : ", ") + k;
  std::cout << "[ note ] files in place after each kill: " << rounds << "; at the end " << in_place << " in place, "
            << in_trash << " in the Trash\n";
}

}  // namespace
}  // namespace mk
