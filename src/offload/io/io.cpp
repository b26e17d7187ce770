#include "offload/io/io.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/sys_error.h"

namespace mk {

Failure io_error_from_errno(int code) {
  Kind kind = Kind::other;
  switch (code) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO: kind = Kind::notFound; break;
    case EACCES:
    case EPERM: kind = Kind::permissionDenied; break;
    case EEXIST: kind = Kind::alreadyExists; break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: kind = Kind::storageFull; break;
    case EROFS: kind = Kind::readOnly; break;
    default: break;
  }
  return Failure(os_error_text(code), kind, code);
}

UnixTime UnixTime::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return UnixTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

Status write_new_unflushed(const Io& io, const std::string& path, std::string_view bytes) {
  auto w = io.create_new(path);
  if (!w) return std::unexpected(w.error());
  auto s = (*w)->write_all(bytes);
  w->reset();
  if (!s) (void)io.remove_file(path);
  return s;
}

std::uint64_t room_on_drive(std::uint64_t size, std::uint64_t unit) {
  if (unit <= 1 || size % unit == 0) return size;
  const std::uint64_t blocks = size / unit + 1;
  // A size within a block of 2^64 can't be a file; it stays as it is rather than wrap to little.
  return blocks > UINT64_MAX / unit ? size : blocks * unit;
}

bool is_fat_filesystem(const VolumeInfo& v) {
  if (!v.fsType) return false;
  std::string lower;
  for (char c : *v.fsType) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return lower == "fat" || lower == "vfat" || lower == "msdos" || lower == "fat32";
}

void to_json(nlohmann::ordered_json& j, const FileIdentity& f) {
  j = nlohmann::ordered_json::object();
  j["size"] = f.size;
  j["mtime_s"] = f.mtime_s;
  j["mtime_ns"] = f.mtime_ns;
  j["device"] = f.device;
  j["inode"] = f.inode;
}

strict::Check read_value(strict::Value v, FileIdentity& out) {
  out = FileIdentity{};
  return strict::read_record(v, "FileIdentity",
                             {strict::required("size", out.size), strict::required("mtime_s", out.mtime_s),
                              strict::required("mtime_ns", out.mtime_ns), strict::required("device", out.device),
                              strict::required("inode", out.inode)});
}

namespace {

constexpr std::string_view kKindNames[] = {"file", "link"};

template <class J>
void entry_json(J& j, const Entry& e) {
  j = J::object();
  j["rel"] = e.rel;
  j["size"] = e.size;
  j["mtime_s"] = e.mtime_s;
  j["mtime_ns"] = e.mtime_ns;
  j["kind"] = e.kind == EntryKind::file ? "file" : "link";
}

template <class J>
void volume_json(J& j, const VolumeInfo& v) {
  j = J::object();
  j["device"] = v.device ? J(*v.device) : J(nullptr);
  j["physical"] = v.physical;
  j["network"] = v.network;
  j["fsType"] = v.fsType ? J(*v.fsType) : J(nullptr);
  if (v.mount) j["mount"] = *v.mount;
  if (v.volumeId) j["volumeId"] = *v.volumeId;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Entry& e) { entry_json(j, e); }
void to_json(nlohmann::json& j, const Entry& e) { entry_json(j, e); }
void to_json(nlohmann::ordered_json& j, const VolumeInfo& v) { volume_json(j, v); }
void to_json(nlohmann::json& j, const VolumeInfo& v) { volume_json(j, v); }

strict::Check read_value(strict::Value v, EntryKind& out) {
  auto i = strict::read_variant(v, kKindNames);
  if (!i) return std::unexpected(i.error());
  out = *i == 0 ? EntryKind::file : EntryKind::link;
  return {};
}

strict::Check read_value(strict::Value v, Entry& out) {
  out = Entry{};
  return strict::read_record(v, "Entry",
                             {strict::required("rel", out.rel), strict::required("size", out.size),
                              strict::required("mtime_s", out.mtime_s), strict::required("mtime_ns", out.mtime_ns),
                              strict::required("kind", out.kind)});
}

strict::Check read_value(strict::Value v, VolumeInfo& out) {
  out = VolumeInfo{};
  return strict::read_record(v, "VolumeInfo",
                             {strict::optional("device", out.device), strict::required("physical", out.physical),
                              strict::required("network", out.network), strict::optional("fsType", out.fsType),
                              strict::optional("mount", out.mount), strict::optional("volumeId", out.volumeId)});
}

void from_json(const nlohmann::json& j, Entry& out) { strict::from_json_or_throw(j, out); }
void from_json(const nlohmann::ordered_json& j, Entry& out) { strict::from_json_or_throw(j, out); }
void from_json(const nlohmann::json& j, VolumeInfo& out) { strict::from_json_or_throw(j, out); }
void from_json(const nlohmann::ordered_json& j, VolumeInfo& out) { strict::from_json_or_throw(j, out); }

}  // namespace mk
