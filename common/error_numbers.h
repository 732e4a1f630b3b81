// The one numbering of failures that both programs report, on every
// platform. The system's numbers pass through unchanged, except where one of
// them would read as one of the tools' own; the platform files map their
// system's codes into this numbering and nothing above them knows which
// system it runs on.
#pragma once

#include <stdint.h>

namespace core {

using ErrorNumber = uint16_t;

inline constexpr ErrorNumber error_no_such_file = 2;
inline constexpr ErrorNumber error_no_such_path = 3;
inline constexpr ErrorNumber error_too_many_open_files = 4;
inline constexpr ErrorNumber error_access_denied = 5;
inline constexpr ErrorNumber error_invalid_handle = 6;
// create_new's refusal when the file is already there; it never reaches a
// user, it only steers the list file's open.
inline constexpr ErrorNumber error_file_exists = 80;
// Lock violation: a run that stalled past the lock file's bound found its
// lock file taken over by another run, and changed nothing.
inline constexpr ErrorNumber error_lock_lost = 33;

inline constexpr ErrorNumber error_medium_full = 101;
inline constexpr ErrorNumber error_never_named = 102;
inline constexpr ErrorNumber error_not_open = 103;
inline constexpr ErrorNumber error_not_open_for_reading = 104;
inline constexpr ErrorNumber error_not_open_for_writing = 105;

// Device failures: 150 plus the device's failure code.
inline constexpr ErrorNumber error_write_protected = 150;
inline constexpr ErrorNumber error_drive_not_ready = 152;
inline constexpr ErrorNumber error_write_fault = 160;
inline constexpr ErrorNumber error_read_fault = 161;
inline constexpr ErrorNumber error_general_failure = 162;

// A system number that the platform has no meaning for: itself, unless it
// equals one of the numbers above that a user reads a meaning into; then it
// is a general failure, so that a reset connection never reads as "read from
// a file not open for reading".
constexpr ErrorNumber unmapped_system_number(unsigned number) {
  const bool is_tools_own = number == error_file_exists || number == error_lock_lost ||
                            (number >= error_medium_full && number <= error_not_open_for_writing) ||
                            (number >= error_write_protected && number <= error_general_failure);
  return is_tools_own ? error_general_failure : static_cast<ErrorNumber>(number);
}

}  // namespace core
