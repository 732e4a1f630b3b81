// A model of the batch file's two contents, from the rules that choose
// between them, for the fuzz target to compare whole files with; the tests
// compare with contents spelled out (batch_cases.h).
#pragma once

#include <array>
#include <string>

namespace core::testing {

// "REM final input file for qhull" and CR LF.
const std::string& batch_remark();

// The remark and "REM core not found!", each with CR LF.
const std::string& batch_error_content();

// The three command lines for the first line `point` and the stem `stem`,
// without line ends and uncut.
std::array<std::string, 3> batch_command_lines(const std::string& point, const std::string& stem);

// The remark and the three command lines for the first line `point` and the
// stem `stem`, each with CR LF; the error content when any of the lines
// would be longer than 255 characters.
std::string batch_normal_content(const std::string& point, const std::string& stem);

}  // namespace core::testing
