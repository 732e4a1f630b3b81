// The platform on Windows: Win32 file handles and the console's break keys.
// Files are byte streams here: the A-functions of the file API, no C runtime
// and so no text mode or code-page translation of the contents.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "common/platform.h"

namespace core {
namespace {

enum class Doing { writing, other };

// The system's numbers pass through; only the device failures are moved
// into the tools' device range, a full disk is the tools' "medium full",
// and "file exists" steers the list file's open. Any other number that
// equals one of the tools' own is a general failure (error_numbers.h).
ErrorNumber map_error(DWORD error, Doing doing) {
  constexpr DWORD first_device_failure = ERROR_WRITE_PROTECT;  // 19
  constexpr DWORD last_device_failure = ERROR_GEN_FAILURE;     // 31
  if (error >= first_device_failure && error <= last_device_failure) {
    return static_cast<ErrorNumber>(error_write_protected + error - first_device_failure);
  }
  if (doing == Doing::writing && (error == ERROR_HANDLE_DISK_FULL || error == ERROR_DISK_FULL)) {
    return error_medium_full;
  }
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return error_no_such_file;
    case ERROR_PATH_NOT_FOUND:
      return error_no_such_path;
    case ERROR_TOO_MANY_OPEN_FILES:
      return error_too_many_open_files;
    case ERROR_ACCESS_DENIED:
      return error_access_denied;
    case ERROR_INVALID_HANDLE:
      return error_invalid_handle;
    case ERROR_FILE_EXISTS:
      return error_file_exists;
    default:
      return unmapped_system_number(error);
  }
}

ErrorNumber last_error(Doing doing = Doing::other) { return map_error(GetLastError(), doing); }

HANDLE as_system(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

// Other runs may read the same files and append to the same list file at
// the same time; the whole-file lock, not the share mode, keeps them apart.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Without FILE_FLAG_BACKUP_SEMANTICS a directory refuses to open with 5.
ErrorNumber open_file(const char* name, DWORD access, DWORD disposition, Handle* handle) {
  HANDLE opened =
      CreateFileA(name, access, share_all, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return last_error();
  *handle = reinterpret_cast<Handle>(opened);
  return 0;
}

// The command line with the program's name passed over: up to the closing
// quotation mark of a quoted name, else up to the first blank or tab. What
// follows is the tail as typed, its leading blanks included.
const char* skip_program_name(const char* line) {
  if (*line == '"') {
    ++line;
    while (*line != '\0' && *line != '"') ++line;
    return *line == '"' ? line + 1 : line;
  }
  while (*line != '\0' && *line != ' ' && *line != '\t') ++line;
  return line;
}

const char* tail_text = "";

volatile LONG break_flag = 0;
volatile LONG ctrl_c_pressed = 0;
volatile LONG breaks_pressed = 0;  // Ctrl-Break presses since the start
// While held, a Ctrl-C is only noted, and a console close waits, until
// release_breaks; the main thread owns the hold.
volatile LONG breaks_held = 0;
volatile LONG ctrl_c_waiting = 0;

// Runs on a thread of its own that the system starts for the key press.
BOOL WINAPI on_console_break(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      if (breaks_held != 0) {
        InterlockedExchange(&ctrl_c_waiting, 1);
        return TRUE;
      }
      // The user break ends the run at once: exit code 255, no message.
      InterlockedExchange(&ctrl_c_pressed, 1);
      ExitProcess(255);
    case CTRL_BREAK_EVENT:
      // Ctrl-Break is only noted; the end sequence shows and ends it.
      InterlockedExchange(&break_flag, 1);
      InterlockedIncrement(&breaks_pressed);
      return TRUE;
    default:
      // Console close, logoff, shutdown: the system ends the process when
      // this returns; a held record or file is finished first.
      while (breaks_held != 0) Sleep(1);
      return FALSE;
  }
}

// The file beside a name that is to take its place (name_beside); empty
// when there is none.
constexpr int beside_capacity = 128;
char beside_name[beside_capacity];


// A directory and a read-only file refuse as they would refuse a create.
ErrorNumber may_replace(const char* name) {
  const DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;  // missing: the create tells
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return error_access_denied;
  }
  return 0;
}

// The lock file this run holds (create_lock_file); empty when none.
constexpr int lock_capacity = 128;
char lock_name[lock_capacity];

// A file time in 100-nanosecond steps.
long long as_number(const FILETIME& time) {
  return static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime);
}

// A file that refuses to open although no directory stands in its place:
// one that was deleted while another run still had it open, and that goes
// with that handle. A lock file so is as good as held.
bool is_on_its_way_out(const char* name) {
  const DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_ACCESS_DENIED;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The file system's time just now: the time of writing of a file that this
// run writes beside `name` and that goes at its close. On a network share
// the server sets it, so this machine's clock never counts.
bool file_system_now(const char* name, FILETIME* now) {
  char probe[beside_capacity];
  name_beside(name, GetCurrentProcessId(), probe, beside_capacity);
  HANDLE file = CreateFileA(probe, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const bool dated = WriteFile(file, "\n", 1, &done, nullptr) && done == 1 &&
                     GetFileTime(file, nullptr, nullptr, now);
  CloseHandle(file);
  return dated;
}

// A break key aborts a console read (ERROR_OPERATION_ABORTED), and its
// handler may run only a moment later. Gives the handler that moment: after
// Ctrl-C it ends the process; after Ctrl-Break, which interrupts nothing,
// the read is made again. Any other abort stays a failure.
bool read_again_after_break(LONG breaks_before) {
  constexpr int wait_ms = 100;
  for (int waited = 0; waited < wait_ms; ++waited) {
    if (ctrl_c_pressed != 0) Sleep(INFINITE);  // the handler is ending the process
    if (breaks_pressed != breaks_before) return true;
    Sleep(1);
  }
  return false;
}

// Writes to the console itself, wherever standard output goes.
void write_console(const char* bytes, DWORD length) {
  HANDLE console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  DWORD done = 0;
  WriteFile(console, bytes, length, &done, nullptr);
  CloseHandle(console);
}

void discard_typed_ahead() {
  HANDLE console = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  FlushConsoleInputBuffer(console);
  CloseHandle(console);
}

class Win32Platform final : public Platform {
 public:
  ErrorNumber open_read(const char* name, Handle* handle) override {
    return open_file(name, GENERIC_READ, OPEN_EXISTING, handle);
  }

  ErrorNumber open_read_write(const char* name, Handle* handle) override {
    return open_file(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, handle);
  }

  // An existing read-only file refuses CREATE_ALWAYS with 5 and stays as it
  // was.
  ErrorNumber create(const char* name, Handle* handle) override {
    return open_file(name, GENERIC_WRITE, CREATE_ALWAYS, handle);
  }

  // An existing file refuses with ERROR_FILE_EXISTS (80).
  ErrorNumber create_new(const char* name, Handle* handle) override {
    return open_file(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, handle);
  }

  ErrorNumber create_beside(const char* name, Handle* handle) override {
    if (ErrorNumber refused = may_replace(name)) return refused;
    name_beside(name, GetCurrentProcessId(), beside_name, beside_capacity);
    // Shared for deleting, so that discard_beside removes it while it is
    // still open, as on POSIX.
    constexpr DWORD share = share_all | FILE_SHARE_DELETE;
    HANDLE opened = CreateFileA(beside_name, GENERIC_WRITE, share, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // A run of the same process id that was killed left its file behind.
    if (opened == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS &&
        DeleteFileA(beside_name)) {
      opened = CreateFileA(beside_name, GENERIC_WRITE, share, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (opened == INVALID_HANDLE_VALUE) {
      const ErrorNumber refused = last_error();
      beside_name[0] = '\0';
      return refused;
    }
    *handle = reinterpret_cast<Handle>(opened);
    return 0;
  }

  ErrorNumber put_beside_in_place(const char* name) override {
    if (!MoveFileExA(beside_name, name, MOVEFILE_REPLACE_EXISTING)) {
      const ErrorNumber failed = last_error(Doing::writing);
      discard_beside();
      return failed;
    }
    beside_name[0] = '\0';
    return 0;
  }

  // An open file is removed all the same (it is shared for deleting); its
  // data go with its last handle.
  void discard_beside() override {
    if (beside_name[0] == '\0') return;
    DeleteFileA(beside_name);
    beside_name[0] = '\0';
  }

  ErrorNumber lock_exclusive(Handle handle) override {
    OVERLAPPED from_start{};
    if (LockFileEx(as_system(handle), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD,
                   &from_start)) {
      return 0;
    }
    return last_error();
  }

  // Shared for reading and deleting: a person may look into it, and the
  // holder removes it while another run judges it.
  ErrorNumber create_lock_file(const char* name) override {
    HANDLE file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_ACCESS_DENIED && is_on_its_way_out(name)) return error_file_exists;
      return map_error(error, Doing::other);
    }
    int length = 0;
    for (; name[length] != '\0' && length < lock_capacity - 1; ++length) {
      lock_name[length] = name[length];
    }
    lock_name[length] = '\0';
    char host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD host_size = sizeof host;
    if (!GetComputerNameA(host, &host_size)) host[0] = '\0';
    char line[sizeof host + 24];
    const int line_length =
        holder_line(host, GetCurrentProcessId(), line, static_cast<int>(sizeof line));
    // Only for a person who finds the file: the file itself is the lock,
    // whatever it holds.
    DWORD done = 0;
    WriteFile(file, line, static_cast<DWORD>(line_length), &done, nullptr);
    CloseHandle(file);
    return 0;
  }

  // The file is judged and removed through one handle, so that no other
  // file that took its name meanwhile can go in its place.
  ErrorNumber remove_lock_file_older_than(const char* name, int seconds) override {
    HANDLE judged = CreateFileA(name, DELETE | FILE_READ_ATTRIBUTES,
                                share_all | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (judged == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return error_no_such_file;
      // A directory opens only for backups.
      if (error == ERROR_ACCESS_DENIED) {
        return is_on_its_way_out(name) ? error_file_exists : error_access_denied;
      }
      return map_error(error, Doing::other);
    }
    FILETIME written{};
    FILETIME now{};
    if (!GetFileTime(judged, nullptr, nullptr, &written) || !file_system_now(name, &now)) {
      const ErrorNumber failed = last_error();
      CloseHandle(judged);
      return failed;
    }
    constexpr long long steps_per_second = 10000000;
    if (as_number(now) - as_number(written) <= seconds * steps_per_second) {
      CloseHandle(judged);
      return error_file_exists;
    }
    FILE_DISPOSITION_INFO remove{TRUE};
    const bool removed =
        SetFileInformationByHandle(judged, FileDispositionInfo, &remove, sizeof remove);
    const ErrorNumber failed = removed ? 0 : last_error();
    CloseHandle(judged);
    return failed;
  }

  void remove_lock_file() override {
    if (lock_name[0] == '\0') return;
    DeleteFileA(lock_name);
    lock_name[0] = '\0';
  }

  void pause(int milliseconds) override { Sleep(static_cast<DWORD>(milliseconds)); }

  ErrorNumber read(Handle handle, void* buffer, uint32_t size,
                   uint32_t* done) override {
    DWORD count = 0;
    LONG breaks_before = breaks_pressed;
    while (!ReadFile(as_system(handle), buffer, size, &count, nullptr)) {
      const DWORD error = GetLastError();
      // A pipe whose writer has gone is at its end, not broken.
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
        count = 0;
        break;
      }
      if (error != ERROR_OPERATION_ABORTED || !read_again_after_break(breaks_before)) {
        return map_error(error, Doing::other);
      }
      breaks_before = breaks_pressed;
    }
    *done = count;
    return 0;
  }

  ErrorNumber write(Handle handle, const void* buffer, uint32_t size,
                    uint32_t* done) override {
    DWORD count = 0;
    if (!WriteFile(as_system(handle), buffer, size, &count, nullptr)) {
      return last_error(Doing::writing);
    }
    *done = count;
    return 0;
  }

  ErrorNumber seek(Handle handle, int64_t offset, SeekFrom from,
                   int64_t* position) override {
    if (GetFileType(as_system(handle)) == FILE_TYPE_PIPE) {
      *position = 0;
      return 0;
    }
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER at{};
    if (!SetFilePointerEx(as_system(handle), distance, &at,
                          from == SeekFrom::end ? FILE_END : FILE_BEGIN)) {
      return last_error();
    }
    *position = at.QuadPart;
    return 0;
  }

  ErrorNumber set_length(Handle handle, int64_t length) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    return SetFileInformationByHandle(as_system(handle), FileEndOfFileInfo, &end, sizeof end)
               ? 0
               : last_error(Doing::writing);
  }

  bool is_character_device(Handle handle) override {
    return GetFileType(as_system(handle)) == FILE_TYPE_CHAR;
  }

  ErrorNumber close(Handle handle) override {
    HANDLE file = as_system(handle);
    // The system may release the lock of a closed handle only later; a run
    // waiting for it starts at once when it is given back first. Every byte
    // has reached the system already. A handle without a lock just refuses.
    OVERLAPPED from_start{};
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &from_start);
    return CloseHandle(file) ? 0 : last_error(Doing::writing);
  }

  Handle standard_input() override {
    return reinterpret_cast<Handle>(GetStdHandle(STD_INPUT_HANDLE));
  }
  Handle standard_output() override {
    return reinterpret_cast<Handle>(GetStdHandle(STD_OUTPUT_HANDLE));
  }
  bool is_standard_handle(Handle handle) override {
    HANDLE candidate = as_system(handle);
    return candidate == GetStdHandle(STD_INPUT_HANDLE) ||
           candidate == GetStdHandle(STD_OUTPUT_HANDLE) ||
           candidate == GetStdHandle(STD_ERROR_HANDLE);
  }

  // One piece: the raw text, quotation marks and all.
  Span<const char* const> command_tail() override {
    return Span<const char* const>(&tail_text, 1);
  }

  int program_path(char* buffer, int capacity) override {
    if (capacity <= 0) return 0;
    // A path that fills the buffer comes back cut, its last byte a NUL.
    DWORD length = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(capacity));
    if (length == static_cast<DWORD>(capacity)) --length;
    return static_cast<int>(length);
  }

  void install_handlers() override {
    SetConsoleCtrlHandler(on_console_break, TRUE);
    // A device failure fails the call; nobody is asked in a dialog box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  }

  void hold_breaks() override { InterlockedExchange(&breaks_held, 1); }

  // A Ctrl-C that came meanwhile ends the run now, as it would have then.
  void release_breaks() override {
    if (InterlockedExchange(&breaks_held, 0) == 0) return;
    if (InterlockedExchange(&ctrl_c_waiting, 0) != 0) {
      InterlockedExchange(&ctrl_c_pressed, 1);
      ExitProcess(255);
    }
  }

  // The process ends right after this; the handlers go with it, and putting
  // the old ones back would only open a window for a break to end the run
  // with another exit code. The same rule holds on POSIX.
  void remove_handlers() override {}

  bool take_break_flag() override { return InterlockedExchange(&break_flag, 0) != 0; }

  void show_break_mark() override {
    discard_typed_ahead();
    write_console("^C\r\n", 4);
  }

  void write_standard_output(const char* bytes, int length) override {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    while (length > 0) {
      DWORD count = 0;
      if (!WriteFile(output, bytes, static_cast<DWORD>(length), &count, nullptr) || count == 0) {
        return;
      }
      bytes += count;
      length -= static_cast<int>(count);
    }
  }

  [[noreturn]] void exit_process(uint8_t code) override {
    ExitProcess(code);
  }
};

Win32Platform native;

}  // namespace

Platform& native_platform() { return native; }

// The system hands over the command line as typed; the C runtime's split of
// it into argv would lose what quotation marks and blanks stood where.
void start_platform(int, char**) { tail_text = skip_program_name(GetCommandLineA()); }

}  // namespace core
