// corelock LIST COMMAND [ARGUMENT...]: runs COMMAND while it holds the
// lock that corelist takes on the list file LIST, so that COMMAND may
// rewrite LIST in place while no corelist run appends to it: a corelist run
// started meanwhile waits, and appends after COMMAND has ended.
//
// LIST must exist and be a regular file; it is opened as corelist opens its
// list file and keeps both locks corelist takes, for as long as COMMAND
// runs: the lock file LIST.lock and the whole-file lock (line_file.h). A
// torn last record or a trailing Ctrl-Z is taken out there, as by
// corelist. The lock file is written again every few seconds while COMMAND
// runs, and flushed to the file server, so that waiting runs of other
// hosts do not judge it stale. A stopped corelock (Ctrl-Z, a suspended
// job) is waited for by the runs of its own host for as long as it is
// stopped, as a live holder always is; runs of other hosts take its lock
// file over once it has stood unchanged for 30 s, and corelock then ends
// with 124. COMMAND and its arguments pass
// unchanged; COMMAND is looked up on PATH where it names no directory. It
// must not take that lock itself (corelist on LIST in COMMAND waits for
// good). HUP, INT and TERM sent to corelock wait until COMMAND has ended
// and the lock is released.
//
// Exit code:
//   COMMAND's own, 128 + N when signal N ended it
//   124  COMMAND ran (its exit code in the message), but another run took
//        the lock file over meanwhile: LIST may have been written by both
//   125  COMMAND did not run: usage, LIST cannot be opened, is not a
//        regular file or has a name longer than 79 characters, or the lock
//        cannot be had
//   126  COMMAND did not run: found, but the system would not run it
//   127  COMMAND did not run: not found
//   255  a user break (INT) came while COMMAND ran, and was taken after it
// Every exit code of corelock's own comes with one line on standard error.
#pragma once

namespace core {

// The whole run, from the arguments to end_program; never returns.
[[noreturn]] void run_corelock();

}  // namespace core
