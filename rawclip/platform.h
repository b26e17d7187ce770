#pragma once
// What the helper needs of the operating system: its own folder, the environment, files
// opened by UTF-8 path, and (in the Windows build) UTF-16 conversion.
#include <cstdio>
#include <optional>
#include <string>

namespace rawclip {

// The folder of the running program, UTF-8, without a trailing separator; "." when it
// cannot be found.
std::string executable_directory();

// The variable's value, none when it is unset.
std::optional<std::string> environment_value(const char* name);

// Opens a file by UTF-8 path with a C mode ("wb"); none when the open fails. The Windows
// build opens the UTF-16 form of the path, shared for reading and writing with others.
std::FILE* open_file_utf8(const std::string& path, const char* mode);

#ifdef _WIN32
// UTF-16 to UTF-8 and back; an empty or failed conversion gives an empty text.
std::string utf8_from_wide(const wchar_t* text);
std::wstring wide_from_utf8(const std::string& text);
#endif

}  // namespace rawclip
