/*
 * Builds the expected batch file texts, both contents opening with the shared remark; the
 * 255-character cuts never count CR LF.
 */
#include "corebat/batch_contents.h"

namespace core::testing {
namespace {

std::string cut_255(const std::string& text) { return text.substr(0, 255); }

}  // namespace

const std::string& batch_remark() {
  static const std::string remark = "REM final input file for qhull\r\n";
  return remark;
}

const std::string& batch_error_content() {
  static const std::string content = batch_remark() + "REM core not found!\r\n";
  return content;
}

std::string batch_normal_content(const std::string& point, const std::string& stem) {
  // Cut here and again with each ending: once the prefix fills 255 characters, all three lines
  // come out the same, without a redirection.
  const std::string prefix = cut_255("qhalf s Fp H" + point + " < " + stem + ".h | qhull ");
  return batch_remark() + cut_255(prefix + " m > " + stem + ".m") + "\r\n" +
         cut_255(prefix + " p > " + stem + ".txt") + "\r\n" +
         cut_255(prefix + " s Fa p Tv > " + stem + ".asc") + "\r\n";
}

}  // namespace core::testing
