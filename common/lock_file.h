// The lock file: the lock of a shared file that every run takes before the
// whole-file lock, so that runs the file system refuses that lock, or gives
// it from another lock table, are kept apart from the runs it grants it to.
//
// Beside the shared file NAME:
//   NAME.lock        the lock. Made only where nothing of its name exists,
//                    never through a link; it holds "host pid namespace"
//                    CR LF of its holder and, from just before the holder's record,
//                    where that record goes: its offset and length (20 and
//                    3 digits, a blank between, CR LF), then the record
//                    itself. It goes when the holder is done.
//   NAME.lock.break  the judge's lock. One waiting run at a time judges
//                    whether the lock is stale; the time the file system
//                    gives it when it is made is the file system's clock
//                    just then. A stale lock is taken over by moving the
//                    judge's lock into its place, so that the lock's name
//                    never names none meanwhile, and the new holder learns
//                    where the old one's record went: a record that a kill
//                    cut short, the file ending inside it with bytes of it
//                    alone, is taken out before anything else is written.
//                    Where another user's stale lock cannot be replaced (a
//                    sticky directory), the judge's lock is held in its
//                    place for as long as it stands.
//
// A holder of this host and namespace is waited for while its process
// runs; only one of another host, whose liveness no run here sees, is
// judged by time.
//
// A run's states:
//
//   waiting --made--> holding --release--> done
//      |  ^                ^ |
//      |  | gone           | | another run took it over while this one
//      v  |                | v stalled past the bound: check() tells
//   judging ---stale: moved over it   lost
//
// Every file is judged by its identity (device and number), never by its
// name alone: a run removes only a file it has just seen to be the one it
// judged, or its own. Before each change to the shared file the holder
// checks that the lock's name still names the very file it made and keeps
// open; a holder that lost its lock changes nothing. What no check can
// close is a stall of more than the bound between the last check and the
// change right behind it: one system call.
#pragma once

#include <stdint.h>

#include "common/bounded_text.h"
#include "common/error_numbers.h"
#include "common/platform.h"

namespace core {

class LockFile {
 public:
  // A holder keeps its lock file for well under a millisecond. One that
  // stays unchanged longer than this, or is dated this much off the file
  // system's clock either way, belongs to a run that died, whose machine
  // went down, or that stalled: it is taken over. A stalled holder then
  // loses its lock and fails, changing nothing, so the bound only weighs
  // how long runs wait for a dead holder on another host (a dead one on
  // this host is known at once) against how often a stall fails a run.
  // Half a minute is longer than a busy file server or a swapped-out run
  // stalls a holder, tens of thousands of times the longest hold.
  static constexpr int bound_seconds = 30;
  // A waiting run judges the lock every this long, starting after it: nearly
  // every wait ends sooner.
  static constexpr int judgement_interval_ms = 250;

  // Takes the lock file of the shared file `name` (`length` characters),
  // waiting while another run holds it and taking over a stale one. Break
  // keys work while it waits, and wait from the moment the lock file is
  // made: held on success, released on failure. Gives the error that keeps
  // it from being made.
  ErrorNumber take(const char* name, int length);
  // 0 while the lock's name still names the file this run made;
  // error_lock_lost once another run has taken it over.
  ErrorNumber check() const;
  // Removes the lock file where it is still this run's. Every close asks:
  // only a run that holds one reaches the code that does it.
  void release() {
    if (held_) drop();
  }
  // The longest record a holder notes: a line and its CR LF.
  static constexpr int record_capacity = 257;
  // Notes in the lock file where this run's record, `size` bytes of
  // `record`, goes.
  void note_write(int64_t at, const char* record, int size);
  // Where the record of the holder whose stale lock this run took over was
  // to go, and the record, as it noted; false when it noted none.
  bool left_write(int64_t* at, const char** record, int* size) const;
  bool is_held() const { return held_; }
  // Did this run take over a lock file judged stale by time alone? Its
  // holder, of another host, may be a run that stalled and goes on.
  bool took_over_by_time() const { return took_over_by_time_; }
  // Dates the lock file now, on the file server too, as a holder that
  // keeps it for long does well within the bound: a note of no record.
  void refresh();

  // The one lock file of a run, which shares one file at a time; kept out
  // of the files that never need it.
  static LockFile& of_this_run();

  // The end sequence's: releases the lock file a run still holds.
  static void release_held() { of_this_run().release(); }

 private:
  // A file as one waiting run saw it, and since when it has looked so.
  struct Sighting {
    FileIdentity identity;
    int since_ms = -1;
  };

  // What a judged file held: a holder line and the record it noted.
  struct Holding {
    FileIdentity identity;
    char bytes[128 + record_capacity];
    int length = 0;
    Text held() const { return Text(bytes, static_cast<size_t>(length)); }
  };

  void drop();
  // The file this run holds: its lock file, or its judge's lock.
  const char* held_name() const { return holds_judges_lock_ ? break_name_ : name_; }
  ErrorNumber judge(int waited_ms);
  // by_time: judged by time, its holder of another host and maybe alive.
  ErrorNumber take_over(Handle judge, const FileIdentity& own_break, const Holding& stale,
                        bool by_time);
  bool read_note(const Holding& stale);
  bool is_trusted_maker(uint32_t owner) const;
  void write_note(Handle handle, int64_t at, const char* record, int size);
  ErrorNumber judge_break(int waited_ms);
  // A judgement's verdict: stale because its holder is gone from this
  // host, or by time (a holder of another host, which may be alive).
  enum class Staleness : uint8_t { fresh, holder_gone, by_time };
  Staleness is_stale(const char* name, int64_t now_ns, bool knows_now, int waited_ms,
                     Sighting* seen, Holding* judged, ErrorNumber* refused);
  void clear_left_break();
  int write_holder(Handle handle);

  static constexpr int name_capacity = 79 + 11;  // the name, ".lock.break"
  char name_[name_capacity + 1] = {};
  char break_name_[name_capacity + 1] = {};
  Handle handle_ = 0;
  FileIdentity own_;
  bool held_ = false;
  bool took_over_by_time_ = false;
  bool holds_judges_lock_ = false;  // in the place of one that cannot be replaced
  FileIdentity unreplaceable_;      // that lock file
  int holder_length_ = 0;  // of the holder line, where the noted record follows
  int64_t noted_end_ = 0;  // the lock file's length, the note included
  int64_t left_at_ = -1;   // left_write; -1: none
  int left_size_ = 0;
  char left_record_[record_capacity] = {};
  Sighting lock_seen_;
  Sighting break_seen_;
};

}  // namespace core
