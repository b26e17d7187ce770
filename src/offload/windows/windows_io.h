#pragma once
// The engine's Io on Windows, through the Win32 file and volume calls. Paths are UTF-8 texts
// of Windows paths ("E:\DCIM\100MEDIA\A.MP4", "\\server\share\x"); either separator works.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "offload/io/io.h"

namespace mk {

// Holds no state and no lock: every operation may run on several threads at once. Readers and
// writers it hands out are used by one thread at a time and may move between threads.
class WindowsIo final : public Io {
 public:
  Result<std::vector<Entry>> list_folder(const std::string& root) const override;
  Result<std::unique_ptr<FileReader>> open_unbuffered(const std::string& path) const override;
  Result<std::unique_ptr<FileWriter>> create_new(const std::string& path) const override;
  Status flush_file(const std::string& path) const override;
  Status rename_no_replace(const std::string& from, const std::string& to) const override;
  Status remove_file(const std::string& path) const override;
  Status create_dir_all(const std::string& path) const override;
  Status make_folders_below(const std::string& root, const std::string& rel) const override;
  Result<std::optional<std::uint64_t>> metadata(const std::string& path) const override;
  Result<std::optional<FileIdentity>> identity(const std::string& path) const override;
  Status write_atomic(const std::string& path, std::string_view bytes) const override;
  Result<std::string> read_all(const std::string& path) const override;
  Status append_sync(const std::string& path, std::string_view bytes) const override;
  Result<std::vector<std::string>> read_dir(const std::string& path) const override;
  VolumeInfo volume_info(const std::string& path) const override;
  std::optional<std::uint64_t> free_space(const std::string& path) const override;
  std::optional<std::uint64_t> allocation_unit(const std::string& path) const override;
  Status flush_folder(const std::string& folder) const override;
};

namespace windows {

// Every unbuffered read request is one block at a multiple of it from the file's start, into
// an address aligned for the drive's sectors: what the system demands of unbuffered reads.
inline constexpr std::size_t kBlock = 8 * 1024 * 1024;
inline constexpr std::size_t kAlign = 4096;

// The error for Win32 code `code`: its kind by the standard mapping and the text
// "<system message> (os error <code>)".
Failure error_from_code(DWORD code);
// error_from_code(GetLastError()) at the time of the call.
Failure last_error();

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf8_from_wide(std::wstring_view wide);

// The UTF-16 form of a UTF-8 path for the Win32 calls: a path too long for the old
// 260-character limit is made absolute and given the "\\?\" (or "\\?\UNC\") form.
// Fails when the text is not valid UTF-8.
Result<std::wstring> native_path(const std::string& path);

// A FILETIME (100 ns ticks since 1601-01-01T00:00:00Z) as a UnixTime, and back. The way back
// answers nothing for a time at or before 1601, which a Windows file cannot carry.
UnixTime unix_time_from_filetime(std::uint64_t ticks);
std::optional<std::uint64_t> filetime_from_unix_time(UnixTime t);

// What the system told about one volume, gathered by volume_info; the decisions made from it
// are a pure function so that drive letters, network shares and multi-disk volumes that this
// computer lacks can be checked.
struct VolumeFacts {
  std::optional<std::string> mount;       // GetVolumePathNameW's answer, with trailing backslash
  bool remote = false;                     // GetDriveTypeW said DRIVE_REMOTE
  std::optional<std::string> fs_name;      // GetVolumeInformationW succeeded: its file-system name
  DWORD serial = 0;                        // and its serial number
  std::optional<std::vector<DWORD>> disks;  // disk numbers of the volume's extents, when known
};
VolumeInfo volume_from_facts(const VolumeFacts& facts);

// "PhysicalDrive<n>" for each distinct disk number, ascending, joined with "+".
std::string physical_drive_text(std::span<const DWORD> disks);

}  // namespace windows
}  // namespace mk
