// The check's figures for any double against C's printf, digit for digit.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "corerun/decimal.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  double value;
  std::memcpy(&value, data, sizeof value);
  if (value != value || value - value != 0) return 0;  // NaN, infinity
  char ours[800], theirs[800];
  std::string got(ours, static_cast<std::size_t>(core::format_fixed(value, 10, ours)));
  std::snprintf(theirs, sizeof theirs, "%.10f", value);
  core::fuzz::require(got == theirs, "%.10f differs", got + " " + theirs);
  got.assign(ours, static_cast<std::size_t>(core::format_two_figures(value, ours)));
  std::snprintf(theirs, sizeof theirs, "%.2g", value);
  core::fuzz::require(got == theirs, "%.2g differs", got + " " + theirs);
  return 0;
}
