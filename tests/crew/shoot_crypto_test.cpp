// Sealed shoot files: the format byte for byte, against the phone's own library and NIST's
// published AES-256-GCM vectors, and every way a file can be wrong.
#include "crew/shoot_crypto.h"

#include <gtest/gtest.h>

#include <cstring>

#include "crew_support.h"
#include "support/temp_dir.h"

namespace {

using mk::test::hex_bytes;

// Seals and opens shoot files in memory and checks the bytes against three sources: the layout
// itself, the phone's library and published vectors. A sealed file is "MKE1", one key version
// byte, a 12-byte nonce, the ciphertext and a 16-byte tag. The tests build or cut such files by
// hand, so a change of layout breaks them together. Keys pass through key_of, which copies 32
// bytes and so needs a string at least that long.
mk::ShootKeyBytes key_of(const std::string& bytes) {
  mk::ShootKeyBytes k{};
  std::memcpy(k.data(), bytes.data(), 32);
  return k;
}

const mk::ShootKeyBytes kKey = key_of(std::string(32, '\x5a'));
// This error is for a wrong beginning or too short a file; the other one is for a file of the
// right shape whose tag doesn't match.
constexpr const char* kNotSealed = "Not an encrypted Mavikord file.";
constexpr const char* kChanged = "Couldn't decrypt: wrong shoot key, or the file was changed.";

TEST(SealedShootFiles, TheFormatAndEveryChangedByte) {
  const std::string plain = "offloads: A001, A002";
  auto a = mk::encrypt_shoot_file(plain, kKey, 7);
  auto b = mk::encrypt_shoot_file(plain, kKey, 7);
  ASSERT_TRUE(a && b);
  // The 33 extra bytes are 4 for the mark, 1 for the version, 12 for the nonce and 16 for the tag.
  ASSERT_EQ(a->size(), plain.size() + 33);
  EXPECT_EQ(a->substr(0, 5), std::string("MKE1\x07", 5));
  // Same text and same key, yet a new nonce: repeating one under the same key breaks GCM's
  // protection.
  EXPECT_NE(a->substr(5, 12), b->substr(5, 12)) << "a nonce used twice";
  EXPECT_EQ(a->find(plain), std::string::npos);
  EXPECT_EQ(mk::decrypt_shoot_file(*b, kKey)->plain, plain);
  auto opened = mk::decrypt_shoot_file(*a, kKey);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->plain, plain);
  EXPECT_EQ(opened->keyVersion, 7);

  // Starts after the mark and the version, which behave differently when changed. From there one
  // flipped bit in nonce, ciphertext or tag must be enough to refuse the file.
  for (std::size_t at = 5; at < a->size(); ++at) {
    std::string changed = *a;
    changed[at] ^= 0x01;
    auto r = mk::decrypt_shoot_file(changed, kKey);
    ASSERT_FALSE(r) << "byte " << at;
    EXPECT_EQ(r.error(), kChanged) << "byte " << at;
  }
  // The version byte is outside the tag: it is handed back as it stands.
  std::string other_version = *a;
  other_version[4] = '\x09';
  EXPECT_EQ(mk::decrypt_shoot_file(other_version, kKey)->keyVersion, 9);
  // A wrong key gives the same error as a changed file, since a failed tag can't tell the two
  // apart.
  EXPECT_EQ(mk::decrypt_shoot_file(*a, key_of(std::string(32, '\x5b'))).error(), kChanged);

  auto empty = mk::encrypt_shoot_file("", kKey, 1);
  ASSERT_EQ(empty->size(), 33u);
  EXPECT_EQ(mk::decrypt_shoot_file(*empty, kKey)->plain, "");
  // 33 bytes is the shortest sealed file, one holding empty text; at 32 it is refused by its
  // length, before the key matters.
  EXPECT_EQ(mk::decrypt_shoot_file(empty->substr(0, 32), kKey).error(), kNotSealed);
  std::string lower = *a;
  std::memcpy(lower.data(), "mke1", 4);
  EXPECT_EQ(mk::decrypt_shoot_file(lower, kKey).error(), kNotSealed);
  EXPECT_EQ(mk::decrypt_shoot_file("", kKey).error(), kNotSealed);
}

// The phone writes what this program opens and opens what it writes.
TEST(SealedShootFiles, ThePhonesLibraryAgreesBothWays) {
  mk::test::TempDir dir;
  const std::string key_hex = mk::test::to_hex(std::string(reinterpret_cast<const char*>(kKey.data()), 32));
  std::string plain;
  // Steps through the byte values 0 to 250, NUL included, so a text-minded read or write on either
  // side would show.
  for (int i = 0; i < 70000; ++i) plain += static_cast<char>(i * 31 % 251);
  mk::test::write_file(dir / "plain", plain);

  auto by_phone = mk::test::field_phone({"seal", key_hex, "12", (dir / "plain").string(), (dir / "phone.enc").string()});
  ASSERT_EQ(by_phone.first, 0) << "python3-cryptography is needed (scripts/setup.sh)";
  auto opened = mk::decrypt_shoot_file(mk::test::read_file(dir / "phone.enc"), kKey);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->keyVersion, 12);
  EXPECT_EQ(opened->plain, plain);

  mk::test::write_file(dir / "ours.enc", *mk::encrypt_shoot_file(plain, kKey, 3));
  ASSERT_EQ(mk::test::field_phone({"open", key_hex, (dir / "ours.enc").string(), (dir / "back").string()}).first, 0);
  EXPECT_EQ(mk::test::read_file(dir / "back"), plain);
}

// gcmDecrypt256.rsp with a 96-bit IV, no AAD and a 128-bit tag, each vector as a sealed file:
// the good ones open to their plaintext, every FAIL gives the decrypt sentence.
TEST(SealedShootFiles, NistDecryptVectorsAsSealedFiles) {
  auto records = mk::test::read_rsp(mk::test::vectors_dir() / "ciphers/AES/GCM/gcmDecrypt256.rsp");
  ASSERT_FALSE(records.empty()) << "python3-cryptography-vectors is needed (scripts/setup.sh)";
  int good = 0, failing = 0;
  for (const auto& r : records) {
    // The format has room for a 12-byte nonce and a 16-byte tag and carries no extra data, so
    // vectors of other sizes can't be expressed in it.
    if (r.at("IVlen") != "96" || r.at("AADlen") != "0" || r.at("Taglen") != "128") continue;
    // The version can be any value here, as the tag doesn't cover it.
    const std::string file = "MKE1" + std::string(1, '\x01') + hex_bytes(r.at("IV")) + hex_bytes(r.at("CT")) + hex_bytes(r.at("Tag"));
    auto opened = mk::decrypt_shoot_file(file, key_of(hex_bytes(r.at("Key"))));
    if (r.count("FAIL")) {
      ++failing;
      ASSERT_FALSE(opened) << "Count " << r.at("Count");
      EXPECT_EQ(opened.error(), kChanged);
    } else {
      ++good;
      ASSERT_TRUE(opened) << "Count " << r.at("Count") << ": " << opened.error();
      EXPECT_EQ(opened->plain, hex_bytes(r.at("PT")));
    }
  }
  // Guards against a filter or parser that skips the records and lets the loop pass without
  // testing anything.
  EXPECT_GT(good, 20);
  EXPECT_GT(failing, 20);
}

TEST(SealedShootFiles, NistEncryptVectorsThroughAGivenNonce) {
  auto records = mk::test::read_rsp(mk::test::vectors_dir() / "ciphers/AES/GCM/gcmEncryptExtIV256.rsp");
  ASSERT_FALSE(records.empty()) << "python3-cryptography-vectors is needed (scripts/setup.sh)";
  int checked = 0;
  for (const auto& r : records) {
    if (r.at("IVlen") != "96" || r.at("AADlen") != "0" || r.at("Taglen") != "128") continue;
    const std::string iv = hex_bytes(r.at("IV"));
    std::array<unsigned char, 12> nonce{};
    std::memcpy(nonce.data(), iv.data(), 12);
    // encrypt_shoot_file picks its own nonce, so its output can't be compared with a vector; this
    // inner function takes the vector's nonce.
    auto sealed = mk::detail::seal_with_nonce(hex_bytes(r.at("PT")), key_of(hex_bytes(r.at("Key"))), 5, nonce);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*sealed, "MKE1\x05" + iv + hex_bytes(r.at("CT")) + hex_bytes(r.at("Tag"))) << "Count " << r.at("Count");
    ++checked;
  }
  // As above, proves that enough vectors got past the filter.
  EXPECT_GT(checked, 50);
}

}  // namespace
