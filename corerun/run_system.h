// What corerun asks of the system beyond the tools' Platform: the names in
// a directory and the standard error. One implementation a system
// (run_system_posix.cpp).
#pragma once

#include "common/bounded_text.h"
#include "common/error_numbers.h"

namespace core {

// Calls `visit` with each name in the directory `path` but . and .., in
// the directory's own order; nothing is allocated.
using NameVisitor = void (*)(void* context, Text name);
ErrorNumber list_directory(const char* path, NameVisitor visit, void* context);

void write_standard_error(Text bytes);

// Makes the directory `path` where none stands; 0 also when it stands.
ErrorNumber make_directory(const char* path);

}  // namespace core
