// Test support: the two contents of a batch file, written out from their
// description, for the tests and fuzz targets to compare whole files with.
#pragma once

#include <string>

namespace core::testing {

// "REM final input file for qhull" and CR LF.
const std::string& batch_remark();

// The remark and "REM core not found!", each with CR LF.
const std::string& batch_error_content();

// The remark and the three command lines for the first line `point` and the
// stem `stem`, each line cut to 255 characters as the program cuts it.
std::string batch_normal_content(const std::string& point, const std::string& stem);

}  // namespace core::testing
