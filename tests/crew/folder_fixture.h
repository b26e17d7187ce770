#pragma once
// What the shared-folder tests share: a host whose crew commands use an in-memory key store
// and a private support folder, a held shoot key, the tree of a folder, and the phone
// stand-in's reading of a sealed file.
#include <filesystem>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "crew/shoot_keys.h"
#include "crew_support.h"
#include "platform/credentials.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk::test {

class CrewHost {
 public:
  CrewHost() {
    host.services().credentials = store;
    host.services().folders.support = dir / "support";
    host.services().folders.app_data = dir / "app";
  }
  ShootSecretPlaces places() { return ShootSecretPlaces{*store, std::nullopt}; }
  ShootKey make_key(const std::string& shoot = "s1", std::uint8_t version = 3) {
    ShootKey key{version, {}};
    for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<unsigned char>(i * 7 + version);
    EXPECT_TRUE(store_shoot_key(places(), shoot, key));
    return key;
  }
  std::filesystem::path support() const { return dir / "support"; }

  TempDir dir;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  TestHost host;
};

// Every file and folder below `root`, relative, folders with a final "/".
inline std::set<std::string> tree(const std::filesystem::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != decltype(it)(); it.increment(ec)) {
    std::string rel = std::filesystem::relative(it->path(), root).string();
    out.insert(it->is_directory() ? rel + "/" : rel);
  }
  return out;
}

// The plaintext of a sealed file as the phone stand-in opens it, or "<refused>".
inline std::string phone_opens(const std::filesystem::path& sealed, const ShootKey& key) {
  const auto out = sealed.parent_path().parent_path() / ".opened";
  const std::string hex = to_hex(std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()));
  auto run = field_phone({"open", hex, sealed.string(), out.string()});
  if (run.first != 0) return "<refused>";
  std::string plain = read_file(out);
  std::filesystem::remove(out);
  return plain;
}

inline nlohmann::json open_shoot(const std::string& level = "open") {
  return {{"v", 2},          {"shootId", "s1"},        {"name", "Coast"},   {"from", "2024-06-01"}, {"to", "2024-06-03"},
          {"timeZone", "UTC"}, {"productionKey", "PK"}, {"level", level},    {"keyVersion", 3}};
}

}  // namespace mk::test
