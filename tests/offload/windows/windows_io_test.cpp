// The Windows Io on a real Windows file system API (Wine's, in the tests' own prefix): what only
// Windows has (reads past the cache in whole aligned blocks, path forms, long paths, drive
// letters and volume serials, system error codes, file times, wide names). What every Io
// promises is in ../io/io_contract_test.cpp, which this program runs against this Io too.
#include "offload/windows/windows_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "windows_temp.h"

namespace mk {
namespace {

using test::WindowsTemp;
using windows::VolumeFacts;
namespace fs = std::filesystem;

// Writes a new file and makes its parent folders first. The parent is cut at the last backslash,
// so paths need Windows separators, which WindowsTemp's operator/ provides. A failed ASSERT here
// leaves only this helper; the calling test runs on.
void put(const WindowsIo& io, const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(io.create_dir_all(path.substr(0, path.find_last_of('\\'))).has_value());
  auto w = io.create_new(path);
  ASSERT_TRUE(w.has_value()) << w.error().words();
  ASSERT_TRUE((*w)->write_all(bytes).has_value());
}

// 2020-01-02T03:04:05.1234567Z
constexpr UnixTime kSomeTime{1577934245, 123456700};

TEST(WindowsIoRead, ReadsPastTheCacheInWholeBlocks) {
  WindowsTemp dir;
  WindowsIo io;
  // Not a multiple of 512 (10,000,000 / 512 = 19,531.25), so the file ends inside a sector and the
  // last unbuffered read can't be filled.
  std::string bytes(10'000'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  put(io, dir / "A.MOV", bytes);

  auto reader = io.open_unbuffered(dir / "A.MOV");
  ASSERT_TRUE(reader.has_value()) << reader.error().words();
  EXPECT_TRUE((*reader)->unbuffered());
  // 8 MiB is a whole number of sectors, as uncached reads require, but a vector promises no sector
  // alignment for its memory.
  std::vector<char> buf(8 * 1024 * 1024);
  std::string back;
  std::vector<std::size_t> sizes;
  for (;;) {
    auto n = (*reader)->read(buf);
    ASSERT_TRUE(n.has_value()) << n.error().words();
    sizes.push_back(*n);
    if (*n == 0) break;
    back.append(buf.data(), *n);
  }
  // The first read fills the buffer, the second gives the remaining 10,000,000 - 8,388,608 =
  // 1,611,392 bytes, and zero marks the end. The second count is the file's true remainder, not
  // rounded up to a block.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{8'388'608, 1'611'392, 0}));
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print ten megabytes into the log.
  EXPECT_TRUE(back == bytes);
  EXPECT_EQ((*reader)->read(buf).value(), 0u) << "the end stays the end";
}

// Sorted listings are in the contract; a root may also come with forward slashes and a
// trailing separator, as a path typed on Windows often does.
TEST(WindowsIoListing, ARootWithForwardSlashesAndATrailingSeparatorListsTheSame) {
  WindowsTemp dir;
  WindowsIo io;
  put(io, dir / "DCIM/100MEDIA/A.MP4", "aaaa");
  put(io, dir / "Grüße/日本.MOV", "12");
  auto listing = io.list_folder(dir.str());
  ASSERT_TRUE(listing.has_value()) << listing.error().words();
  ASSERT_EQ(listing->size(), 2u);

  std::string slashed = dir.str() + "/";
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  auto again = io.list_folder(slashed);
  ASSERT_TRUE(again.has_value()) << again.error().words();
  // Whole entries are compared, so the relative paths must not carry a trace of how the root was
  // spelled.
  EXPECT_EQ(*again, *listing);
}
TEST(WindowsIoPaths, LongPathsWorkThroughTheLongForm) {
  WindowsTemp dir;
  WindowsIo io;
  std::string deep = dir.str();
  // Eight levels of a backslash and 40 letters add 328 characters, well past MAX_PATH (260), while
  // each single name stays below the 255-character limit for one component.
  for (int i = 0; i < 8; ++i) deep += "\\" + std::string(40, static_cast<char>('a' + i));
  ASSERT_GT(deep.size(), 300u);
  ASSERT_TRUE(io.create_dir_all(deep).has_value());
  const std::string file = deep + "\\CLIP.MP4";
  put(io, file, "long way down");
  EXPECT_EQ(io.read_all(file).value(), "long way down");
  auto reader = io.open_unbuffered(file).value();
  std::vector<char> buf(64);
  // The buffer is far smaller than a sector, yet the read must still give the 13 bytes of the
  // text.
  EXPECT_EQ(reader->read(buf).value(), 13u);
  ASSERT_TRUE(io.rename_no_replace(file, file + ".2").has_value());
  auto listing = io.list_folder(dir.str()).value();
  ASSERT_EQ(listing.size(), 1u);
  // The last level was made with i = 7, hence the letter h. Listings give relative paths with
  // forward slashes, even on Windows.
  EXPECT_TRUE(listing[0].rel.ends_with("/hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh/CLIP.MP4.2"));
  EXPECT_TRUE(io.volume_info(file + ".2").mount.has_value());

  EXPECT_EQ(windows::native_path("C:\\short\\path").value(), L"C:\\short\\path");
  const std::string long_unc = "\\\\server\\share\\" + std::string(300, 'x');
  EXPECT_TRUE(windows::native_path(long_unc).value().starts_with(L"\\\\?\\UNC\\server\\share\\"));
  EXPECT_TRUE(windows::native_path(deep).value().starts_with(L"\\\\?\\"));
  // The byte 0xFF never occurs in UTF-8. The path is refused rather than converted with a
  // replacement character, which would name a different file.
  EXPECT_FALSE(windows::native_path("C:\\bad\xff name").has_value());
}

TEST(WindowsIoVolumes, DescribesTheVolumeOfAPathOrItsNearestExistingAncestor) {
  WindowsTemp dir;
  WindowsIo io;
  const VolumeInfo here = io.volume_info(dir.str());
  ASSERT_TRUE(here.mount.has_value());
  EXPECT_TRUE(here.mount->ends_with("\\")) << *here.mount;
  // Skips the drive letter, which differs between systems, and checks that exactly a colon and a
  // backslash follow.
  EXPECT_EQ(here.mount->substr(1), ":\\") << "the temporary folder lies on a drive letter";
  if (here.volumeId) {
    EXPECT_TRUE(std::regex_match(*here.volumeId, std::regex("vol:[0-9a-f]{8}"))) << *here.volumeId;
  }
  // The device falls back to the volume id when the disks can't be asked, so an id without a
  // device would break that rule.
  EXPECT_TRUE(here.device.has_value() || !here.volumeId.has_value());

  // A drive letter nothing is mapped to.
  const DWORD drives = ::GetLogicalDrives();
  char letter = 0;
  // Bit 0 of the drive mask is A, so Q is bit 16. The loop stops at the first free letter; if Q to
  // Y are all in use, the assertion below ends the test.
  for (char c = 'Q'; c <= 'Y' && !letter; ++c) {
    if (!(drives & (1u << (c - 'A')))) letter = c;
  }
  ASSERT_NE(letter, 0);
  const std::string nowhere = std::string(1, letter) + ":\\DCIM";
  // With no drive there is no existing ancestor to describe, so every field stays at its default
  // instead of describing some other volume.
  EXPECT_EQ(io.volume_info(nowhere), VolumeInfo{});
  EXPECT_FALSE(io.free_space(nowhere).has_value());
}

TEST(WindowsIoVolumes, VolumeFactsGiveTheRecordedIdentity) {
  using windows::volume_from_facts;
  // A mapped network drive.
  VolumeInfo z = volume_from_facts(VolumeFacts{"Z:\\", true, "NTFS", 0x1234, std::nullopt});
  // Being remote outweighs the other facts: the file system name and the serial 0x1234 are
  // dropped, and the mount path itself serves as both device and volume id.
  EXPECT_EQ(z, (VolumeInfo{"net:Z:\\", false, true, std::nullopt, "Z:\\", "net:Z:\\"}));
  // A share by its UNC name, even when the drive type did not say remote.
  VolumeInfo unc = volume_from_facts(VolumeFacts{"\\\\server\\share\\", false, std::nullopt, 0, std::nullopt});
  EXPECT_EQ(unc, (VolumeInfo{"net:\\\\server\\share\\", false, true, std::nullopt, "\\\\server\\share\\",
                             "net:\\\\server\\share\\"}));
  // A card in a reader that is disk 3.
  VolumeInfo card = volume_from_facts(VolumeFacts{"F:\\", false, "exFAT", 0x0A1B2C3D, std::vector<DWORD>{3}});
  // The serial is written as eight lower-case hex digits with leading zeros kept, so 0x0A1B2C3D
  // becomes 0a1b2c3d.
  EXPECT_EQ(card, (VolumeInfo{"PhysicalDrive3", true, false, "exFAT", "F:\\", "vol:0a1b2c3d"}));
  // A volume spanning disks 2 and 1 (and naming disk 2 twice).
  VolumeInfo span =
      volume_from_facts(VolumeFacts{"D:\\", false, "NTFS", 0x00000001, std::vector<DWORD>{2, 1, 2}});
  // Disk numbers {2, 1, 2} are sorted and repeats dropped, so the order in which the system lists
  // the extents doesn't change the device name.
  EXPECT_EQ(span.device, "PhysicalDrive1+PhysicalDrive2");
  EXPECT_EQ(span.volumeId, "vol:00000001");
  // The disks could not be asked: the device is the volume id, or absent with it.
  VolumeInfo mounted =
      volume_from_facts(VolumeFacts{"C:\\Mounts\\Card\\", false, "FAT32", 0xFFFF0000, std::nullopt});
  EXPECT_EQ(mounted, (VolumeInfo{"vol:ffff0000", false, false, "FAT32", "C:\\Mounts\\Card\\", "vol:ffff0000"}));
  VolumeInfo no_serial = volume_from_facts(VolumeFacts{"E:\\", false, "NTFS", 0, std::nullopt});
  // A serial of 0 counts as unknown. Writing it as vol:00000000 would give unrelated volumes the
  // same identity.
  EXPECT_EQ(no_serial, (VolumeInfo{std::nullopt, false, false, "NTFS", "E:\\", std::nullopt}));
  VolumeInfo no_info = volume_from_facts(VolumeFacts{"E:\\", false, std::nullopt, 0, std::nullopt});
  EXPECT_EQ(no_info, (VolumeInfo{std::nullopt, false, false, std::nullopt, "E:\\", std::nullopt}));
  EXPECT_EQ(volume_from_facts(VolumeFacts{}), VolumeInfo{});
}

TEST(WindowsIoErrors, SystemErrorsCarryKindMessageAndCode) {
  struct Case {
    DWORD code;
    Kind kind;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, Kind::notFound},   {ERROR_PATH_NOT_FOUND, Kind::notFound},
      {ERROR_ACCESS_DENIED, Kind::permissionDenied}, {ERROR_ALREADY_EXISTS, Kind::alreadyExists},
      {ERROR_FILE_EXISTS, Kind::alreadyExists}, {ERROR_DISK_FULL, Kind::storageFull},
      {ERROR_HANDLE_DISK_FULL, Kind::storageFull}, {ERROR_WRITE_PROTECT, Kind::readOnly},
      {ERROR_NOT_SAME_DEVICE, Kind::other},
  };
  for (const Case& c : cases) {
    const Failure e = windows::error_from_code(c.code);
    EXPECT_EQ(e.kind, c.kind) << c.code;
    EXPECT_EQ(e.code, static_cast<int>(c.code));
    const std::string tail = " (os error " + std::to_string(c.code) + ")";
    EXPECT_TRUE(e.words().ends_with(tail)) << e.words();
    EXPECT_GT(e.words().size(), tail.size()) << "the system's message comes first";
    // Windows ends its message texts with a line break; it must be gone, or the code would land on
    // a line of its own.
    EXPECT_EQ(e.words().find_first_of("\r\n"), std::string::npos) << e.words();
  }
  // No system text exists for this code, so a fixed phrase stands in. The number is printed
  // unsigned: 0xDEADBEEF is 3735928559, where a signed int would show a negative value.
  EXPECT_EQ(windows::error_from_code(0xDEADBEEF).words(), "Unknown system error (os error 3735928559)");
}

TEST(WindowsIoTimes, FileTimesConvertBothWays) {
  using windows::filetime_from_unix_time;
  using windows::unix_time_from_filetime;
  // The Unix epoch as a FILETIME, which counts 100 ns ticks from 1601-01-01: 11,644,473,600
  // seconds times 10,000,000.
  constexpr std::uint64_t epoch = 116'444'736'000'000'000;
  EXPECT_EQ(unix_time_from_filetime(epoch), (UnixTime{0, 0}));
  // Times before 1970 round the seconds down and keep the nanoseconds positive: half a second
  // before the epoch is -1 s plus 500,000,000 ns.
  EXPECT_EQ(unix_time_from_filetime(epoch - 5'000'000), (UnixTime{-1, 500'000'000}));
  EXPECT_EQ(unix_time_from_filetime(0), (UnixTime{-11'644'473'600, 0}));
  // The ticks split into 1,577,934,245 whole seconds and 1,234,567 ticks left over, which times
  // 100 gives 123,456,700 ns.
  EXPECT_EQ(unix_time_from_filetime(epoch + 15'779'342'451'234'567), kSomeTime);
  EXPECT_EQ(filetime_from_unix_time(kSomeTime), epoch + 15'779'342'451'234'567);
  EXPECT_EQ(filetime_from_unix_time(UnixTime{-1, 500'000'000}), epoch - 5'000'000);
  // This time would be FILETIME 0, which SetFileTime takes as "leave the time unchanged", so the
  // conversion gives no value. One tick (100 ns) later gives 1.
  EXPECT_FALSE(filetime_from_unix_time(UnixTime{-11'644'473'600, 0}).has_value());
  EXPECT_EQ(filetime_from_unix_time(UnixTime{-11'644'473'600, 100}), 1u);
  // Even the largest tick count must give nanoseconds in whole 100 ns steps.
  EXPECT_EQ(unix_time_from_filetime(0xFFFFFFFFFFFFFFFFull).nanos % 100, 0u);
}

TEST(WindowsIoText, WideNamesBecomeUtf8WithReplacementForBrokenSurrogates) {
  EXPECT_EQ(windows::utf8_from_wide(L"A\u00e9\u65e5"), "A\xc3\xa9\xe6\x97\xa5");
  // The pair joins to 0x10000 + (0x3C << 10) + 0x3A5 = U+1F3A5, four bytes in UTF-8. Encoding each
  // half by itself would give invalid UTF-8.
  EXPECT_EQ(windows::utf8_from_wide(std::wstring{L'x', wchar_t(0xD83C), wchar_t(0xDFA5)}), "x\xf0\x9f\x8e\xa5");
  // A high surrogate with no partner becomes U+FFFD, and the y after it must survive rather than
  // be swallowed as the second half.
  EXPECT_EQ(windows::utf8_from_wide(std::wstring{wchar_t(0xD83C), L'y'}), "\xef\xbf\xbdy");
  EXPECT_EQ(windows::utf8_from_wide(std::wstring{wchar_t(0xDFA5)}), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace mk
