// The Io contract held against the Windows Io, in folders of the system's temporary folder.
#include <map>
#include <memory>

#include "../io/io_contract.h"
#include "offload/windows/windows_io.h"
#include "windows_temp.h"

namespace mk::contract {
namespace {

std::wstring wide(const std::string& utf8) { return *windows::native_path(utf8); }

// Each test's folder lives as long as the test; WindowsTemp removes it with whatever it holds.
std::map<std::string, std::unique_ptr<test::WindowsTemp>>& folders() {
  static std::map<std::string, std::unique_ptr<test::WindowsTemp>> live;
  return live;
}

}  // namespace

const IoUnderTest& io_under_test() {
  static const WindowsIo io;
  static const IoUnderTest under_test{
      .io = &io,
      .separator = '\\',
      .make_folder =
          [] {
            auto dir = std::make_unique<test::WindowsTemp>();
            std::string path = dir->str();
            folders()[path] = std::move(dir);
            return path;
          },
      .remove_folder = [](const std::string& path) { folders().erase(path); },
      .make_read_only =
          [](const std::string& path) {
            ASSERT_TRUE(::SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
          },
      .write_at_end_elsewhere =
          [](const std::string& path, const std::string& bytes) {
            HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            ::SetFilePointer(h, 0, nullptr, FILE_END);
            DWORD wrote = 0;
            ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
            ::CloseHandle(h);
          },
      // Wine answers success without making a link; only a link that is there counts.
      .make_folder_link =
          [](const std::string& link, const std::string& target) {
            return ::CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(),
                                         SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
                   ::GetFileAttributesW(wide(link).c_str()) != INVALID_FILE_ATTRIBUTES;
          },
  };
  return under_test;
}

}  // namespace mk::contract
