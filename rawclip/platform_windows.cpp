/*
 * Windows side of the platform functions: texts are UTF-8 outside and are converted to UTF-16 for
 * the system calls. A failed conversion shows as an empty text, which the callers have to handle.
 */
#include "rawclip/platform.h"

#include <share.h>
#include <windows.h>

#include <cstdlib>
#include <vector>

namespace rawclip {

std::string utf8_from_wide(const wchar_t* text) {
  if (!text || !*text) return {};
  // The first call measures, the second converts. The length -1 includes the terminator, so 0 is a
  // failure and 1 an empty result; "é" gives 3, cut to 2 below.
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr) != n) return {};
  out.resize(static_cast<std::size_t>(n - 1));  // the converted terminator
  return out;
}

std::wstring wide_from_utf8(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n) != n) return {};
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

std::string executable_directory() {
  std::vector<wchar_t> buffer(32768);
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // 0 is a failure; a full buffer means the path was cut short.
  if (n == 0 || n > 32767) return ".";
  std::string path = utf8_from_wide(buffer.data());
  // Searching bytes is sound in UTF-8, where neither separator occurs inside a longer character. A
  // failed conversion has no separator and gives ".".
  std::size_t sep = path.find_last_of("\\/");
  if (sep == std::string::npos) return ".";
  return path.substr(0, sep);
}

std::optional<std::string> environment_value(const char* name) {
  std::wstring wname = wide_from_utf8(name);
  const wchar_t* value = _wgetenv(wname.c_str());
  if (!value) return std::nullopt;
  return utf8_from_wide(value);
}

std::FILE* open_file_utf8(const std::string& path, const char* mode) {
  std::wstring wpath = wide_from_utf8(path);
  std::wstring wmode = wide_from_utf8(mode);
  // Also catches a path or mode that could not be converted.
  if (wpath.empty() || wmode.empty()) return nullptr;
  return _wfsopen(wpath.c_str(), wmode.c_str(), _SH_DENYNO);
}

}  // namespace rawclip
