#pragma once
// Scratch folders for the Windows test program, in the system's temporary folder.
#include <windows.h>

#include <filesystem>
#include <string>

#include "offload/windows/windows_io.h"

namespace mk::test {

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

}  // namespace mk::test
