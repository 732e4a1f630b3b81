// Test support for Windows: stands in for qhalf and qhull when a batch file
// written by corebat runs. Copied as qhalf.exe or qhull.exe, it appends its
// command line in brackets as one line to <name>.log in the current
// directory, writes its name as a line to standard output and then copies
// standard input to standard output, byte for byte.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

namespace {

// The program's own name without directory and extension: "qhalf".
void own_name(char* name, DWORD capacity) {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  DWORD from = length;
  while (from > 0 && path[from - 1] != '\\' && path[from - 1] != '/') --from;
  DWORD count = 0;
  while (from + count < length && path[from + count] != '.' && count + 1 < capacity) {
    name[count] = path[from + count];
    ++count;
  }
  name[count] = '\0';
}

bool write_all(HANDLE file, const char* bytes, DWORD size) {
  DWORD done = 0;
  return WriteFile(file, bytes, size, &done, nullptr) && done == size;
}

bool write_text(HANDLE file, const char* text) { return write_all(file, text, lstrlenA(text)); }

bool append_to_log(const char* name) {
  char log_name[MAX_PATH + 4] = {};
  lstrcpyA(log_name, name);
  lstrcatA(log_name, ".log");
  HANDLE log = CreateFileA(log_name, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return false;
  const bool written =
      write_text(log, "[") && write_text(log, GetCommandLineA()) && write_text(log, "]\r\n");
  CloseHandle(log);
  return written;
}

bool copy_input_to_output() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  char buffer[4096];
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(input, buffer, sizeof buffer, &count, nullptr)) {
      return GetLastError() == ERROR_BROKEN_PIPE;  // the writer has finished
    }
    if (count == 0) return true;
    if (!write_all(output, buffer, count)) return false;
  }
}

}  // namespace

int main() {
  char name[MAX_PATH] = {};
  own_name(name, MAX_PATH);
  if (!append_to_log(name)) return 2;
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!write_text(output, name) || !write_text(output, "\r\n")) return 3;
  return copy_input_to_output() ? 0 : 4;
}
