#include "common/counted.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

namespace mk {

namespace {

std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
  if (n == 1) return fmt::format("1 {}", one);
  return many.empty() ? fmt::format("{} {}s", grouped(n), one) : fmt::format("{} {}", grouped(n), many);
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1000) return counted(bytes, "byte");
  static constexpr std::array<const char*, 4> kUnits = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  while (value >= 1000 && unit + 1 < kUnits.size()) {
    value /= 1000;
    ++unit;
  }
  // The page writes one decimal with toFixed and drops it from 100 up, 99.96 included: the same
  // text here, or the report says "100.0 MB" where the screen says "100 MB".
  // toFixed breaks a tie upwards where fmt breaks it to even; a tie at one decimal can only be
  // an exact quarter (x.25, x.75), so that case is nudged up to the next double first.
  const double quarters = value * 4;
  const bool tie = quarters == std::floor(quarters) && std::fmod(quarters, 2) == 1;
  std::string one_decimal = fmt::format("{:.1f}", tie ? std::nextafter(value, value * 2) : value);
  // Below 100 the text is at most "99.9"; a longer one rounded up to "100.0".
  if (value >= 100 || one_decimal.size() > 4) return fmt::format("{} {}", std::llround(value), kUnits[unit]);
  return fmt::format("{} {}", one_decimal, kUnits[unit]);
}

}  // namespace mk
