#include "crew/shoot_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/atomic_write.h"
#include "common/base64.h"
#include "common/json_error_text.h"
#include "common/text.h"
#include "crew/shoot_crypto.h"
#include "platform/file_reads.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockedWithoutKey =
    "This is a Locked shoot and this computer doesn't hold its key yet: make the key first.";
constexpr const char* kNoCrewFolder = "That folder has no Crew folder: is it the shoot folder?";
constexpr const char* kOnlyReceived = "Only received.json is written into a member's folder.";
constexpr const char* kNoMemberName = "That member has no name to find a folder by.";
constexpr const char* kNoMemberFolder = "That member has no folder yet.";
constexpr std::uint64_t kShootJsonLimit = 16u << 20;

std::string os_text(int code) { return std::strerror(code); }

// A name from the page may hold NUL; the system would take the path up to it and write or
// make something else than was asked for.
bool holds_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

Status make_folder(const fs::path& p) {
  if (holds_nul(p)) return fail(os_text(EINVAL));
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return fail(ec.message());
  if (!fs::is_directory(p, ec)) return fail(os_text(ENOTDIR));
  return ok();
}

Status replace_file(const fs::path& target, std::string_view bytes) {
  if (holds_nul(target)) return fail(os_text(EINVAL));
  const std::string_view parts[] = {bytes};
  auto written = write_file_atomic(target.string(), parts, AtomicWriteOptions{.mode = std::nullopt, .create_parents = false});
  if (!written) return fail(os_text(written.error().code));
  return ok();
}

std::optional<ShootKey> key_for(const ShootSecretPlaces& places, const ShootJson& shoot) {
  if (!shoot.locked()) return std::nullopt;
  return load_shoot_key(places, shoot.shootId);
}

}  // namespace

std::string folder_safe_name(std::string_view name) {
  std::string out(trim_unicode_white_space(name));
  for (char& c : out)
    if (c == '\n' || c == '\r' || c == '/' || c == ':' || c == '\\') c = '-';
  out = std::string(trim_unicode_white_space(out));
  if (out == "." || out == "..") out.clear();
  return out;
}

Status write_maybe_encrypted(const std::optional<ShootKey>& key, const fs::path& target, std::string_view bytes) {
  if (!key) return replace_file(target, bytes);
  MK_ASSIGN(sealed, encrypt_shoot_file(bytes, key->bytes, key->version));
  fs::path enc = target;
  enc += ".enc";
  MK_TRY(replace_file(enc, sealed));
  // A shoot made Locked after an Open create would otherwise keep its places readable by
  // anyone with the shared folder.
  std::error_code ec;
  fs::remove(target, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
  return ok();
}

Result<std::string> shoot_folder_create(const ShootSecretPlaces& places, const ShootFolderCreate& args) {
  const fs::path folder = args.folder;
  if (auto made = make_folder(folder); !made) return fail("Couldn't make " + args.folder + ": " + made.error());
  std::optional<ShootKey> key;
  if (args.shoot.locked()) {
    key = key_for(places, args.shoot);
    if (!key) return fail(kLockedWithoutKey);
  }
  MK_TRY(write_file_locked((folder / "shoot.json").string(), pretty_record_text(to_ordered_json(args.shoot))));
  for (const char* sub : {"pack", "Places", "Crew"}) MK_TRY(make_folder(folder / sub));

  if (args.packName && args.packBase64) {
    auto bytes = base64_decode_strict(*args.packBase64);
    if (!bytes) return fail("Bad pack bytes.");
    MK_TRY(write_maybe_encrypted(key, folder / "pack" / (folder_safe_name(*args.packName) + ".mkpack"), *bytes));
  }
  for (const auto& [name, text] : args.places) {
    try {
      const auto parsed = nlohmann::json::parse(text);
      (void)parsed;
    } catch (const nlohmann::json::parse_error& e) {
      return fail("Places for " + name + " aren't valid GeoJSON: " + json_error_text(e.what()));
    }
    const std::string safe = folder_safe_name(name);
    if (safe.empty()) continue;
    MK_TRY(write_maybe_encrypted(key, folder / "Places" / (safe + ".geojson"), text));
  }
  for (const auto& member : args.members) {
    const std::string safe = folder_safe_name(member);
    if (safe.empty()) continue;
    MK_TRY(make_folder(folder / "Crew" / safe));
  }
  return args.folder;
}

nlohmann::ordered_json to_ordered_json(const ShootFolderScan& scan) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["shoot"] = scan.shoot ? to_ordered_json(*scan.shoot) : nlohmann::ordered_json(nullptr);
  j["members"] = nlohmann::ordered_json::array();
  for (const auto& m : scan.members) j["members"].push_back(to_ordered_json(m));
  j["errors"] = scan.errors;
  return j;
}

Result<ShootFolderScan> shoot_folder_scan(const std::optional<fs::path>& support, const ShootSecretPlaces& places,
                                          const std::string& folder) {
  ShootFolderScan scan;
  if (auto text = read_regular_file((fs::path(folder) / "shoot.json").string(), kShootJsonLimit)) {
    if (auto shoot = read_shoot_json(*text)) scan.shoot = std::move(*shoot);
  }
  const std::optional<ShootKey> key = scan.shoot ? key_for(places, *scan.shoot) : std::nullopt;

  const fs::path crew = fs::path(folder) / "Crew";
  auto names = folder_entry_names(crew.string());
  if (!names) return fail(kNoCrewFolder);
  std::vector<std::string> kept;
  for (const std::string& name : *names) {
    std::error_code ec;
    if (name.starts_with(".") || !fs::is_directory(crew / name, ec)) continue;
    kept.push_back(name);
  }
  std::stable_sort(kept.begin(), kept.end());

  std::optional<ShootKeyBytes> key_bytes;
  if (key) key_bytes = key->bytes;
  // A member folder that names another shoot is refused rather than taken into that shoot's
  // store: the shared folder belongs to this one.
  std::optional<std::string> expected;
  if (scan.shoot) expected = scan.shoot->shootId;
  for (const std::string& name : kept) {
    const fs::path member = crew / name;
    std::error_code ec;
    if (!fs::is_regular_file(member / "hello.json", ec)) continue;
    auto receipt = ingest_member_folder(support, member, key_bytes, expected);
    if (receipt) scan.members.push_back(std::move(*receipt));
    else scan.errors.push_back(lossy_utf8(name) + ": " + receipt.error());
  }
  return scan;
}

Status shoot_folder_write(const std::string& folder, const std::string& member, const std::string& name,
                          const std::string& text) {
  if (name != "received.json") return fail(kOnlyReceived);
  const std::string safe = folder_safe_name(member);
  if (safe.empty()) return fail(kNoMemberName);
  const fs::path target = fs::path(folder) / "Crew" / safe;
  if (holds_nul(target)) return fail(os_text(EINVAL));
  std::error_code ec;
  if (!fs::is_directory(target, ec)) return fail(kNoMemberFolder);
  return write_file_locked((target / "received.json").string(), text);
}

}  // namespace mk
