// The platform contract (platform_contract.h) against the Windows platform,
// without GoogleTest: .ci/steps/20-windows.sh runs it under Wine.
//   platform_contract_win32.exe          runs every case; exit 0 when all hold
//   platform_contract_win32.exe exit     ends at once (a process that is gone)
//   platform_contract_win32.exe holder   writes the line "host pid" CR LF of
//                                        its own process, as a lock file's
//                                        holder does, and ends
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/platform.h"
#include "testing/platform_contract.h"

namespace core {
namespace {

// A fresh scratch directory of its own under the temporary directory,
// removed with all it holds at the end.
class Win32Fixture final : public ContractFixture {
 public:
  Win32Fixture() {
    char temporary[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof temporary, temporary);
    const std::string base = std::string(temporary, length) + "platform-contract-" +
                             std::to_string(GetCurrentProcessId()) + "-";
    for (int attempt = 0; directory_.empty() && attempt < 1000; ++attempt) {
      const std::string candidate = base + std::to_string(attempt);
      if (CreateDirectoryA(candidate.c_str(), nullptr)) directory_ = candidate;
    }
  }
  ~Win32Fixture() override {
    if (!directory_.empty()) remove_tree(directory_);
  }
  bool is_ready() const { return !directory_.empty(); }

  std::string path(const std::string& name) override { return directory_ + "\\" + name; }

  // In place, as another run's write would be: the file stays the same file.
  void make_file(const std::string& name, const std::string& bytes) override {
    HANDLE file = CreateFileA(path(name).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD done = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    SetEndOfFile(file);
    CloseHandle(file);
  }

  // Made as an unprivileged user may where the system lets one, else as an
  // administrator. A call that says it made one counts only when the link
  // is there: Wine's says so and makes nothing.
  bool make_link(const std::string& name, const std::string& target) override {
    const std::string link = path(name);
    if (!CreateSymbolicLinkA(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        !CreateSymbolicLinkA(link.c_str(), target.c_str(), 0)) {
      return false;
    }
    const DWORD attributes = GetFileAttributesA(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }

  void make_directory(const std::string& name) override {
    CreateDirectoryA(path(name).c_str(), nullptr);
  }

  // A link's own attributes; a file that was removed while still open
  // refuses with ERROR_ACCESS_DENIED, and is still there.
  bool exists(const std::string& name) override {
    return GetFileAttributesA(path(name).c_str()) != INVALID_FILE_ATTRIBUTES ||
           GetLastError() == ERROR_ACCESS_DENIED;
  }

  std::string bytes(const std::string& name) override {
    HANDLE file = CreateFileA(path(name).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "";
    std::string all;
    char chunk[4096];
    DWORD count = 0;
    while (ReadFile(file, chunk, sizeof chunk, &count, nullptr) && count > 0) {
      all.append(chunk, count);
    }
    CloseHandle(file);
    return all;
  }

  // This program itself, started to end at once, waited for, and let go.
  unsigned long gone_process() override {
    char program[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    std::string line = "\"" + std::string(program, length) + "\" exit";
    STARTUPINFOA start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &start, &started)) {
      return 0;
    }
    WaitForSingleObject(started.hProcess, INFINITE);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return started.dwProcessId;
  }

  // A fixed disk, a removable one or a RAM disk of this machine.
  bool is_on_local_disk() override {
    char volume[MAX_PATH + 1];
    if (!GetVolumePathNameA(directory_.c_str(), volume, sizeof volume)) return false;
    const UINT kind = GetDriveTypeA(volume);
    return kind == DRIVE_FIXED || kind == DRIVE_REMOVABLE || kind == DRIVE_RAMDISK;
  }

 private:
  // Links go themselves, never what they name.
  static void remove_tree(const std::string& directory) {
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = entry.cFileName;
        if (name == "." || name == "..") continue;
        const std::string inner = directory + "\\" + name;
        const DWORD attributes = entry.dwFileAttributes;
        SetFileAttributesA(inner.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          DeleteFileA(inner.c_str());
        } else {
          if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) remove_tree(inner);
          RemoveDirectoryA(inner.c_str());
        }
      } while (FindNextFileA(search, &entry));
      FindClose(search);
    }
    RemoveDirectoryA(directory.c_str());
  }

  std::string directory_;
};

// The holder line of this process, as the lock file's code writes it, byte
// for byte.
void write_holder_line() {
  Platform& os = native_platform();
  char host[64];
  const int length = os.host_name(host, sizeof host);
  const std::string line = std::string(host, static_cast<std::size_t>(length)) + " " +
                           std::to_string(os.process_id()) + "\r\n";
  os.write_standard_output(line.data(), static_cast<int>(line.size()));
}

}  // namespace
}  // namespace core

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "exit") == 0) return 0;
  if (argc == 2 && std::strcmp(argv[1], "holder") == 0) {
    core::write_holder_line();
    return 0;
  }
  core::Win32Fixture fixture;
  if (!fixture.is_ready()) {
    std::printf("platform contract: no scratch directory\n");
    return 1;
  }
  int broken = 0;
  const int cases = core::check_platform_contract(
      core::native_platform(), fixture, [&broken](const std::string& why) {
        ++broken;
        std::printf("platform contract: %s\n", why.c_str());
      });
  std::printf("platform contract under Win32: %d cases, %d rules broken\n", cases, broken);
  return cases > 0 && broken == 0 ? 0 : 1;
}
