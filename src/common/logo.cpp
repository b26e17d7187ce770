/*
 * Turns a logo file into a data URI: the extension picks the MIME type, stat turns away folders
 * and oversized files, and the bytes are then read and base64-encoded. The first check that fails
 * ends the work with its own sentence.
 */
#include "common/logo.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "common/path_checks.h"
#include "common/text_files.h"
#include "platform/file_reads.h"
#include "platform/sys_error.h"

namespace mk {


namespace {

// The extension after the last dot of the file name; none for "logo" or ".png".
std::string logo_mime(const std::string& path) {
  std::string ext = file_extension(path).value_or("");
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "svg") return "image/svg+xml";
  return {};
}

std::string too_large(std::uint64_t size) {
  return fmt::format("The logo is {} KB; please use one of 500 KB or less.", size / 1024);
}

}  // namespace

Result<std::string> read_logo(const std::string& path) {
  std::string mime = logo_mime(path);
  // Judged before the disk is touched, so a wrong type is what gets reported even when the file is
  // missing.
  if (mime.empty()) return fail("Choose a PNG, JPEG or SVG logo.");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("Couldn't read the logo: " + last_os_error());
  if (S_ISDIR(st.st_mode)) return fail(kFolderNotFile);
  if (static_cast<std::uint64_t>(st.st_size) > kLogoLimit) return fail(too_large(st.st_size));
  // The limit is passed on again because the file can grow after stat measured it.
  auto bytes = read_regular_file(path, kLogoLimit);
  if (!bytes) {
    if (bytes.error().is(Kind::tooLarge)) return fail(too_large(bytes.error().size));
    return fail("Couldn't read the logo: " + bytes.error().words());
  }
  return "data:" + mime + ";base64," + base64_encode(*bytes);
}

}  // namespace mk
