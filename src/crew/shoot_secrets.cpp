#include "crew/shoot_secrets.h"

#include <fmt/format.h>

#include <system_error>

#include "common/atomic_write.h"
#include "common/text_files.h"
#include "crew/shoot_id.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

// The shoot key's file is the bare shoot id; the relay secret's file is named as its account.
fs::path key_file(const fs::path& folder, ShootSecret kind, const std::string& shoot_id) {
  return folder / (kind == ShootSecret::shoot_key ? shoot_id : "crew-relay-" + shoot_id);
}

Status write_private_file(const fs::path& folder, const fs::path& file, const std::string& value) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("Couldn't create {}: {}", folder.string(), ec.message()));
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fail(fmt::format("Couldn't create {}: {}", folder.string(), ec.message()));
  MK_TRY(write_file_locked(file.string(), value));
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  if (ec) return fail(fmt::format("Couldn't save {}: {}", file.string(), ec.message()));
  return ok();
}

}  // namespace

Result<std::string> shoot_secret_account(ShootSecret kind, const std::string& shoot_id) {
  if (!valid_shoot_id(shoot_id)) return fail(kBadShootId);
  return (kind == ShootSecret::shoot_key ? "shoot-key-" : "crew-relay-") + shoot_id;
}

Result<std::optional<std::string>> load_shoot_secret(const ShootSecretPlaces& places, ShootSecret kind,
                                                     const std::string& shoot_id) {
  MK_ASSIGN(account, shoot_secret_account(kind, shoot_id));
  if (places.test_key_folder) {
    auto text = read_regular_file(key_file(*places.test_key_folder, kind, shoot_id).string(), 1 << 20);
    if (!text) return std::optional<std::string>();
    return std::optional<std::string>(std::move(*text));
  }
  return places.store.read(kShootSecretService, account);
}

Status save_shoot_secret(const ShootSecretPlaces& places, ShootSecret kind, const std::string& shoot_id,
                         const std::string& value) {
  MK_ASSIGN(account, shoot_secret_account(kind, shoot_id));
  if (places.test_key_folder) {
    return write_private_file(*places.test_key_folder, key_file(*places.test_key_folder, kind, shoot_id), value);
  }
  // The store's save finds out itself whether a keyring that died midway kept the new key, so
  // "not kept" here never hides a key held without its code shown.
  if (auto written = places.store.write(kShootSecretService, account, value); !written) {
    const char* what = kind == ShootSecret::shoot_key ? "shoot key" : "crew key";
    return fail(fmt::format("Couldn't keep the {} in the keychain: {}", what, written.error()));
  }
  return ok();
}

Status forget_shoot_secret(const ShootSecretPlaces& places, ShootSecret kind, const std::string& shoot_id) {
  MK_ASSIGN(account, shoot_secret_account(kind, shoot_id));
  // A secret that is already gone is forgotten; one that could not be removed must not be
  // reported as forgotten, or a key the user meant to destroy stays behind unnoticed.
  if (places.test_key_folder) {
    std::error_code ec;
    fs::remove(key_file(*places.test_key_folder, kind, shoot_id), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(fmt::format("Couldn't remove the key file: {}", ec.message()));
    return ok();
  }
  return places.store.remove(kShootSecretService, account);
}

}  // namespace mk
