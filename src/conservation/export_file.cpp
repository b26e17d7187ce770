#include "conservation/export_file.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/keyed_lock.h"
#include "common/text.h"
#include "conservation/conservation_texts.h"
#include "platform/file_identity.h"
#include "platform/file_replace.h"
#include "platform/sys_error.h"

namespace mk {

namespace {

constexpr std::array<std::string_view, 6> kExportExtensions = {"geojson", "json", "csv", "kml", "gpx", "txt"};

std::string_view last_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

KeyedLock& export_locks() {
  static KeyedLock locks;
  return locks;
}

}  // namespace

std::string export_extension(std::string_view path) {
  std::string_view name = last_name(path);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return ascii_lower(lossy_utf8(name.substr(dot + 1)));
}

Status write_export_file(const std::string& path, std::string_view contents) {
  namespace texts = conservation_texts;
  // A NUL would end the name the system sees early and write somewhere else.
  if (!path.starts_with('/') || path.find('\0') != std::string::npos) return fail(texts::kNotFullPath);
  const std::string ext = export_extension(path);
  if (std::ranges::find(kExportExtensions, ext) == kExportExtensions.end())
    return fail(fmt::format(fmt::runtime(texts::kNotExportKind), ext));

  const std::string name(last_name(path));
  std::string folder = path.substr(0, path.size() - name.size());
  if (folder.size() > 1) folder.pop_back();  // "/a/b/" -> "/a/b", "/" stays
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(fmt::format(fmt::runtime(texts::kCouldntCreate), folder, os_error_text(ec.value())));

  // Two writers of one target would share its temporary name; the key is the folder's identity
  // and the temporary's name, so different spellings of one folder (links, "..", "//") meet.
  auto identity = file_identity(folder);
  if (!identity) return fail(os_error_text(ENOENT));
  const std::string stem = name.substr(0, name.rfind('.'));
  const std::string temp_name = fmt::format("{}.{}.tmp-{}", stem, ext, ::getpid());
  auto held = export_locks().hold(fmt::format("{}:{}/{}", identity->device, identity->inode, temp_name));
  return replace_through_temporary(folder, temp_name, name, contents);
}

}  // namespace mk
