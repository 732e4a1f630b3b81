// What the fault tests share: a fault for the preload layer
// (fault_preload.cpp) given as its environment, and a view of every file
// a run left in its directory.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/tool_run.h"

namespace core::testing {

struct Fault {
  std::string call;  // read, write, close, ftruncate, rename, unlink, open, lstat, stat or fcntl
  std::string file;  // last component of the path it strikes; "name*" for a prefix
  int nth = 1;
  int error = EIO;
  int keep = -1;    // from 0: a short write of that many bytes
  int signal = 0;   // not 0: the call sends this signal and then goes ahead
                    // (with keep: writes that many bytes, then the signal)
};

// The entry that loads the fault layer into a run. Under an emulator the
// process started is the emulator, a program of this machine that cannot
// load the target's layer: qemu-user's QEMU_SET_ENV hands LD_PRELOAD to
// the program it runs instead. `path` is where the layer lies.
inline std::string preload_entry(const std::string& path = FAULT_PRELOAD_PATH) {
  const std::string preload = "LD_PRELOAD=" + path;
  return under_emulator() ? "QEMU_SET_ENV=" + preload : preload;
}

// The environment that loads the fault layer with `fault`; `report`, when
// given, is the file the layer notes the strike in.
inline std::vector<std::string> fault_environment(const Fault& fault,
                                                  const std::string& report = "") {
  std::vector<std::string> environment = {
      preload_entry(),
      "FAULT_CALL=" + fault.call,
      "FAULT_FILE=" + fault.file,
      "FAULT_NTH=" + std::to_string(fault.nth),
      // The sanitizer runtime of a sanitized build then need not be loaded
      // first; the layer only forwards to whatever comes after it.
      "ASAN_OPTIONS=verify_asan_link_order=0",
  };
  if (fault.signal != 0) {
    environment.push_back("FAULT_SIGNAL=" + std::to_string(fault.signal));
    // A short write with a signal: the signal comes after the bytes.
    if (fault.keep >= 0) environment.push_back("FAULT_KEEP=" + std::to_string(fault.keep));
  } else {
    environment.push_back("FAULT_ERRNO=" + std::to_string(fault.error));
    environment.push_back("FAULT_KEEP=" + std::to_string(fault.keep));
  }
  if (!report.empty()) environment.push_back("FAULT_REPORT=" + report);
  return environment;
}

inline RunOptions with_fault(const Fault& fault, const std::string& report = "") {
  RunOptions options;
  options.environment = fault_environment(fault, report);
  return options;
}

// Every file in `directory` with its bytes; a symbolic link shows as "->"
// and its target, so a device in the place of a file stays visible.
inline std::map<std::string, std::string> files_in(const std::filesystem::path& directory) {
  std::map<std::string, std::string> files;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    files[name] = entry.is_symlink() ? "-> " + std::filesystem::read_symlink(entry.path()).string()
                                     : read_file(entry.path());
  }
  return files;
}

// The longest record, 196 bytes with its line end: three fields of 64
// characters, more than a 128-byte buffer holds; and corelist's arguments
// for it with the input in.txt.
inline const std::vector<std::string> long_record_arguments{
    "in.txt", std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c')};
inline const std::string long_record = long_record_arguments[1] + "," +
                                       long_record_arguments[2] + "," +
                                       long_record_arguments[3] + "\r\n";

// The exit code of a process ended by signal `n`, as wait_for_exit gives it.
inline int killed_by(int signal) { return 128 + signal; }

// The environment that loads the fault layer to refuse every whole-file
// lock with `error`, as a file system without locking does; `preload`, when
// given, is where the layer lies.
inline std::vector<std::string> lock_refused_environment(int error,
                                                         const std::string& preload = "") {
  return {preload.empty() ? preload_entry() : preload_entry(preload),
          "FAULT_LOCK_ERRNO=" + std::to_string(error),
          "ASAN_OPTIONS=verify_asan_link_order=0"};
}

// Sets the time of `file` to `seconds` before the file system's time now,
// read from a file written just now in `scratch` (on the same file system),
// as corelist reads it: a lock file aged so, not waited out.
inline bool age_file(const std::filesystem::path& file, int seconds,
                     const std::filesystem::path& scratch, int open_file = -1) {
  write_file(scratch / "now", "now");
  struct stat now {};
  if (stat((scratch / "now").c_str(), &now) != 0) return false;
  struct timespec times[2] = {now.st_mtim, now.st_mtim};
  times[0].tv_sec -= seconds;
  times[1].tv_sec -= seconds;
  if (open_file >= 0) return futimens(open_file, times) == 0;
  return utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
}

// Is `pid` waiting for the list file's lock: in fcntl for the whole-file
// lock, or in a pause for the lock file? /proc shows the system call it
// sleeps in, by the numbers of the machine's own kernel: under qemu-user
// those of x86_64, whatever the program's processor.
inline bool waits_for_lock(pid_t pid) {
  const std::string call = read_file("/proc/" + std::to_string(pid) + "/syscall");
  const auto is = [&call](int number) { return call.rfind(std::to_string(number) + " ", 0) == 0; };
  const bool as_x86_64 = is(72) || is(35) || is(230);  // fcntl, nanosleep, clock_nanosleep
#if defined(__aarch64__)
  return as_x86_64 || is(25) || is(101) || is(115);
#else
  return as_x86_64;
#endif
}

// The state of process `pid` as /proc shows it: 'R' or 'S' while it runs,
// 'T' while it is stopped, 'Z' once it has ended and was not yet waited
// for; '\0' when there is no such process.
inline char process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(") ");
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? '\0'
                                                                         : stat[name_end + 2];
}

// Waits until `pid`, a child not yet waited for, has stopped itself where
// FAULT_STOP_AT told it to; false when it ended instead, or still runs
// after `seconds`.
inline bool wait_until_stopped(pid_t pid, int seconds = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const char state = process_state(pid);
    if (state == 'T' || state == 't') return true;
    if (state == 'Z' || state == '\0' || std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace core::testing
