// Test support for POSIX: stands in for qhalf and qhull when a batch file
// written by corebat runs under sh. Copied as qhalf or qhull, it appends its
// argument vector as one line to <name>.log, where <name> is its own file
// name: each argument in brackets, with the bytes below 32, 127, "[", "]"
// and "\" written as \xNN, so a blank or an empty argument shows. The log
// goes into the directory named by CORE_STAND_IN_LOGS, else the current
// directory. Then it writes its name as a line to standard output and
// copies standard input to standard output, byte for byte.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string own_name() {
  char path[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "stand-in";
  const std::string whole(path, static_cast<std::size_t>(length));
  return whole.substr(whole.rfind('/') + 1);
}

std::string recorded(const char* argument) {
  std::string text = "[";
  for (const char* c = argument; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte < 32 || byte == 127 || *c == '[' || *c == ']' || *c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    } else {
      text += *c;
    }
  }
  return text + "]";
}

bool write_all(int file, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = write(file, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = own_name();
  std::string line;
  for (int k = 0; k < argc; ++k) line += recorded(argv[k]);
  line += "\n";
  const char* logs = std::getenv("CORE_STAND_IN_LOGS");
  const std::string log_name =
      (logs != nullptr && *logs != '\0' ? std::string(logs) + "/" : std::string()) + name + ".log";
  const int log = open(log_name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (log < 0 || !write_all(log, line) || close(log) != 0) return 2;
  if (!write_all(1, name + "\n")) return 3;
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(0, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return 4;
    if (count == 0) return 0;
    if (!write_all(1, std::string(buffer, static_cast<std::size_t>(count)))) return 4;
  }
}
