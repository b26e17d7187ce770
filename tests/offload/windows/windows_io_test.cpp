// The Windows Io on a real Windows file system API (Wine's, in the tests' own prefix): new files
// that never overwrite, reads past the cache in whole aligned blocks, renames that never
// replace, listings, volume identity and free space, and the error texts callers show.
#include "offload/windows/windows_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace mk {
namespace {

using windows::VolumeFacts;
namespace fs = std::filesystem;

// A fresh folder in the system's temporary folder, removed afterwards.
class WindowsTemp {
 public:
  WindowsTemp() {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    static int counter = 0;
    path_ = fs::path(std::wstring(base, n)) /
            (L"mavikord-io-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
             std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(++counter));
    fs::create_directories(path_);
  }
  ~WindowsTemp() { remove_tree(L"\\\\?\\" + path_.wstring()); }
  // UTF-8 path text of `rel` below the folder, with backslashes.
  std::string operator/(const std::string& rel) const {
    std::string p = windows::utf8_from_wide(path_.wstring()) + "\\" + rel;
    for (char& c : p) c = c == '/' ? '\\' : c;
    return p;
  }
  std::string str() const { return windows::utf8_from_wide(path_.wstring()); }

 private:
  // Also below the 260-character limit and through read-only files; never follows links.
  static void remove_tree(const std::wstring& dir) {
    WIN32_FIND_DATAW data;
    HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring p = dir + L"\\" + name;
        ::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
        const DWORD a = data.dwFileAttributes;
        if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
          remove_tree(p);
        } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
          ::RemoveDirectoryW(p.c_str());
        } else {
          ::DeleteFileW(p.c_str());
        }
      } while (::FindNextFileW(h, &data));
      ::FindClose(h);
    }
    ::RemoveDirectoryW(dir.c_str());
  }
  fs::path path_;
};

std::wstring wide(const std::string& utf8) { return *windows::native_path(utf8); }

void put(const WindowsIo& io, const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(io.create_dir_all(path.substr(0, path.find_last_of('\\'))).has_value());
  auto w = io.create_new(path);
  ASSERT_TRUE(w.has_value()) << w.error().text;
  ASSERT_TRUE((*w)->write_all(bytes).has_value());
}

void make_read_only(const std::string& path) {
  ASSERT_TRUE(::SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
}

// 2020-01-02T03:04:05.1234567Z
constexpr UnixTime kSomeTime{1577934245, 123456700};

TEST(WindowsIoFiles, CreateNewWritesDatesAndFlushesButNeverTakesAUsedName) {
  WindowsTemp dir;
  WindowsIo io;
  const std::string path = dir / "CLIP0001.MP4.mavikord-part";
  {
    auto w = io.create_new(path);
    ASSERT_TRUE(w.has_value()) << w.error().text;
    ASSERT_TRUE((*w)->write_all("first ").has_value());
    ASSERT_TRUE((*w)->write_all(std::string(100000, 'x')).has_value());
    ASSERT_TRUE((*w)->set_modified(kSomeTime).has_value());
    ASSERT_TRUE((*w)->flush().has_value());
  }
  EXPECT_EQ(io.read_all(path).value(), "first " + std::string(100000, 'x'));
  EXPECT_EQ(io.metadata(path).value(), 100006u);
  auto listing = io.list_folder(dir.str()).value();
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0], (Entry{"CLIP0001.MP4.mavikord-part", 100006, kSomeTime.secs, kSomeTime.nanos, EntryKind::file}));

  auto again = io.create_new(path);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, IoErrorKind::already_exists);
  EXPECT_EQ(io.metadata(path).value(), 100006u) << "a refused create must not truncate the file";

  // A folder of that name counts as taken too.
  ASSERT_TRUE(io.create_dir_all(dir / "taken").has_value());
  EXPECT_FALSE(io.create_new(dir / "taken").has_value());
  EXPECT_EQ(io.create_new(dir / "missing\\x").error().kind, IoErrorKind::not_found);
}

TEST(WindowsIoFiles, TimesAtOrBefore1601AreNotAppliedAndTimesBefore1970List) {
  WindowsTemp dir;
  WindowsIo io;
  const std::string early = dir / "early";
  const std::string kept = dir / "kept";
  {
    auto w = io.create_new(early).value();
    ASSERT_TRUE(w->set_modified(UnixTime{-1, 500000000}).has_value());  // 1969-12-31T23:59:59.5Z
    auto k = io.create_new(kept).value();
    ASSERT_TRUE(k->set_modified(kSomeTime).has_value());
    ASSERT_TRUE(k->set_modified(UnixTime{-11644473600, 0}).has_value());  // 1601-01-01T00:00:00Z
    ASSERT_TRUE(k->set_modified(UnixTime{-20000000000, 0}).has_value());
  }
  auto listing = io.list_folder(dir.str()).value();
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0].rel, "early");
  EXPECT_EQ(listing[0].mtime_s, -1);
  EXPECT_EQ(listing[0].mtime_ns, 500000000u);
  EXPECT_EQ(listing[1].rel, "kept");
  EXPECT_EQ(listing[1].mtime_s, kSomeTime.secs);
  EXPECT_EQ(listing[1].mtime_ns, kSomeTime.nanos);
}

TEST(WindowsIoRead, ReadsPastTheCacheInWholeBlocks) {
  WindowsTemp dir;
  WindowsIo io;
  std::string bytes(10'000'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  put(io, dir / "A.MOV", bytes);

  auto reader = io.open_unbuffered(dir / "A.MOV");
  ASSERT_TRUE(reader.has_value()) << reader.error().text;
  EXPECT_TRUE((*reader)->unbuffered());
  std::vector<char> buf(8 * 1024 * 1024);
  std::string back;
  std::vector<std::size_t> sizes;
  for (;;) {
    auto n = (*reader)->read(buf);
    ASSERT_TRUE(n.has_value()) << n.error().text;
    sizes.push_back(*n);
    if (*n == 0) break;
    back.append(buf.data(), *n);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{8'388'608, 1'611'392, 0}));
  EXPECT_TRUE(back == bytes);
  EXPECT_EQ((*reader)->read(buf).value(), 0u) << "the end stays the end";

  // Small caller buffers are served from the block already read.
  auto small = io.open_unbuffered(dir / "A.MOV").value();
  std::vector<char> piece(1'000'003);
  back.clear();
  for (;;) {
    auto n = small->read(piece).value();
    if (n == 0) break;
    EXPECT_LE(n, piece.size());
    back.append(piece.data(), n);
  }
  EXPECT_TRUE(back == bytes);
}

TEST(WindowsIoRead, EmptyAndMissingFiles) {
  WindowsTemp dir;
  WindowsIo io;
  put(io, dir / "empty", "");
  auto reader = io.open_unbuffered(dir / "empty").value();
  std::vector<char> buf(4096);
  EXPECT_EQ(reader->read(buf).value(), 0u);

  auto missing = io.open_unbuffered(dir / "gone.MP4");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoErrorKind::not_found);
  EXPECT_EQ(io.read_all(dir / "gone.MP4").error().kind, IoErrorKind::not_found);
}

TEST(WindowsIoRename, RenamesButNeverReplaces) {
  WindowsTemp dir;
  WindowsIo io;
  put(io, dir / "A.MP4.mavikord-part", "new copy");
  ASSERT_TRUE(io.rename_no_replace(dir / "A.MP4.mavikord-part", dir / "A.MP4").has_value());
  EXPECT_EQ(io.read_all(dir / "A.MP4").value(), "new copy");
  EXPECT_FALSE(io.metadata(dir / "A.MP4.mavikord-part").value().has_value());

  // A file that appeared under the target name during the copy stays as it was.
  put(io, dir / "B.MP4", "somebody else's file");
  put(io, dir / "B.MP4.mavikord-part", "our copy");
  auto clash = io.rename_no_replace(dir / "B.MP4.mavikord-part", dir / "B.MP4");
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().kind, IoErrorKind::already_exists);
  EXPECT_EQ(io.read_all(dir / "B.MP4").value(), "somebody else's file");
  EXPECT_EQ(io.read_all(dir / "B.MP4.mavikord-part").value(), "our copy");

  // Not even an empty folder is replaced.
  ASSERT_TRUE(io.create_dir_all(dir / "C.MP4").has_value());
  EXPECT_FALSE(io.rename_no_replace(dir / "B.MP4.mavikord-part", dir / "C.MP4").has_value());
  EXPECT_EQ(io.rename_no_replace(dir / "nothing", dir / "D.MP4").error().kind, IoErrorKind::not_found);
}

TEST(WindowsIoFiles, FlushAndRemoveCopeWithReadOnlyFiles) {
  WindowsTemp dir;
  WindowsIo io;
  put(io, dir / "plain", "data");
  EXPECT_TRUE(io.flush_file(dir / "plain").has_value());
  put(io, dir / "locked", "data");
  make_read_only(dir / "locked");
  EXPECT_TRUE(io.flush_file(dir / "locked").has_value()) << "a read-only file has nothing to flush";
  EXPECT_EQ(io.flush_file(dir / "absent").error().kind, IoErrorKind::not_found);

  ASSERT_TRUE(io.remove_file(dir / "plain").has_value());
  auto removed = io.remove_file(dir / "locked");
  EXPECT_TRUE(removed.has_value()) << removed.error().text;
  EXPECT_FALSE(io.metadata(dir / "locked").value().has_value());
  EXPECT_EQ(io.remove_file(dir / "absent").error().kind, IoErrorKind::not_found);
}

TEST(WindowsIoFolders, CreateDirAllMakesEveryMissingParent) {
  WindowsTemp dir;
  WindowsIo io;
  ASSERT_TRUE(io.create_dir_all(dir / "Mavikord Offload/ascmhl/deeper").has_value());
  EXPECT_TRUE(io.create_dir_all(dir / "Mavikord Offload/ascmhl/deeper").has_value()) << "existing is fine";
  EXPECT_TRUE(io.create_dir_all(dir / "Mavikord Offload\\").has_value());
  put(io, dir / "Mavikord Offload/ascmhl/deeper/x", "1");
  EXPECT_FALSE(io.create_dir_all(dir / "Mavikord Offload/ascmhl/deeper/x").has_value()) << "a file is no folder";
  EXPECT_FALSE(io.create_dir_all(dir / "Mavikord Offload/ascmhl/deeper/x/y").has_value());
}

TEST(WindowsIoFiles, MetadataAnswersSizesAndNothingForMissingPaths) {
  WindowsTemp dir;
  WindowsIo io;
  put(io, dir / "seven", "1234567");
  EXPECT_EQ(io.metadata(dir / "seven").value(), 7u);
  EXPECT_TRUE(io.metadata(dir.str()).value().has_value());
  EXPECT_FALSE(io.metadata(dir / "nope").value().has_value());
  EXPECT_FALSE(io.metadata(dir / "nope/deeper").value().has_value());
}

TEST(WindowsIoFiles, WriteAtomicReplacesAndLeavesNoPartFile) {
  WindowsTemp dir;
  WindowsIo io;
  const std::string path = dir / "offload-1.json";
  ASSERT_TRUE(io.write_atomic(path, "old").has_value());
  ASSERT_TRUE(io.write_atomic(path, "new and longer").has_value());
  EXPECT_EQ(io.read_all(path).value(), "new and longer");
  EXPECT_FALSE(io.metadata(path + ".mavikord-part").value().has_value());

  // A part file left by an interrupted write is cleared by the next one.
  put(io, path + ".mavikord-part", "stale");
  ASSERT_TRUE(io.write_atomic(path, "third").has_value());
  EXPECT_EQ(io.read_all(path).value(), "third");
  EXPECT_FALSE(io.metadata(path + ".mavikord-part").value().has_value());

  EXPECT_EQ(io.write_atomic(dir / "no folder/x.json", "x").error().kind, IoErrorKind::not_found);
}

TEST(WindowsIoFiles, AppendSyncCreatesAndAlwaysAppendsAtTheEnd) {
  WindowsTemp dir;
  WindowsIo io;
  const std::string journal = dir / "1.journal.jsonl";
  ASSERT_TRUE(io.append_sync(journal, "{\"t\":\"start\"}\n").has_value());
  ASSERT_TRUE(io.append_sync(journal, "{\"t\":\"verified\"}\n").has_value());
  // Another handle that wrote meanwhile does not make the next append land in the middle.
  {
    HANDLE h = ::CreateFileW(wide(journal).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::SetFilePointer(h, 0, nullptr, FILE_END);
    DWORD wrote = 0;
    ::WriteFile(h, "{}\n", 3, &wrote, nullptr);
    ::CloseHandle(h);
  }
  ASSERT_TRUE(io.append_sync(journal, "{\"t\":\"done\"}\n").has_value());
  EXPECT_EQ(io.read_all(journal).value(), "{\"t\":\"start\"}\n{\"t\":\"verified\"}\n{}\n{\"t\":\"done\"}\n");
  EXPECT_FALSE(io.append_sync(dir / "no folder/j.jsonl", "x").has_value());
}

TEST(WindowsIoFolders, ReadDirNamesFilesAndFoldersAndMissingIsEmpty) {
  WindowsTemp dir;
  WindowsIo io;
  put(io, dir / "ascmhl/0001_CARD_2024-01-01_000000Z.mhl", "x");
  ASSERT_TRUE(io.create_dir_all(dir / "ascmhl/sub").has_value());
  auto names = io.read_dir(dir / "ascmhl").value();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0001_CARD_2024-01-01_000000Z.mhl", "sub"}));
  EXPECT_TRUE(io.read_dir(dir / "ascmhl/sub").value().empty());
  EXPECT_TRUE(io.read_dir(dir / "no such folder").value().empty());
}

TEST(WindowsIoListing, ListsFilesSortedByBytesWithUtf8Names) {
  WindowsTemp dir;
  WindowsIo io;
  put(io, dir / "DCIM/100MEDIA/A.MP4", "aaaa");
  put(io, dir / "._A.MP4", "r");
  put(io, dir / "B", "");
  put(io, dir / "a", "");
  put(io, dir / "Grüße/日本.MOV", "12");
  put(io, dir / "System Volume Information/IndexerVolumeGuid", "g");
  ASSERT_TRUE(io.create_dir_all(dir / "empty/also empty").has_value());

  auto listing = io.list_folder(dir.str());
  ASSERT_TRUE(listing.has_value()) << listing.error().text;
  std::vector<std::string> rels;
  for (const auto& e : *listing) rels.push_back(e.rel);
  EXPECT_EQ(rels, (std::vector<std::string>{"._A.MP4", "B", "DCIM/100MEDIA/A.MP4", "Grüße/日本.MOV",
                                            "System Volume Information/IndexerVolumeGuid", "a"}))
      << "sorted by UTF-8 bytes; system entries listed like any other";
  EXPECT_EQ((*listing)[2].size, 4u);
  EXPECT_EQ((*listing)[2].kind, EntryKind::file);

  // The same listing through a root given with forward slashes and a trailing separator.
  std::string slashed = dir.str() + "/";
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  auto again = io.list_folder(slashed);
  ASSERT_TRUE(again.has_value()) << again.error().text;
  EXPECT_EQ(*again, *listing);

  ASSERT_TRUE(io.create_dir_all(dir / "only empty/inside").has_value());
  EXPECT_TRUE(io.list_folder(dir / "only empty").value().empty());
}

TEST(WindowsIoListing, LinksAreEntriesAndNeverFollowed) {
  WindowsTemp dir;
  WindowsIo io;
  put(io, dir / "target/inside.MP4", "12345");
  ASSERT_TRUE(io.create_dir_all(dir / "card").has_value());
  const std::wstring link = wide(dir / "card/to-folder");
  // Wine answers success without making a link; only a link that is there counts.
  if (!::CreateSymbolicLinkW(link.c_str(), wide(dir / "target").c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      ::GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "this system makes no symbolic links";
  }
  auto listing = io.list_folder(dir / "card");
  ASSERT_TRUE(listing.has_value()) << listing.error().text;
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ((*listing)[0].rel, "to-folder");
  EXPECT_EQ((*listing)[0].kind, EntryKind::link);
  EXPECT_EQ((*listing)[0].size, 0u);
  EXPECT_TRUE(io.create_new(dir / "card/to-folder").error().kind == IoErrorKind::already_exists);
}

TEST(WindowsIoListing, AMissingRootOrAFileFailsWithTheSystemTextAlone) {
  WindowsTemp dir;
  WindowsIo io;
  auto missing = io.list_folder(dir / "no card here");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoErrorKind::not_found);
  EXPECT_TRUE(std::regex_match(missing.error().text, std::regex("[^:]+ \\(os error [0-9]+\\)"))) << missing.error().text;

  EXPECT_EQ(io.list_folder("").error().kind, IoErrorKind::not_found) << "no path is no folder";

  put(io, dir / "file", "x");
  auto file = io.list_folder(dir / "file");
  ASSERT_FALSE(file.has_value());
  EXPECT_TRUE(std::regex_match(file.error().text, std::regex("[^:]+ \\(os error [0-9]+\\)"))) << file.error().text;
}

TEST(WindowsIoPaths, LongPathsWorkThroughTheLongForm) {
  WindowsTemp dir;
  WindowsIo io;
  std::string deep = dir.str();
  for (int i = 0; i < 8; ++i) deep += "\\" + std::string(40, static_cast<char>('a' + i));
  ASSERT_GT(deep.size(), 300u);
  ASSERT_TRUE(io.create_dir_all(deep).has_value());
  const std::string file = deep + "\\CLIP.MP4";
  put(io, file, "long way down");
  EXPECT_EQ(io.read_all(file).value(), "long way down");
  auto reader = io.open_unbuffered(file).value();
  std::vector<char> buf(64);
  EXPECT_EQ(reader->read(buf).value(), 13u);
  ASSERT_TRUE(io.rename_no_replace(file, file + ".2").has_value());
  auto listing = io.list_folder(dir.str()).value();
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_TRUE(listing[0].rel.ends_with("/hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh/CLIP.MP4.2"));
  EXPECT_TRUE(io.volume_info(file + ".2").mount.has_value());

  EXPECT_EQ(windows::native_path("C:\\short\\path").value(), L"C:\\short\\path");
  const std::string long_unc = "\\\\server\\share\\" + std::string(300, 'x');
  EXPECT_TRUE(windows::native_path(long_unc).value().starts_with(L"\\\\?\\UNC\\server\\share\\"));
  EXPECT_TRUE(windows::native_path(deep).value().starts_with(L"\\\\?\\"));
  EXPECT_FALSE(windows::native_path("C:\\bad\xff name").has_value());
}

TEST(WindowsIoVolumes, DescribesTheVolumeOfAPathOrItsNearestExistingAncestor) {
  WindowsTemp dir;
  WindowsIo io;
  const VolumeInfo here = io.volume_info(dir.str());
  ASSERT_TRUE(here.mount.has_value());
  EXPECT_TRUE(here.mount->ends_with("\\")) << *here.mount;
  EXPECT_EQ(here.mount->substr(1), ":\\") << "the temporary folder lies on a drive letter";
  EXPECT_FALSE(here.network);
  EXPECT_TRUE(here.fsType.has_value());
  if (here.volumeId) {
    EXPECT_TRUE(std::regex_match(*here.volumeId, std::regex("vol:[0-9a-f]{8}"))) << *here.volumeId;
  }
  EXPECT_TRUE(here.device.has_value() || !here.volumeId.has_value());

  EXPECT_EQ(io.volume_info(dir / "not/made/yet"), here);

  // A drive letter nothing is mapped to.
  const DWORD drives = ::GetLogicalDrives();
  char letter = 0;
  for (char c = 'Q'; c <= 'Y' && !letter; ++c) {
    if (!(drives & (1u << (c - 'A')))) letter = c;
  }
  ASSERT_NE(letter, 0);
  const std::string nowhere = std::string(1, letter) + ":\\DCIM";
  EXPECT_EQ(io.volume_info(nowhere), VolumeInfo{});
  EXPECT_FALSE(io.free_space(nowhere).has_value());
}

TEST(WindowsIoVolumes, FreeSpaceOfAFolderNotYetMade) {
  WindowsTemp dir;
  WindowsIo io;
  const auto here = io.free_space(dir.str());
  ASSERT_TRUE(here.has_value());
  EXPECT_GT(*here, 0u);
  const auto later = io.free_space(dir / "Mavikord Offload/not yet");
  ASSERT_TRUE(later.has_value());
  // Other tests write meanwhile; the answer is the same volume's, give or take.
  EXPECT_LT(*later > *here ? *later - *here : *here - *later, 1'000'000'000u);
}

TEST(WindowsIoVolumes, VolumeFactsGiveTheRecordedIdentity) {
  using windows::volume_from_facts;
  // A mapped network drive.
  VolumeInfo z = volume_from_facts(VolumeFacts{"Z:\\", true, "NTFS", 0x1234, std::nullopt});
  EXPECT_EQ(z, (VolumeInfo{"net:Z:\\", false, true, std::nullopt, "Z:\\", "net:Z:\\"}));
  // A share by its UNC name, even when the drive type did not say remote.
  VolumeInfo unc = volume_from_facts(VolumeFacts{"\\\\server\\share\\", false, std::nullopt, 0, std::nullopt});
  EXPECT_EQ(unc, (VolumeInfo{"net:\\\\server\\share\\", false, true, std::nullopt, "\\\\server\\share\\",
                             "net:\\\\server\\share\\"}));
  // A card in a reader that is disk 3.
  VolumeInfo card = volume_from_facts(VolumeFacts{"F:\\", false, "exFAT", 0x0A1B2C3D, std::vector<DWORD>{3}});
  EXPECT_EQ(card, (VolumeInfo{"PhysicalDrive3", true, false, "exFAT", "F:\\", "vol:0a1b2c3d"}));
  // A volume spanning disks 2 and 1 (and naming disk 2 twice).
  VolumeInfo span =
      volume_from_facts(VolumeFacts{"D:\\", false, "NTFS", 0x00000001, std::vector<DWORD>{2, 1, 2}});
  EXPECT_EQ(span.device, "PhysicalDrive1+PhysicalDrive2");
  EXPECT_EQ(span.volumeId, "vol:00000001");
  // The disks could not be asked: the device is the volume id, or absent with it.
  VolumeInfo mounted =
      volume_from_facts(VolumeFacts{"C:\\Mounts\\Card\\", false, "FAT32", 0xFFFF0000, std::nullopt});
  EXPECT_EQ(mounted, (VolumeInfo{"vol:ffff0000", false, false, "FAT32", "C:\\Mounts\\Card\\", "vol:ffff0000"}));
  VolumeInfo no_serial = volume_from_facts(VolumeFacts{"E:\\", false, "NTFS", 0, std::nullopt});
  EXPECT_EQ(no_serial, (VolumeInfo{std::nullopt, false, false, "NTFS", "E:\\", std::nullopt}));
  VolumeInfo no_info = volume_from_facts(VolumeFacts{"E:\\", false, std::nullopt, 0, std::nullopt});
  EXPECT_EQ(no_info, (VolumeInfo{std::nullopt, false, false, std::nullopt, "E:\\", std::nullopt}));
  EXPECT_EQ(volume_from_facts(VolumeFacts{}), VolumeInfo{});
}

TEST(WindowsIoErrors, SystemErrorsCarryKindMessageAndCode) {
  struct Case {
    DWORD code;
    IoErrorKind kind;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, IoErrorKind::not_found},   {ERROR_PATH_NOT_FOUND, IoErrorKind::not_found},
      {ERROR_ACCESS_DENIED, IoErrorKind::permission_denied}, {ERROR_ALREADY_EXISTS, IoErrorKind::already_exists},
      {ERROR_FILE_EXISTS, IoErrorKind::already_exists}, {ERROR_DISK_FULL, IoErrorKind::storage_full},
      {ERROR_HANDLE_DISK_FULL, IoErrorKind::storage_full}, {ERROR_WRITE_PROTECT, IoErrorKind::read_only},
      {ERROR_NOT_SAME_DEVICE, IoErrorKind::other},
  };
  for (const Case& c : cases) {
    const IoError e = windows::error_from_code(c.code);
    EXPECT_EQ(e.kind, c.kind) << c.code;
    const std::string tail = " (os error " + std::to_string(c.code) + ")";
    EXPECT_TRUE(e.text.ends_with(tail)) << e.text;
    EXPECT_GT(e.text.size(), tail.size()) << "the system's message comes first";
    EXPECT_EQ(e.text.find_first_of("\r\n"), std::string::npos) << e.text;
  }
  EXPECT_EQ(windows::error_from_code(0xDEADBEEF).text, "Unknown system error (os error 3735928559)");
}

TEST(WindowsIoTimes, FileTimesConvertBothWays) {
  using windows::filetime_from_unix_time;
  using windows::unix_time_from_filetime;
  constexpr std::uint64_t epoch = 116'444'736'000'000'000;
  EXPECT_EQ(unix_time_from_filetime(epoch), (UnixTime{0, 0}));
  EXPECT_EQ(unix_time_from_filetime(epoch - 5'000'000), (UnixTime{-1, 500'000'000}));
  EXPECT_EQ(unix_time_from_filetime(0), (UnixTime{-11'644'473'600, 0}));
  EXPECT_EQ(unix_time_from_filetime(epoch + 15'779'342'451'234'567), kSomeTime);
  EXPECT_EQ(filetime_from_unix_time(kSomeTime), epoch + 15'779'342'451'234'567);
  EXPECT_EQ(filetime_from_unix_time(UnixTime{-1, 500'000'000}), epoch - 5'000'000);
  EXPECT_FALSE(filetime_from_unix_time(UnixTime{-11'644'473'600, 0}).has_value());
  EXPECT_EQ(filetime_from_unix_time(UnixTime{-11'644'473'600, 100}), 1u);
  EXPECT_EQ(unix_time_from_filetime(0xFFFFFFFFFFFFFFFFull).nanos % 100, 0u);
}

TEST(WindowsIoText, WideNamesBecomeUtf8WithReplacementForBrokenSurrogates) {
  EXPECT_EQ(windows::utf8_from_wide(L"A\u00e9\u65e5"), "A\xc3\xa9\xe6\x97\xa5");
  EXPECT_EQ(windows::utf8_from_wide(std::wstring{L'x', wchar_t(0xD83C), wchar_t(0xDFA5)}), "x\xf0\x9f\x8e\xa5");
  EXPECT_EQ(windows::utf8_from_wide(std::wstring{wchar_t(0xD83C), L'y'}), "\xef\xbf\xbdy");
  EXPECT_EQ(windows::utf8_from_wide(std::wstring{wchar_t(0xDFA5)}), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace mk
