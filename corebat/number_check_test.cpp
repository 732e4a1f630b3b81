/*
 * Holds number_check to its codes as well as its verdicts: a text that is still rejected, but at
 * another character, fails unless its row says `rejected`. Three tests walk tables of texts with
 * their codes; the last one bounds the code over generated two-character texts.
 */
#include "corebat/number_check.h"

#include <gtest/gtest.h>

#include <string>

namespace core {
namespace {

// Cannot clash with an expected position, since number_check gives no negative code.
constexpr int rejected = -1;  // any code but 0

struct Case {
  std::string text;
  // For a stopped scan, the characters used plus one: "1.2.3" stops at its second point with 3
  // used, so 4.
  int code;
};

// `n` must not be negative: the cast would turn it into a huge length.
std::string zeros(int n) { return std::string(static_cast<std::size_t>(n), '0'); }

TEST(NumberCheck, FormAndCodes) {
  const Case cases[] = {
      {"0.5", 0},     {"5.", 0},       {".5", 0},      {".", 0},      {"-.E-5", 0},
      {".E3", 0},     {"", 1},         {"   ", 4},     {" 7", 0},     {"7 ", 2},
      {"\t5", 1},     {"-", 2},        {"- 5", 2},     {"+-5", 2},    {"E3", 1},
      {"5E", 3},      {"5E+", 4},      {"5Ex", 3},     {"1.2.3", 4},  {"+5", 0},
      {"-0.25", 0},   {"12e3", 0},     {"1e+5", 0},    {"1E$", 4},    {"1E$g", 4},
      {"1E$aF", rejected}, {"1E$0a", 0}, {"1,2", 2},   {"0x5", 2},    {"5e 1", 3},
      {"-E5", 2},     {" ", 2},        {"1..", 3},     {".e", 3},     {"+", 2},
  };
  for (const Case& c : cases) {
    const int code = number_check(c.text);
    if (c.code == rejected) {
      EXPECT_NE(code, 0) << '"' << c.text << '"';
    } else {
      EXPECT_EQ(code, c.code) << '"' << c.text << '"';
    }
  }
}

TEST(NumberCheck, Limits) {
  // A range failure shows only after the whole text, so "1.8e38" gives its length plus one, 7. A
  // digit that takes the significand to 2^127 ends the scan at once: the .8 row gives 41, with
  // "e1" unread. Hexadecimal exponents wrap as 32-bit signed values, so $FFFFFFFF is -1 and
  // passes, while $100000000 is too wide and must not pass as 0.
  const Case cases[] = {
      {"1e38", 0},
      {"1.7e38", 0},
      {"1.8e38", 7},
      {"1e39", 5},
      {"1e-63", 0},
      {"1e-64", 6},
      {"1e63", 5},  // exponent fine, scale above 38
      {"0.001E-63", 0},
      {"0.000000000001E-63", 19},
      {"0." + zeros(73) + "1", 0},
      {"0." + zeros(74) + "1", 78},
      {"0." + zeros(219) + "1", 223},
      {"0.1" + zeros(38), 0},
      {"0.1" + zeros(39), 43},
      {"1" + zeros(38), 0},
      {"1" + zeros(39), 41},
      {"170141183460469231731687303715884105727", 0},  // 2^127 - 1
      {"170141183460469231731687303715884105728", 40},  // 2^127
      {"1.70141183460469231731687303715884105727e0", 0},
      {"17014118346046923173168730371588410572.7e1", 0},
      {"17014118346046923173168730371588410572.8e1", 41},
      {"1E$10", 0},
      {"1E$40", 6},
      {"1E-$3F", 0},
      {"1E$FFFFFFFF", 0},
      {"1E$100000000", rejected},
      {"1E99999999999999999999", rejected},
      {"1E0000000000000000000000005", 0},
      {"0e63", 5},  // the scale limit holds for zero too
      {zeros(200) + "1", 0},
      {"-" + zeros(250) + ".5", 0},
  };
  for (const Case& c : cases) {
    const int code = number_check(c.text);
    if (c.code == rejected) {
      EXPECT_NE(code, 0) << c.text;
    } else {
      EXPECT_EQ(code, c.code) << c.text;
    }
  }
}

// The significand and the magnitude where their digits carry from the low
// 64 bits into the high ones, and at 2^124, from where ten times the value
// no longer fits: the same codes on every processor, 32-bit ones included.
TEST(NumberCheck, LimitsAcrossTheHalvesOfTheWideNumber) {
  // Both checks in grow are reached: 2^124 followed by 0 fails before the multiplication, while
  // 2^124 - 1 followed by 9 passes that check and fails on the result.
  const Case cases[] = {
      {"18446744073709551615", 0},  // 2^64 - 1
      {"18446744073709551616", 0},  // 2^64
      {"92233720368547758080", 0},  // 2^63 * 10
      {"18446744073709551615" + zeros(18), 0},
      {"18446744073709551615" + zeros(19), 40},
      {"18446744073709551615e18", 0},
      {"18446744073709551615e19", 24},
      {"9223372036854775808e19", 0},
      {"9223372036854775808e20", 23},
      {"21267647932558653966460912964485513216", 0},  // 2^124
      {"212676479325586539664609129644855132160", 40},
      {"21267647932558653966460912964485513215.9", 41},
      {"4" + zeros(38), 40},  // ten times 4e37 wraps past 2^128 to below 2^127
      {"1.7014118346046923173168730371588410572e38", 0},
      {"1.7014118346046923173168730371588410573e38", 43},
      {"-17014118346046923173168730371588410572.7", 0},
      {"-17014118346046923173168730371588410572.8", 42},
  };
  for (const Case& c : cases) EXPECT_EQ(number_check(c.text), c.code) << c.text;
}

TEST(NumberCheck, CodeIsZeroOrAPositionUpToLengthPlusOne) {
  // Every one- and two-character text over the characters that matter.
  const std::string alphabet = " +-.0123456789Ee$aF,x\t";
  for (char a : alphabet) {
    for (char b : alphabet) {
      // Braces make a text of the two characters; parentheses would take `a` as a repeat count.
      const std::string text{a, b};
      const int code = number_check(text);
      EXPECT_GE(code, 0) << text;
      // The length, 2, plus one: a scan that used the whole text and then rejected it.
      EXPECT_LE(code, 3) << text;
    }
  }
}

}  // namespace
}  // namespace core
