#pragma once
// A crew phone's member folder as the intake tests need it: a device key of the phone stand-in,
// the signed hello.json and index.json, and the listed files as given.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crew/shoot_crypto.h"
#include "offload/hashes.h"
#include "support/temp_dir.h"
#include "crew_support.h"

namespace mk::test {

struct Listed {
  std::string path;
  std::string content;  // the plain bytes the phone hashes
  bool enc = false;     // stored sealed as "<path>.enc" and flagged
};

class FieldPhone {
 public:
  FieldPhone(std::filesystem::path folder, std::string device_id = "d1", std::string member = "m1")
      : folder_(std::move(folder)), device_id_(std::move(device_id)), member_(std::move(member)) {
    std::filesystem::create_directories(folder_);
    auto made = field_phone({"key", pem().string()});
    EXPECT_EQ(made.first, 0);
    key_ = nlohmann::json::parse(made.second)["compressed"];
  }

  const std::filesystem::path& folder() const { return folder_; }
  const std::string& device_key() const { return key_; }
  const std::string& device_id() const { return device_id_; }
  std::filesystem::path pem() const { return folder_.parent_path() / (folder_.filename().string() + ".pem"); }

  // The object's compact text signed by this phone (or by `other_pem`).
  std::string signed_text(const nlohmann::json& object, const std::filesystem::path& other_pem = {}) const {
    const auto in = folder_.parent_path() / (folder_.filename().string() + ".unsigned");
    const auto out = folder_.parent_path() / (folder_.filename().string() + ".signed");
    write_file(in, object.dump());
    EXPECT_EQ(field_phone({"sign", (other_pem.empty() ? pem() : other_pem).string(), in.string(), out.string()}).first, 0);
    return read_file(out);
  }

  nlohmann::json hello_object(const std::string& shoot = "s1") const {
    return {{"shootId", shoot}, {"memberId", member_}, {"deviceId", device_id_}, {"deviceKey", key_},
            {"name", "Ann"}, {"device", "Ann's phone " + device_id_}, {"platform", "android"}, {"app", "2.1"}};
  }
  void hello(const nlohmann::json& object) const { write_file(folder_ / "hello.json", signed_text(object)); }
  void hello() const { hello(hello_object()); }

  static nlohmann::json entry(const Listed& f) {
    return {{"path", f.path}, {"sha256", sha256_hex(f.content)}, {"enc", f.enc}};
  }
  // Writes the files (sealed ones with `key`) and the signed index listing them.
  void deliver(const std::vector<Listed>& files, std::uint64_t seq = 1, const ShootKeyBytes* key = nullptr) const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& f : files) {
      list.push_back(entry(f));
      put(f.enc ? f.path + ".enc" : f.path, f.enc ? sealed(f.content, *key) : f.content);
    }
    index({{"shootId", "s1"}, {"memberId", member_}, {"deviceId", device_id_}, {"seq", seq}, {"files", list}});
  }
  void index(const nlohmann::json& object) const { write_file(folder_ / "index.json", signed_text(object)); }
  void put(const std::string& rel, const std::string& bytes) const {
    std::filesystem::create_directories((folder_ / rel).parent_path());
    write_file(folder_ / rel, bytes);
  }
  // Sealed by the stand-in, not by the program's own code.
  std::string sealed(const std::string& plain, const ShootKeyBytes& key) const {
    const auto in = folder_.parent_path() / (folder_.filename().string() + ".plain");
    const auto out = folder_.parent_path() / (folder_.filename().string() + ".sealed");
    write_file(in, plain);
    EXPECT_EQ(field_phone({"seal", to_hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())), "1",
                           in.string(), out.string()}).first, 0);
    return read_file(out);
  }

 private:
  std::filesystem::path folder_;
  std::string device_id_;
  std::string member_;
  std::string key_;
};

}  // namespace mk::test
