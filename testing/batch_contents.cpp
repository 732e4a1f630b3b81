/*
 * Builds the expected batch file text from a point and a stem, giving the error content in place
 * of the commands when one of them is too long.
 */
#include "testing/batch_contents.h"

namespace core::testing {

const std::string& batch_remark() {
  static const std::string remark = "REM final input file for qhull\r\n";
  return remark;
}

const std::string& batch_error_content() {
  static const std::string content = batch_remark() + "REM core not found!\r\n";
  return content;
}

std::array<std::string, 3> batch_command_lines(const std::string& point, const std::string& stem) {
  // The space ending the prefix and the one opening each option list make two before the options;
  // both count towards the length.
  const std::string prefix = "qhalf s Fp H" + point + " < " + stem + ".h | qhull ";
  return {prefix + " m > " + stem + ".m", prefix + " p > " + stem + ".txt",
          prefix + " s Fa p Tv > " + stem + ".asc"};
}

std::string batch_normal_content(const std::string& point, const std::string& stem) {
  std::string content = batch_remark();
  for (const std::string& line : batch_command_lines(point, stem)) {
    // CR LF is not counted: with a 4-character stem, a 204-character point makes the .asc line
    // exactly 255 and passes, while 205 drops the lines already added.
    if (line.size() > 255) return batch_error_content();
    content += line + "\r\n";
  }
  return content;
}

}  // namespace core::testing
