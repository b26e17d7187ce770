/*
 * Turns errno values into failures, computes the room a file takes in whole blocks, and moves file
 * records to and from JSON. Writing and reading mirror each other: the templates near the middle
 * build the JSON for both nlohmann types, and the read_value overloads take the same keys back
 * through the strict reader. A name that isn't UTF-8 travels twice, as readable text and as hex,
 * and on reading the hex wins. Nothing here keeps state between calls; file access goes through
 * the Io passed in.
 */
#include "offload/io/io.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "common/text.h"
#include "platform/sys_error.h"

namespace mk {

// Several codes share one kind: ENOTDIR, where a parent in the path is no folder, counts as
// notFound just as ENOENT does, and a quota or file-size limit counts as storageFull. The number
// is kept as the failure's code, so callers can still tell them apart.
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
  // Returns before any removal: on alreadyExists the name belongs to someone else's file, which
  // must stay.
  if (!w) return std::unexpected(w.error());
  auto s = (*w)->write_all(bytes);
  // Closes the writer before the removal below. The removal's own result is dropped so that the
  // caller gets the write's error.
  w->reset();
  if (!s) (void)io.remove_file(path);
  return s;
}

std::uint64_t room_on_drive(std::uint64_t size, std::uint64_t unit) {
  // Testing the unit first keeps a unit of 0 from reaching the division. With 4096-byte blocks,
  // 8192 stays 8192, while 5000 gives 5000 / 4096 + 1 = 2 blocks, so 8192.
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

// Indexed by EntryKind's value when writing and cast back from the index when reading, so the
// order must match the enum's.
constexpr std::string_view kKindNames[] = {"file", "link", "special"};

template <class J>
void put_name(J& j, const char* key, const std::string& name) {
  if (is_valid_utf8(name)) {
    j[key] = name;
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * name.size());
  for (char ch : name) {
    // Where char is signed, a byte from 0x80 up would be negative and index outside kHex; as
    // unsigned, 0xE9 gives "e9".
    const auto c = static_cast<unsigned char>(ch);
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 0xF]);
  }
  j[key] = lossy_utf8(name);
  j[std::string(key) + "Bytes"] = std::move(hex);
}

template <class J>
void entry_json(J& j, const Entry& e) {
  j = J::object();
  put_name(j, "rel", e.rel);
  j["size"] = e.size;
  j["mtime_s"] = e.mtime_s;
  j["mtime_ns"] = e.mtime_ns;
  j["kind"] = kKindNames[static_cast<std::size_t>(e.kind)];
}

template <class J>
void volume_json(J& j, const VolumeInfo& v) {
  j = J::object();
  // Null is written rather than the key left out, unlike mount and volumeId below.
  j["device"] = v.device ? J(*v.device) : J(nullptr);
  j["physical"] = v.physical;
  j["network"] = v.network;
  j["fsType"] = v.fsType ? J(*v.fsType) : J(nullptr);
  if (v.mount) j["mount"] = *v.mount;
  if (v.volumeId) j["volumeId"] = *v.volumeId;
}

}  // namespace

void name_to_json(nlohmann::ordered_json& j, const char* key, const std::string& name) { put_name(j, key, name); }
void name_to_json(nlohmann::json& j, const char* key, const std::string& name) { put_name(j, key, name); }

// Decodes into a separate string, so a refusal leaves `name` as it was; with no bytes the readable
// text already there stands. For example, "e9" becomes 14 * 16 + 9 = 233, the byte 0xE9.
strict::Check name_from_bytes_field(const std::optional<std::string>& bytes, std::string& name) {
  if (!bytes) return {};
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // An even length also keeps the i + 1 access in the loop within the string.
  if (bytes->size() % 2 != 0) return strict::refuse("invalid value: a name's bytes must be pairs of hex digits");
  std::string out;
  out.reserve(bytes->size() / 2);
  for (std::size_t i = 0; i < bytes->size(); i += 2) {
    const int hi = digit((*bytes)[i]), lo = digit((*bytes)[i + 1]);
    if (hi < 0 || lo < 0) return strict::refuse("invalid value: a name's bytes must be pairs of hex digits");
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  name = std::move(out);
  return {};
}

void to_json(nlohmann::ordered_json& j, const Entry& e) { entry_json(j, e); }
void to_json(nlohmann::json& j, const Entry& e) { entry_json(j, e); }
void to_json(nlohmann::ordered_json& j, const VolumeInfo& v) { volume_json(j, v); }
void to_json(nlohmann::json& j, const VolumeInfo& v) { volume_json(j, v); }

strict::Check read_value(strict::Value v, EntryKind& out) {
  auto i = strict::read_variant(v, kKindNames);
  if (!i) return std::unexpected(i.error());
  out = static_cast<EntryKind>(*i);
  return {};
}

strict::Check read_value(strict::Value v, Entry& out) {
  out = Entry{};
  std::optional<std::string> bytes;
  auto c = strict::read_record(v, "Entry",
                               {strict::required("rel", out.rel), strict::required("size", out.size),
                                strict::required("mtime_s", out.mtime_s), strict::required("mtime_ns", out.mtime_ns),
                                strict::required("kind", out.kind), strict::optional("relBytes", bytes)});
  if (!c) return c;
  // Runs after the record is read, since out.rel then holds the readable form, which the decoded
  // bytes must replace for the name to reach the real file.
  return name_from_bytes_field(bytes, out.rel);
}

strict::Check read_value(strict::Value v, VolumeInfo& out) {
  // Starting from an empty value keeps an earlier volume's optional texts from surviving when the
  // record lacks them.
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
