/*
 * Turns a bare file name into a path in the app data folder, and loads or saves that file whole.
 * Loads and saves all get their path from app_file_path, so the name check and the making of the
 * folder come before any file is touched.
 */
#include "common/app_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/atomic_write.h"
#include "common/text.h"
#include "platform/folders.h"
#include "platform/sys_error.h"

namespace mk {
namespace fs = std::filesystem;

bool is_app_file_name(const std::string& name) {
  // Refusing a leading dot rules out "..", and the loop refuses "/", so no accepted name can spell
  // a path into another folder.
  if (name.empty() || name[0] == '.') return false;
  for (unsigned char c : name) {
    bool okc = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!okc) return false;
  }
  return true;
}

Result<std::string> app_file_path(const std::string& name) {
  if (!is_app_file_name(name)) return fail("Bad settings file name");
  auto dir = app_data_dir();
  if (!dir) return fail("unknown path");
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return (*dir / name).string();
}

Result<std::optional<std::string>> load_app_file_bytes(const std::string& name) {
  MK_ASSIGN(path, app_file_path(name));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(last_os_error());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(last_os_error());
  return std::optional<std::string>(std::move(text));
}

Result<std::optional<std::string>> load_app_file(const std::string& name) {
  MK_ASSIGN(text, load_app_file_bytes(name));
  // A file that doesn't exist passes through as none; an empty file is text of length zero and is
  // checked like any other.
  if (text && !is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return text;
}

Status save_app_file(const std::string& name, const std::string& contents) {
  MK_ASSIGN(path, app_file_path(name));
  return write_file_locked(path, contents);
}

}  // namespace mk
