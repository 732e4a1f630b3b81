#include "common/lock_file.h"

#include "common/cold.h"

#include <stdint.h>

namespace core {
namespace {

constexpr char lock_suffix[] = ".lock";
constexpr char break_suffix[] = ".break";
// The pause while another run holds it: short at first, as it is gone in
// a moment, growing up to a limit while many runs queue.
constexpr int first_pause_ms = 1;
constexpr int longest_pause_ms = 16;
constexpr int64_t nanoseconds_per_second = 1000000000;
constexpr int64_t bound_ns = LockFile::bound_seconds * nanoseconds_per_second;
constexpr int bound_ms = LockFile::bound_seconds * 1000;
// A holder line: a host name of up to 64 bytes, a blank, a process id and
// CR LF.
constexpr int host_capacity = 64;
constexpr int holder_capacity = host_capacity + 1 + 20 + 2;

// `length` bytes of `text` into `out` from `at`, within `capacity`, and a
// NUL; gives the new end.
CORE_COLD int put_name(char* out, int at, const char* text, int length, int capacity) {
  for (int i = 0; i < length && at < capacity; ++i) out[at++] = text[i];
  out[at] = '\0';
  return at;
}

// The noted record's line: its offset and length as 20 and 3 digits.
constexpr int offset_digits = 20;
constexpr int size_digits = 3;
constexpr int noted_length = offset_digits + 1 + size_digits + 2;

CORE_COLD void put_digits(char* out, int64_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

CORE_COLD bool read_digits(const char* in, int count, int64_t* value) {
  *value = 0;
  for (int i = 0; i < count; ++i) {
    if (in[i] < '0' || in[i] > '9' || *value > (INT64_MAX - 9) / 10) return false;
    *value = *value * 10 + (in[i] - '0');
  }
  return true;
}

// "host pid namespace" CR LF; without the namespace where the system
// tells none. Containers may share a host name and a file system but not
// their processes: the namespace tells whose ids the pid is among.
CORE_COLD int holder_line(char* line) {
  Platform& os = platform();
  int length = os.host_name(line, host_capacity);
  line[length++] = ' ';
  length += put_decimal(os.process_id(), line + length);
  if (const uint64_t space = os.process_namespace(); space != 0) {
    line[length++] = ' ';
    length += put_decimal(static_cast<unsigned long>(space), line + length);
  }
  line[length++] = '\r';
  line[length++] = '\n';
  return length;
}

// The length of the first line of `bytes`, its CR LF included; 0 when
// there is no whole line.
CORE_COLD int first_line_length(const char* bytes, int length) {
  for (int i = 1; i < length; ++i) {
    if (bytes[i - 1] == '\r' && bytes[i] == '\n') return i + 1;
  }
  return 0;
}

// The decimal number of up to 19 digits at `at`, up to `end`; gives the
// digits read, 0 where there is none.
CORE_COLD int read_number(const char* bytes, int at, int end, uint64_t* number) {
  *number = 0;
  int digits = 0;
  for (int i = at; i < end && bytes[i] >= '0' && bytes[i] <= '9'; ++i, ++digits) {
    if (digits == 19) return 0;
    *number = *number * 10 + static_cast<uint64_t>(bytes[i] - '0');
  }
  return digits;
}

enum class Liveness { unknown, gone, live };

// Is the holder that the holder line at the start of `bytes` names a
// process of this host and namespace, and does it still run? A line that
// cannot be read, or names another host or namespace, tells nothing: its
// holder is judged by time alone. `written_ns`: when its file was last
// written, which a process that started later cannot have done.
CORE_COLD Liveness holder_liveness(const char* bytes, int all, int64_t written_ns) {
  const int length = first_line_length(bytes, all);
  if (length == 0) return Liveness::unknown;
  const int end = length - 2;
  int blank = 0;
  while (blank < end && bytes[blank] != ' ') ++blank;
  if (blank == 0 || blank >= end) return Liveness::unknown;
  uint64_t process = 0;
  const int digits = read_number(bytes, blank + 1, end, &process);
  int at = blank + 1 + digits;
  // No process of this system has an id beyond what it can name.
  if (digits == 0 || process > static_cast<unsigned long>(-1)) return Liveness::unknown;
  Platform& os = platform();
  uint64_t space = 0;
  if (at < end) {
    const int space_digits = bytes[at] == ' ' ? read_number(bytes, at + 1, end, &space) : 0;
    if (space_digits == 0) return Liveness::unknown;
    at += 1 + space_digits;
  }
  // A line without a namespace is of a system that tells none.
  if (at != end || space != os.process_namespace()) return Liveness::unknown;
  char host[host_capacity];
  const int host_length = os.host_name(host, host_capacity);
  if (host_length != blank) return Liveness::unknown;
  for (int i = 0; i < blank; ++i) {
    if (host[i] != bytes[i]) return Liveness::unknown;
  }
  // A lock file is never this run's while it waits for one: one that names
  // it was left by an earlier process of the same id.
  const unsigned long id = static_cast<unsigned long>(process);
  // The bound weighs the file server's clock against this host's.
  const int64_t since_ns = written_ns == 0 ? 0 : written_ns + bound_ns;
  return id == os.process_id() || os.process_is_gone(id, since_ns) ? Liveness::gone
                                                                    : Liveness::live;
}

bool looks_the_same(const FileIdentity& a, const FileIdentity& b) {
  return is_same_file(a, b) && a.written_ns == b.written_ns;
}

}  // namespace

CORE_COLD ErrorNumber LockFile::take(const char* name, int length) {
  Platform& os = platform();
  int end = put_name(name_, 0, name, length, name_capacity);
  end = put_name(name_, end, lock_suffix, sizeof lock_suffix - 1, name_capacity);
  end = put_name(break_name_, 0, name_, end, name_capacity);
  put_name(break_name_, end, break_suffix, sizeof break_suffix - 1, name_capacity);
  lock_seen_ = Sighting{};
  break_seen_ = Sighting{};
  left_at_ = -1;
  took_over_by_time_ = false;
  holds_judges_lock_ = false;
  int pause_ms = first_pause_ms;
  int waited_ms = 0;
  int next_judgement_ms = judgement_interval_ms;
  for (;;) {
    // Held before the file exists, so that no break can leave it behind.
    os.hold_breaks();
    ErrorNumber refused = os.create_new(name_, &handle_);
    if (refused == 0) {
      holder_length_ = write_holder(handle_);
      noted_end_ = holder_length_;
      if (ErrorNumber unknown = os.identify(handle_, &own_)) {
        (void)os.close(handle_);
        os.release_breaks();
        return unknown;
      }
      held_ = true;
      return 0;
    }
    if (refused == error_file_exists && waited_ms >= next_judgement_ms) {
      next_judgement_ms = waited_ms + judgement_interval_ms;
      refused = judge(waited_ms);
      if (held_) return 0;  // taken over
      if (refused == 0) {
        os.release_breaks();
        continue;  // gone: made again at once
      }
    }
    os.release_breaks();
    if (refused != error_file_exists) return refused;
    os.pause(pause_ms);
    waited_ms += pause_ms;
    pause_ms = pause_ms * 2 < longest_pause_ms ? pause_ms * 2 : longest_pause_ms;
  }
}

CORE_COLD ErrorNumber LockFile::check() const {
  Platform& os = platform();
  FileIdentity named{};
  if (!held_ || os.identify_name(held_name(), &named) != 0 || !is_same_file(named, own_)) {
    return error_lock_lost;
  }
  // Held in the judge's place: only while the lock file that could not be
  // replaced still stands.
  if (holds_judges_lock_ &&
      (os.identify_name(name_, &named) != 0 || !is_same_file(named, unreplaceable_))) {
    return error_lock_lost;
  }
  return 0;
}

namespace {
LockFile run_lock_file;
}  // namespace

LockFile& LockFile::of_this_run() { return run_lock_file; }

CORE_COLD void LockFile::drop() {
  Platform& os = platform();
  held_ = false;
  // Removed while it is still open, so that its number cannot pass to
  // another file meanwhile.
  (void)os.remove_if_same(held_name(), own_);
  (void)os.close(handle_);
  if (!holds_judges_lock_) clear_left_break();
  holds_judges_lock_ = false;
}

CORE_COLD int LockFile::write_holder(Handle handle) {
  // For a person who finds the file, and for a run on the same host that
  // judges it: the file itself is the lock, whatever it holds.
  char line[holder_capacity];
  const int length = holder_line(line);
  uint32_t done = 0;
  (void)platform().write(handle, line, static_cast<uint32_t>(length), &done);
  return length;
}

CORE_COLD void LockFile::note_write(int64_t at, const char* record, int size) {
  if (!held_ || size > record_capacity) return;
  write_note(handle_, at, record, size);
}

// The note at the end of the holder line of the lock file open as `handle`.
CORE_COLD void LockFile::write_note(Handle handle, int64_t at, const char* record, int size) {
  Platform& os = platform();
  char note[noted_length + record_capacity];
  put_digits(note, at, offset_digits);
  note[offset_digits] = ' ';
  put_digits(note + offset_digits + 1, size, size_digits);
  note[noted_length - 2] = '\r';
  note[noted_length - 1] = '\n';
  for (int i = 0; i < size; ++i) note[noted_length + i] = record[i];
  int64_t position = 0;
  uint32_t done = 0;
  if (os.seek(handle, holder_length_, SeekFrom::start, &position) != 0) return;
  (void)os.write(handle, note, static_cast<uint32_t>(noted_length + size), &done);
  // A longer note before this one (its predecessor's) must not leave its
  // end behind this one's.
  const int64_t end = holder_length_ + noted_length + size;
  if (end < noted_end_) (void)os.set_length(handle, end);
  noted_end_ = end;
}

// A time change alone would not reach the file server before the close on
// every network file system; the note's write, sent on, does.
CORE_COLD void LockFile::refresh() {
  if (!held_) return;
  note_write(0, "", 0);
  (void)platform().flush(handle_);
}

CORE_COLD bool LockFile::left_write(int64_t* at, const char** record, int* size) const {
  if (left_at_ < 0) return false;
  *at = left_at_;
  *record = left_record_;
  *size = left_size_;
  return true;
}

// One judgement of the lock another run holds, under the judge's lock.
// Gives 0 when the lock is gone (made again at once) or was taken over
// (held_), error_file_exists while it is held, or the error that stops
// the run.
CORE_COLD ErrorNumber LockFile::judge(int waited_ms) {
  Platform& os = platform();
  Handle judge = 0;
  const ErrorNumber refused = os.create_new(break_name_, &judge);
  if (refused == error_file_exists) return judge_break(waited_ms);
  if (refused != 0) return refused;
  const int holder_length = write_holder(judge);
  FileIdentity own_break{};
  ErrorNumber verdict = os.identify(judge, &own_break);
  if (verdict == 0) {
    Holding lock;
    ErrorNumber seen = 0;
    const Staleness stale =
        is_stale(name_, own_break.written_ns, true, waited_ms, &lock_seen_, &lock, &seen);
    if (stale != Staleness::fresh) {
      holder_length_ = holder_length;
      noted_end_ = holder_length;
      verdict = take_over(judge, own_break, lock, stale == Staleness::by_time);
      if (held_) return 0;
    } else {
      verdict = seen == error_no_such_file ? 0 : seen != 0 ? seen : error_file_exists;
    }
    (void)os.remove_if_same(break_name_, own_break);
  }
  (void)os.close(judge);
  return verdict;
}

// The judge's lock takes the stale one's place, while the name still holds
// the file judged (a file that took its place between the look and the
// move would lose its lock: its holder finds out at its next check and
// changes nothing). The file is looked at once more for that: a number is
// not enough, since the judged file was not kept open and a new lock file
// made after its removal may have been given its number; a new holder's
// line tells them apart. The record the old holder noted is this run's to
// look after: noted in the judge's lock before it takes the lock's place,
// so that a kill right after the move leaves the note where the next
// taker finds it, and a stall no gap in which no lock file holds it.
CORE_COLD ErrorNumber LockFile::take_over(Handle judge, const FileIdentity& own_break,
                                          const Holding& stale, bool by_time) {
  Platform& os = platform();
  Holding now;
  FileIdentity named{};
  if (os.identify_name(break_name_, &named) != 0 || !is_same_file(named, own_break) ||
      os.look_at(name_, &now.identity, now.bytes, static_cast<int>(sizeof now.bytes),
                 &now.length) != 0 ||
      !looks_the_same(now.identity, stale.identity) || !(now.held() == stale.held())) {
    return error_file_exists;
  }
  // left_at_ is -1 since take() began: a failed move below resets it.
  if (read_note(stale)) write_note(judge, left_at_, left_record_, left_size_);
  // error_file_exists while a stalled holder keeps it open where it cannot
  // be replaced so: waited for. Another user's lock file in a directory
  // that lets only its owner remove it (sticky, as /tmp) cannot be
  // replaced at all: rather than fail on it for good, the run holds the
  // judge's lock in its place, which every other run waits for as it
  // waits for a judge, for as long as that file stands.
  if (ErrorNumber refused = os.move_over(break_name_, name_)) {
    if (refused != error_access_denied || stale.identity.owner == os.user_id()) {
      left_at_ = -1;
      return refused;
    }
    holds_judges_lock_ = true;
    unreplaceable_ = stale.identity;
  }
  handle_ = judge;
  own_ = own_break;
  held_ = true;
  // Whatever judged it, a holder that this run did not move away may go on.
  took_over_by_time_ = by_time || holds_judges_lock_;
  return 0;
}

// The record that the holder of the lock file `stale` noted, into
// left_write's fields: only a note that describes one record, a line
// ended by its CR LF and nothing else, in a lock file of this run's user
// or of the shared file's owner, is trusted. A lock file that anyone
// could have put there must not make this run cut away whole records.
CORE_COLD bool LockFile::read_note(const Holding& stale) {
  if (!is_trusted_maker(stale.identity.owner)) return false;
  const int first = first_line_length(stale.bytes, stale.length);
  const char* noted = stale.bytes + first;
  int64_t at = 0;
  int64_t size = 0;
  if (first == 0 || stale.length - first < noted_length || noted[offset_digits] != ' ' ||
      noted[noted_length - 2] != '\r' || noted[noted_length - 1] != '\n' ||
      !read_digits(noted, offset_digits, &at) ||
      !read_digits(noted + offset_digits + 1, size_digits, &size) || size < 2 ||
      size > record_capacity || stale.length - first - noted_length != size) {
    return false;
  }
  const char* record = noted + noted_length;
  if (record[size - 2] != '\r' || record[size - 1] != '\n') return false;
  for (int64_t i = 0; i < size - 2; ++i) {
    if (record[i] == '\r' || record[i] == '\n') return false;
  }
  left_at_ = at;
  left_size_ = static_cast<int>(size);
  for (int i = 0; i < left_size_; ++i) left_record_[i] = record[i];
  return true;
}

// The shared file's name is the lock's, without ".lock".
CORE_COLD bool LockFile::is_trusted_maker(uint32_t owner) const {
  Platform& os = platform();
  if (owner == os.user_id()) return true;
  char shared[name_capacity + 1];
  int length = 0;
  while (name_[length] != '\0') ++length;
  length -= static_cast<int>(sizeof lock_suffix - 1);
  put_name(shared, 0, name_, length, name_capacity);
  return owner == os.owner_of(shared, ~owner);
}

// Is the file `name` stale: its holder gone from this host, or, for one of
// another host, dated more than the bound off `now_ns` (when known) either
// way or unchanged for the bound of this run's waiting? Sets `judged` to
// what was seen; `refused` to error_no_such_file when it is gone, or the
// error of a file that no run makes (error_access_denied: a link, a
// directory).
CORE_COLD LockFile::Staleness LockFile::is_stale(const char* name, int64_t now_ns, bool knows_now,
                                                 int waited_ms, Sighting* seen, Holding* judged,
                                                 ErrorNumber* refused) {
  *refused = platform().look_at(name, &judged->identity, judged->bytes,
                                static_cast<int>(sizeof judged->bytes), &judged->length);
  if (*refused != 0) return Staleness::fresh;
  // A file without its holder line is judged as one of another host's:
  // its run may have been killed between making it and writing its line,
  // but a run on another host sees a live holder's lock so too until the
  // holder's writes reach the file server, at its close. A holder of this
  // host is waited for while it runs, stalled or stopped as it may be, as
  // the whole-file lock waits for it: only one of another host, whose
  // liveness no run here can see, is judged by time.
  switch (holder_liveness(judged->bytes, judged->length, judged->identity.written_ns)) {
    case Liveness::gone:
      return Staleness::holder_gone;
    case Liveness::live:
      seen->since_ms = -1;
      return Staleness::fresh;
    case Liveness::unknown:
      break;
  }
  if (knows_now) {
    const int64_t age = now_ns - judged->identity.written_ns;
    if (age > bound_ns || age < -bound_ns) return Staleness::by_time;
  }
  if (seen->since_ms < 0 || !looks_the_same(seen->identity, judged->identity)) {
    seen->identity = judged->identity;
    seen->since_ms = waited_ms;
    return Staleness::fresh;
  }
  return waited_ms - seen->since_ms >= bound_ms ? Staleness::by_time : Staleness::fresh;
}

// Another run judges, or one that died or stalled while judging left its
// lock: that one is taken away as a stale lock is, by its identity, and the
// next judgement is this run's.
CORE_COLD ErrorNumber LockFile::judge_break(int waited_ms) {
  Holding judged;
  ErrorNumber refused = 0;
  if (is_stale(break_name_, 0, false, waited_ms, &break_seen_, &judged, &refused) !=
      Staleness::fresh) {
    (void)platform().remove_if_same(break_name_, judged.identity);
  }
  return refused == 0 || refused == error_no_such_file ? error_file_exists : refused;
}

// A judge's lock left behind by a run killed while it judged would stay
// until the next wait: the holder, done, takes it away where it is stale by
// the time of its own lock file, made a moment ago.
CORE_COLD void LockFile::clear_left_break() {
  Holding judged;
  ErrorNumber refused = 0;
  Sighting unseen;
  if (is_stale(break_name_, own_.written_ns, true, 0, &unseen, &judged, &refused) !=
      Staleness::fresh) {
    (void)platform().remove_if_same(break_name_, judged.identity);
  }
}

}  // namespace core
