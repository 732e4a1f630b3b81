#include "corelock/corelock.h"

#include "common/bounded_text.h"
#include "common/line_file.h"
#include "common/lock_file.h"
#include "common/program.h"
#include "corelock/command.h"

namespace core {
namespace {

constexpr uint8_t exit_lock_lost = 124;
constexpr uint8_t exit_not_run = 125;
constexpr uint8_t exit_not_runnable = 126;
constexpr uint8_t exit_not_found = 127;

// Well within the lock file's bound, so that neither a judge that looks
// at its age nor one that watches it for a change takes it over.
constexpr int refresh_interval_ms = LockFile::bound_seconds * 1000 / 6;

// A number in decimal digits.
ShortText decimal(unsigned long number) {
  char digits[20];
  const int count = put_decimal(number, digits);
  ShortText text;
  store(Text(digits, static_cast<size_t>(count)), text);
  return text;
}

// "error N" for an error number of the tools' numbering.
ShortText error_words(unsigned number) {
  ShortText words;
  store(concatenate("error ", decimal(number)), words);
  return words;
}

[[noreturn]] void stop(Text about, Text reason, uint8_t exit_code) {
  write_error_line(concatenate("corelock: ", about, ": ", reason));
  end_program(exit_code);
}

// The lock file's time of writing moves on, on the file server too, and a
// run that takes it over after all finds nothing of this run's to cut off.
void refresh_lock_file() { LockFile::of_this_run().refresh(); }

}  // namespace

void run_corelock() {
  Platform& os = platform();
  // main's own words, which a null pointer ends: COMMAND's arguments pass
  // on from them as they are.
  const Span<const char* const> words = os.command_tail();
  if (words.size() < 2 || words[0][0] == '\0') {
    stop("usage", "corelock LIST COMMAND [ARGUMENT...]", exit_not_run);
  }
  const Text name(words[0]);
  if (name.size() > LineFile::name_capacity) stop(name, "name longer than 79 characters", exit_not_run);

  // A look first, which opens for reading only: a missing list file is not
  // made, and nothing but a regular file is locked.
  Handle look = 0;
  if (ErrorNumber refused = os.open_read(words[0], &look)) {
    stop(name, concatenate("cannot be opened: ", error_words(refused)), exit_not_run);
  }
  FileIdentity identity;
  const ErrorNumber unknown = os.identify(look, &identity);
  (void)os.close(look);
  if (unknown != 0 || !identity.is_regular) stop(name, "not a regular file", exit_not_run);

  LineFile list;
  list.set_name(name);
  list.open_shared_append();
  const bool lacks_lock = list.lacks_lock();
  if (ErrorNumber failed = io_status()) {
    stop(name, concatenate(lacks_lock ? "no lock: " : "cannot be opened: ", error_words(failed)),
         exit_not_run);
  }

  // Until the lock is released a break only waits: a run that ended now
  // would let corelist runs append to a file that COMMAND still rewrites.
  os.hold_breaks();
  const CommandEnd end = run_command(words.data() + 1, refresh_interval_ms, refresh_lock_file);
  const LockFile& lock_file = LockFile::of_this_run();
  const bool lost = lock_file.is_held() && lock_file.check() != 0;
  list.close();
  (void)io_status();

  const Text command(words[1]);
  switch (end.start) {
    case CommandStart::ran:
      break;
    case CommandStart::not_found:
      stop(command, "not found", exit_not_found);
    case CommandStart::not_runnable:
      stop(command, concatenate("cannot be run: ", system_error_text(end.system_error)),
           exit_not_runnable);
    case CommandStart::no_process:
      stop(command, concatenate("cannot be started: ", system_error_text(end.system_error)),
           exit_not_run);
  }
  if (lost) {
    stop(name,
         concatenate("another run took the lock file over while the command ran (its exit code ",
                     decimal(static_cast<unsigned long>(end.exit_code)), ")"),
         exit_lock_lost);
  }
  end_program(static_cast<uint8_t>(end.exit_code));
}

}  // namespace core
