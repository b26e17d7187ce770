// Signed phone files: what the phone stand-in and openssl's own tool sign verifies with either
// form of the key; NIST's P-256 verify vectors through the raw check; and the lax verifier's
// usual mistakes each refused with its sentence.
#include "crew/signed_files.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "common/base64.h"
#include "crew_support.h"
#include "support/temp_dir.h"

namespace {

using mk::test::field_phone;
using mk::test::hex_bytes;
using mk::test::read_file;
using mk::test::write_file;

constexpr const char* kNotSigned = "Not a signed file.";
constexpr const char* kBadKey = "Bad device key.";
constexpr const char* kBadSig = "Bad signature.";
constexpr const char* kMismatch = "The signature doesn't match: the file isn't from this phone, or it was changed.";

// The n of the s = n case below, which must be refused. Taking n − s instead gives the second s
// that is valid for the same r and message.
const std::string kOrder = hex_bytes("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");

// a − b for 32-byte big-endian numbers, a ≥ b.
std::string minus(const std::string& a, const std::string& b) {
  // Subtracts by hand from the last byte to the first, through unsigned char because plain char
  // may be signed. With 0x0100 − 0x0001 the last byte gives −1, so 255 is stored and 1 borrowed,
  // and the byte before it becomes 1 − 0 − 1 = 0. A borrow left over at the first byte would be
  // lost, hence a ≥ b.
  std::string out(32, '\0');
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    int d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]) - borrow;
    borrow = d < 0;
    out[i] = static_cast<char>(d + (borrow ? 256 : 0));
  }
  return out;
}

// One signing key in its own temporary folder, so two Phones in a test hold different keys. The
// checks in it are EXPECT and not ASSERT, since ASSERT returns from the function and can't be used
// in a constructor or in one that returns a value.
struct Phone {
  mk::test::TempDir dir;
  std::string compressed, uncompressed;
  Phone() {
    auto made = field_phone({"key", (dir / "device.pem").string()});
    EXPECT_EQ(made.first, 0) << "python3-cryptography is needed (scripts/setup.sh)";
    auto forms = nlohmann::json::parse(made.second);
    compressed = forms["compressed"];
    uncompressed = forms["uncompressed"];
  }
  std::string sign(const std::string& text) {
    // The text passes through files and not the command line, so quotes and blanks reach the
    // signer as they are. Each call overwrites the in and out files of the one before.
    write_file(dir / "in", text);
    EXPECT_EQ(field_phone({"sign", (dir / "device.pem").string(), (dir / "in").string(), (dir / "out").string()}).first, 0);
    return read_file(dir / "out");
  }
};

// The signature's base64 in a signed file, and the file with another one put in its place.
std::string sig_of(const std::string& signed_text) {
  // Searches from the end, because the message may hold a sig member of its own and the signature
  // is the last one. The marker is 8 characters long, so `at` is the first character of the
  // base64. The text must contain the marker.
  auto at = signed_text.rfind(",\"sig\":\"") + 8;
  return signed_text.substr(at, signed_text.rfind('"') - at);
}
std::string with_sig(const std::string& signed_text, const std::string& sig) {
  // Keeps all bytes before the signature, so the message stays what was signed and a refusal is
  // due to the new signature alone. It goes in unescaped, which lets a test break the form with a
  // quote.
  auto at = signed_text.rfind(",\"sig\":\"") + 8;
  return signed_text.substr(0, at) + sig + "\"}";
}

TEST(SignedFiles, ThePhonesFilesVerifyWithEitherKeyForm) {
  Phone phone;
  // The note's value spells out the marker that begins the signature, in the file with its quotes
  // escaped. It has to come back as plain text and not be taken for the signature.
  const std::string hello = R"({"v":1,"memberId":"m1","note":"has ,\"sig\":\" inside"})";
  const std::string file = phone.sign(hello);
  for (const std::string& key : {phone.compressed, phone.uncompressed}) {
    auto got = mk::verify_signed_json(file, key);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, nlohmann::json::parse(hello));
    EXPECT_FALSE(got->contains("sig"));
    EXPECT_TRUE(mk::verify_signed_json(file + "\n", key)) << "a trailing line break";
    EXPECT_TRUE(mk::verify_signed_json(file + " \r\n\t ", key));
  }
  // One lead byte and the 32 bytes of x make 33; the 32 bytes of y as well make 65.
  EXPECT_EQ(mk::base64_decode(phone.compressed)->size(), 33u);
  EXPECT_EQ(mk::base64_decode(phone.uncompressed)->size(), 65u);
  // Leading blanks are part of what was signed.
  EXPECT_TRUE(mk::verify_signed_json(phone.sign("  {\"a\":1}"), phone.compressed));
  EXPECT_EQ(mk::verify_signed_json(" " + file, phone.compressed).error(), kMismatch);
  // Every byte of the message counts, blanks inside the object too.
  const std::string spaced = phone.sign(R"({"a": 1, "b": [1, 2]})");
  std::string one_blank = spaced;
  // Swaps the two characters `, ` for a comma and two blanks. The parsed value stays the same, so
  // only a check over the raw bytes notices.
  one_blank.replace(one_blank.find(", \"b\""), 2, ",  ");
  EXPECT_EQ(mk::verify_signed_json(one_blank, phone.compressed).error(), kMismatch);
  std::string changed = file;
  // Makes m1 into m2, which is still well-formed JSON of the same length.
  changed[changed.find("m1") + 1] = '2';
  EXPECT_EQ(mk::verify_signed_json(changed, phone.uncompressed).error(), kMismatch);
  Phone other;
  EXPECT_EQ(mk::verify_signed_json(file, other.compressed).error(), kMismatch);

  // The signature here is good and the braces are in place, so the refusal has to come from
  // parsing the message.
  const std::string not_json = phone.sign("{bare}");
  auto refused = mk::verify_signed_json(not_json, phone.compressed);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Signed file isn't JSON: parse error")) << refused.error();
}

TEST(SignedFiles, OpensslsOwnSignaturesVerifyOnceRewrittenAsRS) {
  mk::test::TempDir dir;
  const std::string pem = (dir / "k.pem").string();
  ASSERT_EQ(mk::test::shell("openssl ecparam -name prime256v1 -genkey -noout -out " + pem).first, 0);
  const std::string text = R"({"v":1,"seq":4,"files":[]})";
  write_file(dir / "t", text);
  ASSERT_EQ(mk::test::shell("openssl dgst -sha256 -sign " + pem + " -out " + (dir / "sig.der").string() + " " +
                            (dir / "t").string()).first, 0);
  // SubjectPublicKeyInfo in DER ends with the point itself.
  for (const char* form : {"compressed", "uncompressed"}) {
    ASSERT_EQ(mk::test::shell(std::string("openssl ec -in ") + pem + " -pubout -outform DER -conv_form " + form + " -out " +
                              (dir / "pub").string() + " 2>/dev/null").first, 0);
    const std::string spki = read_file(dir / "pub");
    const std::string point = spki.substr(spki.size() - (std::string(form) == "compressed" ? 33 : 65));
    // SEQUENCE { INTEGER r, INTEGER s }, each to 32 bytes big-endian.
    const std::string der = read_file(dir / "sig.der");
    // Skips the SEQUENCE tag and its length byte. One byte is enough for P-256: two INTEGERs of at
    // most 2 + 33 bytes make 70, below the 128 where DER needs a longer length.
    std::size_t at = 2;
    std::string rs;
    for (int k = 0; k < 2; ++k) {
      std::size_t len = static_cast<unsigned char>(der[at + 1]);
      std::string n = der.substr(at + 2, len);
      while (n.size() > 32) n.erase(0, 1);
      // DER puts a zero byte before a number whose top bit is set and drops needless leading
      // zeros. So 33 bytes lose the first one, and 31 bytes get a zero in front; r and s then each
      // fill exactly 32.
      rs += std::string(32 - n.size(), '\0') + n;
      at += 2 + len;
    }
    // The signature was made over the text with its closing brace. The member is spliced in before
    // that brace, so the verifier has to put the brace back to get the signed bytes.
    const std::string file = text.substr(0, text.size() - 1) + ",\"sig\":\"" + mk::base64_encode(rs) + "\"}";
    auto got = mk::verify_signed_json(file, mk::base64_encode(point));
    ASSERT_TRUE(got) << form << ": " << got.error();
    EXPECT_EQ((*got)["seq"], 4);
    // The DER form itself is no signature here.
    EXPECT_EQ(mk::verify_signed_json(with_sig(file, mk::base64_encode(der)), mk::base64_encode(point)).error(), kBadSig);
  }
}

// FIPS 186-3 SigVer [P-256,SHA-256]: every P passes the raw check, every F fails it.
TEST(SignedFiles, NistVerifyVectors) {
  auto records = mk::test::read_rsp(mk::test::vectors_dir() / "asymmetric/ECDSA/FIPS_186-3/SigVer.rsp");
  int pass = 0, refused = 0;
  for (const auto& r : records) {
    if (!r.count("section") || r.at("section") != "P-256,SHA-256") continue;
    // Fills up to 64 hex digits, so 62 digits get 00 in front and each number has its fixed 32
    // bytes. A longer value would make the count wrap round.
    auto pad = [](std::string hex) { return std::string(64 - hex.size(), '0') + hex; };
    const std::string key = "\x04" + hex_bytes(pad(r.at("Qx"))) + hex_bytes(pad(r.at("Qy")));
    const std::string rs = hex_bytes(pad(r.at("R"))) + hex_bytes(pad(r.at("S")));
    const auto verdict = mk::detail::verify_p256_sha256(
        hex_bytes(r.at("Msg")), {reinterpret_cast<const unsigned char*>(key.data()), key.size()},
        std::span<const unsigned char, 64>(reinterpret_cast<const unsigned char*>(rs.data()), 64));
    // Only the first letter decides, so any text after it in the record doesn't matter.
    const bool expected = r.at("Result").starts_with("P");
    EXPECT_EQ(verdict == mk::detail::P256Verdict::good, expected) << r.at("Msg").substr(0, 16) << " " << r.at("Result");
    (expected ? pass : refused) += 1;
  }
  // An exact count, because with no records read the loop would check nothing and the test would
  // pass.
  EXPECT_EQ(pass + refused, 15) << "python3-cryptography-vectors is needed (scripts/setup.sh)";
  EXPECT_GT(pass, 0);
  EXPECT_GT(refused, 0);
}

TEST(SignedFiles, WhatALaxVerifierWouldLetThrough) {
  Phone phone;
  const std::string file = phone.sign(R"({"v":1,"deviceId":"d1"})");
  const std::string point = *mk::base64_decode(phone.uncompressed);
  const std::string sig = *mk::base64_decode(sig_of(file));
  const std::string r = sig.substr(0, 32), s = sig.substr(32);

  // Keys: the hybrid form of the same point, a point off the curve, the wrong lengths.
  std::string hybrid = point;
  // The hybrid form carries both coordinates and also the parity of y in its lead byte: 6 for
  // even, 7 for odd. point[64] is the last byte of y.
  hybrid[0] = static_cast<char>((point[64] & 1) ? 7 : 6);
  std::string off_curve = point;
  off_curve[64] ^= 1;
  std::string key_bits = phone.uncompressed;  // 65 bytes: "…X=" with two unused bits in X
  {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The character before the "=" holds four bits of data and two unused zero bits. Flipping the
    // lowest turns E (4) into F (5), which a lenient decoder reads as the same 65 bytes, so one
    // key would have two spellings.
    auto v = alphabet.find(key_bits[key_bits.size() - 2]);
    key_bits[key_bits.size() - 2] = alphabet[v ^ 1];
  }
  for (const std::string& key : {mk::base64_encode(hybrid), mk::base64_encode(off_curve), key_bits,
                                 phone.uncompressed.substr(0, phone.uncompressed.size() - 1), std::string(""),
                                 mk::base64_encode(point.substr(0, 33)), mk::base64_encode("\x00"),
                                 std::string(" ") + phone.compressed, phone.compressed + "\n"})
    EXPECT_EQ(mk::verify_signed_json(file, key).error(), kBadKey) << key;

  // Signatures: zero r, s = n, stray bits, no padding, the empty text, DER-sized.
  auto as_file = [&](const std::string& sig_bytes) { return with_sig(file, mk::base64_encode(sig_bytes)); };
  const std::string sig_text = sig_of(file);
  // 64 bytes are 21 groups of three and one byte over, so 22 groups of four characters, the last
  // padded with "==". The fixed positions 85 and 86 below rest on this.
  ASSERT_EQ(sig_text.size(), 88u);
  ASSERT_TRUE(sig_text.ends_with("=="));
  std::string stray = sig_text;
  {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The last character before the padding has two bits of data and four unused ones, and the
    // flip sets an unused one. The decoded bytes would be the true signature, so only a strict
    // decoder refuses it.
    stray[85] = alphabet[alphabet.find(stray[85]) ^ 1];
  }
  for (const std::string& bad : {as_file(std::string(32, '\0') + s), as_file(r + kOrder), as_file(r + std::string(32, '\xff')),
                                 with_sig(file, stray), with_sig(file, sig_text.substr(0, 86)), with_sig(file, ""),
                                 as_file(sig.substr(0, 63)), as_file(sig + "\x01" + std::string(6, '\0')),
                                 with_sig(file, sig_text.substr(0, 44) + "\n" + sig_text.substr(44))})
    EXPECT_EQ(mk::verify_signed_json(bad, phone.compressed).error(), kBadSig) << bad;
  // High S is a valid signature of the same message.
  EXPECT_TRUE(mk::verify_signed_json(as_file(r + minus(kOrder, s)), phone.compressed));

  // The form.
  for (const std::string& bad : {std::string(""), std::string("  \n"), file.substr(0, file.size() - 1),
                                 std::string(R"({"v":1})"), std::string(R"({,"sig":"})"), file + "x",
                                 file.substr(0, file.size() - 2) + "}", with_sig(file, "ab\"cd"), file + "}"})
    EXPECT_EQ(mk::verify_signed_json(bad, phone.compressed).error(), kNotSigned) << bad;
}

}  // namespace
