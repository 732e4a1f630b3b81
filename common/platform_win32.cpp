// The platform on Windows: Win32 file handles and the console's break keys.
// Files are byte streams here: the A-functions of the file API, no C runtime
// and so no text mode or code-page translation of the contents.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "common/cold.h"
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
    // A region that another process has locked: the number stays the
    // system's, which the tools give a lost lock file too.
    case ERROR_LOCK_VIOLATION:
      return error_lock_lost;
    default:
      return unmapped_system_number(error);
  }
}

ErrorNumber last_error(Doing doing = Doing::other) { return map_error(GetLastError(), doing); }

HANDLE as_system(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

// Other runs may read the same files and append to the same list file at
// the same time; the whole-file lock, not the share mode, keeps them apart.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The files of the lock file: a holder keeps its own open while another run
// moves a file over it or removes it.
constexpr DWORD share_any = share_all | FILE_SHARE_DELETE;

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

// A file time in 100-nanosecond steps from 1601.
int64_t as_number(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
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

// The handles of open_appending, whose writes go to the end (write).
constexpr int appending_capacity = 4;
HANDLE appending[appending_capacity];

bool is_appending(HANDLE file) {
  for (HANDLE candidate : appending) {
    if (candidate == file) return true;
  }
  return false;
}

// Two classes that MinGW-w64's FILE_INFO_BY_HANDLE_CLASS leaves out here
// (it weighs _WIN32_WINNT against a version of another form); they follow
// FileIdExtdDirectoryRestartInfo (20).
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

CORE_COLD ErrorNumber identity_of(HANDLE file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) return last_error();
  constexpr int64_t steps_from_1601_to_1970 = 116444736000000000;
  identity->device = information.dwVolumeSerialNumber;
  identity->file = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) |
                   information.nFileIndexLow;
  identity->written_ns = (as_number(information.ftLastWriteTime) - steps_from_1601_to_1970) * 100;
  constexpr DWORD not_a_file = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  identity->is_regular =
      (information.dwFileAttributes & not_a_file) == 0 && GetFileType(file) == FILE_TYPE_DISK;
  return 0;
}

// Opens whatever `name` names itself, a link or a directory too, for
// `access` alone, shared for all that other runs do meanwhile. Gives the
// system's error.
CORE_COLD DWORD open_named(const char* name, DWORD access, HANDLE* file) {
  *file = CreateFileA(name, access, share_any, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return *file != INVALID_HANDLE_VALUE ? 0 : GetLastError();
}

// The error of open_named: a file on its way out is gone.
CORE_COLD ErrorNumber named_open_error(DWORD error, const char* name) {
  if (error == ERROR_ACCESS_DENIED && is_on_its_way_out(name)) return error_no_such_file;
  return map_error(error, Doing::other);
}

// Renames the open `file` to `to` (`kind`: FileRenameInfo, with `flags` 0
// or 1 for ReplaceIfExists, or FileRenameInfoEx with its flags).
CORE_COLD bool rename_open(HANDLE file, const char* to, FILE_INFO_BY_HANDLE_CLASS kind,
                           DWORD flags) {
  constexpr int name_room = MAX_PATH;
  union {
    FILE_RENAME_INFO info;
    char room[sizeof(FILE_RENAME_INFO) + name_room * sizeof(WCHAR)];
  } rename{};
  rename.info.Flags = flags;
  const int length = MultiByteToWideChar(CP_ACP, 0, to, -1, rename.info.FileName, name_room);
  if (length <= 0) return false;
  rename.info.FileNameLength = static_cast<DWORD>(sizeof(WCHAR)) * static_cast<DWORD>(length - 1);
  return SetFileInformationByHandle(file, kind, &rename, sizeof rename) != 0;
}

// Deletes the file open as `file`, which `name` names. Where the file
// system removes names at once (POSIX semantics), so does this; elsewhere
// the file goes with its last handle, and is moved aside first, so that
// the name is free at once all the same.
CORE_COLD ErrorNumber delete_open(HANDLE file, const char* name) {
  FILE_DISPOSITION_INFO_EX at_once{FILE_DISPOSITION_FLAG_DELETE |
                                   FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  if (SetFileInformationByHandle(file, file_disposition_info_ex, &at_once, sizeof at_once)) {
    return 0;
  }
  FILE_DISPOSITION_INFO at_close{TRUE};
  if (!SetFileInformationByHandle(file, FileDispositionInfo, &at_close, sizeof at_close)) {
    return last_error();
  }
  char aside[beside_capacity];
  name_beside(name, GetCurrentProcessId(), aside, beside_capacity);
  (void)rename_open(file, aside, FileRenameInfo, FALSE);
  return 0;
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

  // Opened for writing as any other, so that set_length works; each write
  // then asks for the end (write).
  CORE_COLD ErrorNumber open_appending(const char* name, Handle* handle) override {
    HANDLE* free = nullptr;
    for (HANDLE& slot : appending) {
      if (slot == nullptr) free = &slot;
    }
    if (free == nullptr) return error_too_many_open_files;
    if (ErrorNumber refused = open_read_write(name, handle)) return refused;
    *free = as_system(*handle);
    return 0;
  }

  // An existing read-only file refuses CREATE_ALWAYS with 5 and stays as it
  // was.
  ErrorNumber create(const char* name, Handle* handle) override {
    return open_file(name, GENERIC_WRITE, CREATE_ALWAYS, handle);
  }

  // Anything of the name, a link too, refuses with ERROR_FILE_EXISTS (80);
  // a file deleted while another handle keeps it open refuses with
  // ERROR_ACCESS_DENIED, and is there all the same.
  ErrorNumber create_new(const char* name, Handle* handle) override {
    HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, share_any, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_ACCESS_DENIED && is_on_its_way_out(name)) return error_file_exists;
      return map_error(error, Doing::other);
    }
    *handle = reinterpret_cast<Handle>(file);
    return 0;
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

  // The file's kind, whether it lies on a network redirector (which
  // answers for the remote protocol), and whether the name still leads to
  // it: the name is opened for its attributes alone, through links as the
  // open went.
  SharedFileFacts shared_file_facts(Handle handle, const char* name) override {
    SharedFileFacts facts;
    HANDLE file = as_system(handle);
    const DWORD kind = GetFileType(file);
    facts.is_device = kind == FILE_TYPE_CHAR;
    if (kind != FILE_TYPE_DISK) return facts;
    FILE_REMOTE_PROTOCOL_INFO remote{};
    facts.is_local =
        !GetFileInformationByHandleEx(file, FileRemoteProtocolInfo, &remote, sizeof remote);
    if (name[0] == '\0') {
      facts.is_named = true;
      return facts;
    }
    HANDLE named = CreateFileA(name, FILE_READ_ATTRIBUTES, share_any, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) return facts;
    FileIdentity of_handle;
    FileIdentity of_name;
    facts.is_named = identity_of(file, &of_handle) == 0 && identity_of(named, &of_name) == 0 &&
                     is_same_file(of_handle, of_name);
    CloseHandle(named);
    return facts;
  }

  // Device names (NUL, CON, COM1) open as devices wherever they stand.
  bool names_device(const char* name) override {
    HANDLE file = CreateFileA(name, FILE_READ_ATTRIBUTES, share_any, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool is_device = GetFileType(file) == FILE_TYPE_CHAR;
    CloseHandle(file);
    return is_device;
  }

  // Files have no owner of the tools' numbering here: every one there is
  // this user's.
  CORE_COLD uint32_t owner_of(const char* name, uint32_t fallback) override {
    return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES ? 0 : fallback;
  }
  CORE_COLD uint32_t user_id() override { return 0; }

  CORE_COLD ErrorNumber flush(Handle handle) override {
    return FlushFileBuffers(as_system(handle)) ? 0 : last_error(Doing::writing);
  }

  CORE_COLD ErrorNumber identify(Handle handle, FileIdentity* identity) override {
    return identity_of(as_system(handle), identity);
  }

  CORE_COLD ErrorNumber identify_name(const char* name, FileIdentity* identity) override {
    HANDLE file;
    if (DWORD error = open_named(name, FILE_READ_ATTRIBUTES, &file)) {
      return named_open_error(error, name);
    }
    const ErrorNumber unknown = identity_of(file, identity);
    CloseHandle(file);
    return unknown;
  }

  // Opened for reading where that is allowed, else for the identity alone;
  // the kind is known only once it is open.
  CORE_COLD ErrorNumber look_at(const char* name, FileIdentity* identity, char* bytes,
                                int capacity, int* length) override {
    *length = 0;
    HANDLE file;
    DWORD error = open_named(name, GENERIC_READ, &file);
    const bool readable = error == 0;
    if (error == ERROR_ACCESS_DENIED) error = open_named(name, FILE_READ_ATTRIBUTES, &file);
    if (error != 0) return named_open_error(error, name);
    ErrorNumber result = identity_of(file, identity);
    if (result == 0 && !identity->is_regular) result = error_access_denied;
    DWORD count = 0;
    if (result == 0 && readable &&
        ReadFile(file, bytes, static_cast<DWORD>(capacity), &count, nullptr)) {
      *length = static_cast<int>(count);
    }
    CloseHandle(file);
    return result;
  }

  // Judged and removed through one handle, so that no other file that
  // takes the name meanwhile can go in its place.
  CORE_COLD ErrorNumber remove_if_same(const char* name, const FileIdentity& identity) override {
    HANDLE file;
    if (DWORD error = open_named(name, DELETE | FILE_READ_ATTRIBUTES, &file)) {
      return named_open_error(error, name);
    }
    FileIdentity named;
    ErrorNumber result = identity_of(file, &named);
    if (result == 0 && !is_same_file(named, identity)) result = error_file_exists;
    if (result == 0) result = delete_open(file, name);
    CloseHandle(file);
    return result;
  }

  // A link at `to` is replaced itself. Where the file system can (POSIX
  // semantics), even a file that its stalled holder keeps open is
  // replaced; MoveFileEx replaces only one that no handle keeps open.
  CORE_COLD ErrorNumber move_over(const char* from, const char* to) override {
    HANDLE file;
    if (open_named(from, DELETE | SYNCHRONIZE, &file) == 0) {
      const bool moved =
          rename_open(file, to, file_rename_info_ex,
                      FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS);
      CloseHandle(file);
      if (moved) return 0;
    }
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return 0;
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) return error_file_exists;
    return map_error(error, Doing::other);
  }

  // An id that no process has refuses with ERROR_INVALID_PARAMETER; one
  // that ended may be kept by a handle to it, and is signalled then.
  // A process created after that time has an id that the one meant had
  // before it ended.
  CORE_COLD bool process_is_gone(unsigned long process, int64_t since_ns) override {
    if (process == 0) return false;
    HANDLE running =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (running == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    bool ended = WaitForSingleObject(running, 0) == WAIT_OBJECT_0;
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!ended && since_ns != 0 && GetProcessTimes(running, &created, &exited, &kernel, &user)) {
      constexpr int64_t steps_from_1601_to_1970 = 116444736000000000;
      const int64_t steps = static_cast<int64_t>(
          (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
      ended = (steps - steps_from_1601_to_1970) * 100 > since_ns;
    }
    CloseHandle(running);
    return ended;
  }

  // Windows keeps one set of process ids per machine.
  CORE_COLD uint64_t process_namespace() override { return 0; }

  CORE_COLD unsigned long process_id() override { return GetCurrentProcessId(); }

  CORE_COLD int host_name(char* buffer, int capacity) override {
    char host[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof host;
    if (!GetComputerNameA(host, &size)) return 0;
    int length = 0;
    for (; length < capacity && length < static_cast<int>(size); ++length) {
      buffer[length] = host[length];
    }
    return length;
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

  // An offset of all ones writes at the end of the file as it is then.
  ErrorNumber write(Handle handle, const void* buffer, uint32_t size,
                    uint32_t* done) override {
    DWORD count = 0;
    OVERLAPPED at_end{};
    at_end.Offset = MAXDWORD;
    at_end.OffsetHigh = MAXDWORD;
    HANDLE file = as_system(handle);
    if (!WriteFile(file, buffer, size, &count, is_appending(file) ? &at_end : nullptr)) {
      return last_error(Doing::writing);
    }
    *done = count;
    return 0;
  }

  CORE_COLD ErrorNumber write_at(Handle handle, int64_t at, const void* buffer, uint32_t size,
                                 uint32_t* done) override {
    DWORD count = 0;
    OVERLAPPED offset{};
    offset.Offset = static_cast<DWORD>(static_cast<uint64_t>(at) & MAXDWORD);
    offset.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(at) >> 32);
    HANDLE file = as_system(handle);
    // The offset write moves the position: put back.
    LARGE_INTEGER none{};
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(file, none, &position, FILE_CURRENT)) return last_error();
    const BOOL wrote = WriteFile(file, buffer, size, &count, &offset);
    const DWORD error = GetLastError();
    (void)SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
    if (!wrote) return map_error(error, Doing::writing);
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
    for (HANDLE& slot : appending) {
      if (slot == file) slot = nullptr;
    }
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
