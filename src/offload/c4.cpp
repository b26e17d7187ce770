/*
 * Hashes the input with SHA-512 and spells the digest as fixed-width base58 text.
 */
#include "offload/c4.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <vector>

namespace mk {

std::string c4_id(std::string_view bytes) {
  static constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  std::array<unsigned char, 64> digest{};
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &n, EVP_sha512(), nullptr);

  // Repeated long division of the big-endian digest by 58; remainders are the digits from
  // the least significant end.
  std::vector<unsigned char> number(digest.begin(), digest.end());
  std::string digits;
  auto is_zero = [&] { return std::all_of(number.begin(), number.end(), [](unsigned char b) { return b == 0; }); };
  while (!is_zero()) {
    unsigned remainder = 0;
    for (auto& b : number) {
      unsigned acc = remainder * 256 + b;
      // remainder is at most 57, so acc is at most 57 * 256 + 255 = 14847 and the quotient 255,
      // which fits the byte.
      b = static_cast<unsigned char>(acc / 58);
      remainder = acc % 58;
    }
    digits.push_back(kAlphabet[remainder]);
  }
  while (digits.size() < 88) digits.push_back('1');
  // Padding was appended last, so reversing puts it in front, where '1', the digit zero, leaves
  // the value unchanged.
  std::reverse(digits.begin(), digits.end());
  return "c4" + digits;
}

}  // namespace mk
