// The check's figures against C's printf, digit for digit, and awk's way of
// reading a field as a number.
#include "corerun/decimal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace core {
namespace {

std::string fixed(double value, int digits) {
  char out[800];
  return std::string(out, static_cast<size_t>(format_fixed(value, digits, out)));
}

std::string two(double value) {
  char out[64];
  return std::string(out, static_cast<size_t>(format_two_figures(value, out)));
}

std::string printf_of(const char* format, double value) {
  char out[800];
  std::snprintf(out, sizeof out, format, value);
  return out;
}

TEST(DecimalTest, FiguresAreWhatPrintfWrites) {
  const double values[] = {0.0,      -0.0,         1.0,        0.9999999999, 1.0000000003,
                           0.5e-10,  1.5e-10,      2.5e-10,    0.05,         0.15,
                           0.25,     99.5,         9.95,       0.000099999,  1e-5,
                           1.2345e-4, 123456.789,  1e300,      -2.5,         5e-324,
                           2.2250738585072014e-308, 1.7976931348623157e308, 0.30000000000000004};
  for (double value : values) {
    EXPECT_EQ(fixed(value, 10), printf_of("%.10f", value)) << value;
    EXPECT_EQ(two(value), printf_of("%.2g", value)) << value;
  }
}

TEST(DecimalTest, RandomFiguresAreWhatPrintfWrites) {
  std::mt19937_64 random(20270104);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (value != value || value - value != 0) continue;  // NaN, infinity
    // Sums of volumes lie near 1; deviations far below it.
    const double near_one = 1 + (static_cast<double>(random() % 2000000) - 1e6) * 1e-12;
    for (double v : {value, near_one, near_one - 1}) {
      ASSERT_EQ(fixed(v, 10), printf_of("%.10f", v)) << v;
      ASSERT_EQ(two(v), printf_of("%.2g", v)) << v;
    }
  }
}

TEST(DecimalTest, FieldsReadAsAwkReadsThem) {
  const struct {
    const char* text;
    double value;
    bool whole;
  } cases[] = {
      {"0.4", 0.4, true},       {" 0.4 ", 0.4, true},   {"0.4x", 0.4, false},
      {"1e-3", 1e-3, true},     {"1e", 1, false},       {"+.5", 0.5, true},
      {"", 0, false},           {"x", 0, false},        {"-2.5E+1", -25, true},
      {".", 0, false},          {"0.1 volume", 0.1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leading_number(c.text), c.value) << c.text;
    EXPECT_EQ(is_number(c.text), c.whole) << c.text;
  }
}

TEST(DecimalTest, FiguresAgreeAsNumbersOrElseAsBytes) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"20", "20", true},   {"20", "020", true}, {"0.1", "1e-1", true}, {"20", "21", false},
      {"20", "", false},    {"", "", true},      {"8x", "8x", true},    {"8", "8x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_figure(c.a, c.b), c.same) << c.a << " " << c.b;
}

}  // namespace
}  // namespace core
