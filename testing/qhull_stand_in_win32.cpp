// Test support for Windows: stands in for qhalf and qhull when a batch file
// written by corebat runs under cmd. Copied as qhalf.exe or qhull.exe, it
// appends its argument vector, as the C runtime splits the command line, as
// one line to <name>.log: each argument in brackets, with the bytes below
// 32, 127, "[", "]" and "\" written as \xNN, so a blank or an empty argument
// shows (the same log as the POSIX stand-in's). The log goes into the
// directory named by CORE_STAND_IN_LOGS, else the current directory. Then
// it writes its name as a line (LF) to standard output and copies standard
// input to standard output, byte for byte.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

namespace {

// A text that grows up to a fixed size; anything beyond is dropped.
struct Buffer {
  char bytes[32768] = {};
  DWORD length = 0;

  void add(char c) {
    if (length + 1 < sizeof bytes) bytes[length++] = c;
  }
  void add(const char* text) {
    while (*text != '\0') add(*text++);
  }
};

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

void add_recorded(Buffer& line, const char* argument) {
  const char* hex = "0123456789ABCDEF";
  line.add('[');
  for (const char* c = argument; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte < 32 || byte == 127 || *c == '[' || *c == ']' || *c == '\\') {
      line.add('\\');
      line.add('x');
      line.add(hex[byte >> 4]);
      line.add(hex[byte & 15]);
    } else {
      line.add(*c);
    }
  }
  line.add(']');
}

bool write_all(HANDLE file, const char* bytes, DWORD size) {
  DWORD done = 0;
  return WriteFile(file, bytes, size, &done, nullptr) && done == size;
}

bool append_to_log(const char* name, int argc, char** argv) {
  Buffer line;
  for (int k = 0; k < argc; ++k) add_recorded(line, argv[k]);
  line.add('\n');
  Buffer log_name;
  char logs[MAX_PATH] = {};
  const DWORD logs_length = GetEnvironmentVariableA("CORE_STAND_IN_LOGS", logs, MAX_PATH);
  if (logs_length > 0 && logs_length < MAX_PATH) {
    log_name.add(logs);
    log_name.add('\\');
  }
  log_name.add(name);
  log_name.add(".log");
  HANDLE log = CreateFileA(log_name.bytes, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return false;
  const bool written = write_all(log, line.bytes, line.length);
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

int main(int argc, char** argv) {
  char name[MAX_PATH] = {};
  own_name(name, MAX_PATH);
  if (!append_to_log(name, argc, argv)) return 2;
  Buffer output;
  output.add(name);
  output.add('\n');
  if (!write_all(GetStdHandle(STD_OUTPUT_HANDLE), output.bytes, output.length)) return 3;
  return copy_input_to_output() ? 0 : 4;
}
