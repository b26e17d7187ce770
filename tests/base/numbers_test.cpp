// Numbers read and written as the C locale has them, whatever locale the process is in: the
// helper against the C library itself, run in "C", and the same texts under a German locale.
#include "base/numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace mk {
namespace {

// strtod's answer in the C locale, the reading every caller had before.
NumberPrefix c_strtod(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  return {v, static_cast<std::size_t>(end - text.c_str())};
}

bool same(double a, double b) { return std::isnan(a) ? std::isnan(b) && std::signbit(a) == std::signbit(b) : a == b && std::signbit(a) == std::signbit(b); }

TEST(Numbers, ReadsWhatStrtodReadsInTheCLocale) {
  ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  const std::vector<std::string> texts = {
      "1.5", "47.123456", "0.25", "-0", "+2.8", "  \t0.004", "12.48s", ".5", "5.", ".", "-.", "e5", "1e", "1e+", "1e-3x",
      "1E5", "0x1A", "0x", "-0x", "0x.8p1", "0xp3", "0X1P-3", "inf", "-Infinity", "infinit", "nan", "NaN(12)", "nan(", "--1",
      "+-1", "- 1", "1e400", "-1e400", "1e-400", "4e-320", "2.4703282292062327e-324", "0x1p-1080", "0x1p2000",
      "1" + std::string(400, '0'), "0." + std::string(400, '0') + "1", "0." + std::string(400, '0') + "1e400",
      std::string(400, '9') + "e-380", "1e99999999999999999999", "1e-99999999999999999999", "", " ", "abc", "1,5"};
  for (const std::string& t : texts) {
    const NumberPrefix want = c_strtod(t), got = read_number_prefix(t);
    EXPECT_EQ(got.used, want.used) << '"' << t << '"';
    EXPECT_TRUE(same(got.value, want.value)) << '"' << t << "\": " << got.value << " vs " << want.value;
  }
  // And over texts made of the characters numbers are written with.
  std::mt19937 rng(7);
  const std::string alphabet = "0123456789.eE+-xXpPaAfFiInNtTy( ) 9e3";
  for (int round = 0; round < 20000; ++round) {
    std::string t;
    for (std::size_t n = rng() % 12; n > 0; --n) t += alphabet[rng() % alphabet.size()];
    const NumberPrefix want = c_strtod(t), got = read_number_prefix(t);
    ASSERT_EQ(got.used, want.used) << '"' << t << '"';
    ASSERT_TRUE(same(got.value, want.value)) << '"' << t << '"';
  }
}

TEST(Numbers, WholeTextsAndPlainDecimals) {
  struct Case {
    std::string text;
    std::optional<double> number, decimal;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"2.8", 2.8, 2.8},        {"+0.004", 0.004, 0.004}, {"-1e3", -1000.0, -1000.0}, {" 1", 1.0, std::nullopt},
      {"1 ", std::nullopt, std::nullopt}, {"0x10", 16.0, std::nullopt}, {"inf", inf, std::nullopt},
      {"1e999", inf, inf},      {"-1e-999", -0.0, -0.0},  {"", std::nullopt, std::nullopt}, {"+", std::nullopt, std::nullopt},
      {"1,5", std::nullopt, std::nullopt}, {"--1", std::nullopt, std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(read_number(c.text), c.number) << '"' << c.text << '"';
    EXPECT_EQ(read_decimal(c.text), c.decimal) << '"' << c.text << '"';
  }
  EXPECT_TRUE(std::signbit(*read_decimal("-1e-999")));
}

TEST(Numbers, WritesWhatPrintfWritesInTheCLocale) {
  const std::vector<double> values = {1.5, 47.123456, 0.25, 2.8, 0.004, 12.48, -0.0, 1e300, 1e-300, 123456789.0,
                                      1.0 / 3, 5e-324, std::numeric_limits<double>::infinity()};
  for (double v : values) {
    char want[64];
    std::snprintf(want, sizeof want, "%.6g", v);
    EXPECT_EQ(write_number(v, 6), want);
    std::snprintf(want, sizeof want, "%.17g", v);
    EXPECT_EQ(write_number(v, 17), want);
    EXPECT_TRUE(same(*read_number(write_number(v)), v)) << write_number(v);
  }
  EXPECT_EQ(write_number(0.25), "0.25");
  EXPECT_EQ(write_number(47.123456), "47.123456");
}

// A locale whose decimal separator is a comma, as the window's toolkit sets from LANG: the C
// library reads "1.5" as 1 there; the helper still reads and writes 1.5.
TEST(Numbers, AGermanLocaleChangesNothing) {
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
    GTEST_SKIP() << "the de_DE.UTF-8 locale isn't generated here (scripts/setup.sh makes it)";
  struct Restore {
    ~Restore() { std::setlocale(LC_ALL, "C"); }
  } restore;
  ASSERT_EQ(std::strtod("1.5", nullptr), 1.0) << "the locale didn't change the C library's numbers";
  EXPECT_EQ(read_number("1.5"), 1.5);
  EXPECT_EQ(read_number_prefix("47.123456 8.25").value, 47.123456);
  EXPECT_EQ(read_decimal("0.004"), 0.004);
  EXPECT_EQ(read_number("1,5"), std::nullopt);
  EXPECT_EQ(write_number(2.8, 6), "2.8");
  EXPECT_EQ(write_number(0.25), "0.25");
}

}  // namespace
}  // namespace mk
