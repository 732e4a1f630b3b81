#include "common/line_file.h"

#include "common/cold.h"

namespace core {
namespace {

constexpr char carriage_return = 0x0D;
constexpr char line_feed = 0x0A;
constexpr char ctrl_z = 0x1A;

}  // namespace

ErrorNumber io_error = 0;

ErrorNumber io_status() {
  ErrorNumber number = io_error;
  io_error = 0;
  return number;
}

void LineFile::set_name(Text name) {
  size_t length = 0;
  while (length < name.size() && length < name_capacity && name[length] != '\0') {
    name_[length] = name[length];
    ++length;
  }
  name_[length] = '\0';
  name_length_ = static_cast<uint8_t>(length);
  mode_ = FileMode::closed;
  handle_ = 0;
  buffer_pos_ = 0;
  buffer_end_ = 0;
}

// Every open closes what is open and starts afresh; false when the file
// was never named.
bool LineFile::begin_open() {
  if (mode_ == FileMode::input || mode_ == FileMode::output) close();
  if (mode_ == FileMode::unassigned) {
    io_error = error_never_named;
    return false;
  }
  buffer_pos_ = 0;
  buffer_end_ = 0;
  line_end_pending_ = false;
  write_failed_ = false;
  lacks_lock_ = false;
  cuts_safely_ = false;
  end_at_open_ = 0;
  return true;
}

// The refusal of an open into io_error; true when there was none.
bool LineFile::took_handle(ErrorNumber refused) {
  if (refused == 0) return true;
  io_error = refused;
  mode_ = FileMode::closed;
  return false;
}

// The opens for writing: `open` gives the named file's handle or its
// refusal, and an empty name stands for standard output. True when the file
// is open. A device gets each line at once, and has no end to look for; the
// file beside the name that a replacing open makes is a disk file.
template <typename Open>
bool LineFile::opened_for_writing(Open open, bool replacing) {
  if (!begin_open()) return false;
  if (name_length_ == 0) {
    handle_ = platform().standard_output();
  } else if (!took_handle(open())) {
    return false;
  }
  is_replacing_ = replacing && name_length_ != 0;
  is_device_ = !is_replacing_ && platform().is_character_device(handle_);
  return true;
}

// An empty name stands for the standard handle in every open.
void LineFile::open_read() {
  if (!begin_open()) return;
  Platform& os = platform();
  if (name_length_ == 0) {
    handle_ = os.standard_input();
  } else if (!took_handle(os.open_read(name_, &handle_))) {
    return;
  }
  mode_ = FileMode::input;
}

void LineFile::create() {
  if (opened_for_writing([this] { return platform().create(name_, &handle_); })) {
    mode_ = FileMode::output;
  }
}

void LineFile::open_append() {
  if (!opened_for_writing([this] { return platform().open_read_write(name_, &handle_); })) return;
  if (is_device_ || found_end(false)) mode_ = FileMode::output;
}

void LineFile::open_shared_append() {
  if (!begin_open()) return;
  Platform& os = platform();
  is_replacing_ = false;
  if (name_length_ == 0) {
    // Standard output has no name to put a lock file beside.
    handle_ = os.standard_output();
    (void)os.lock_exclusive(handle_);
    is_device_ = os.is_character_device(handle_);
    if (is_device_ || found_end(true)) mode_ = FileMode::output;
    return;
  }
  // A device takes each line as it comes, and no lock file belongs beside
  // it (/dev/null.lock); a name that proves no device once open is locked
  // as any file.
  if (os.names_device(name_)) {
    if (!took_handle(open_or_create_appending())) return;
    if (os.is_character_device(handle_)) {
      is_device_ = true;
      mode_ = FileMode::output;
      return;
    }
    (void)release();
  }
  // Every run takes both locks, the lock file first: whatever each file
  // system grants, no run appends while another holds either, and no run
  // waits for the lock file while it holds the whole-file lock.
  if (ErrorNumber no_lock = LockFile::of_this_run().take(name_, name_length_)) {
    refuse_for_want_of_lock(no_lock);
    return;
  }
  under_lock_file_ = true;
  holds_breaks_ = true;
  if (ErrorNumber refused = open_under_lock()) {
    drop_lock_file();
    io_error = refused;
    lacks_lock_ = refused == error_lock_lost;
    mode_ = FileMode::closed;
    return;
  }
  if (is_device_ || found_end(true)) mode_ = FileMode::output;
}

// The list file's own refusal comes first, as for a run that needs no
// lock: a missing directory, or a file that refuses to open, tells its own
// error. Nothing goes on unlocked: the file stays as it was.
CORE_COLD void LineFile::refuse_for_want_of_lock(ErrorNumber no_lock) {
  if (!took_handle(open_or_create_appending())) return;
  (void)release();
  io_error = no_lock;
  lacks_lock_ = true;
  mode_ = FileMode::closed;
}

// Opened only under the lock file, so that a network file system shows
// what other machines wrote before their close, then locked as a whole.
// Should the name lead to another file once the whole-file lock is had (a
// command that rewrote the file under corelock moved a new one into its
// place while this run waited), the open is made again: a record goes to
// the file that the name leads to, never to one on its way out. A name
// that keeps changing under the lock file is a lock lost.
ErrorNumber LineFile::open_under_lock() {
  constexpr int tries = 8;
  Platform& os = platform();
  for (int attempt = 1;; ++attempt) {
    if (ErrorNumber refused = open_or_create_appending()) return refused;
    // Refused where the file system cannot lock: the lock file alone then
    // keeps the runs apart.
    const bool locked = os.lock_exclusive(handle_) == 0;
    const SharedFileFacts facts = os.shared_file_facts(handle_, name_);
    if (facts.is_named) {
      is_device_ = facts.is_device;
      // A cut is safe only where no run can write while this one stalls,
      // and none that lost its lock while it stalled can change the file
      // after it: on a local disk, every run there that takes the lock
      // file over by time (one of another host name, a container's) still
      // waits for this run's whole-file lock, and a holder of this host is
      // waited for while it lives; a holder that this run took over by
      // time may go on. Elsewhere a network file system's other hosts judge
      // this run by time, and their whole-file lock may not be this one.
      cuts_safely_ =
          locked && facts.is_local && !LockFile::of_this_run().took_over_by_time();
      return 0;
    }
    if (!release()) return io_status();
    if (attempt == tries) return error_lock_lost;
  }
}

void LineFile::create_replacing() {
  const bool opened = opened_for_writing(
      [this] {
        // Held before the new file exists, so that no break can leave it behind.
        hold_breaks();
        return platform().create_beside(name_, &handle_);
      },
      true);
  if (opened) mode_ = FileMode::output;
}

// Appended text goes at the end, which cut_trailing_ctrl_z finds. Without
// the end, new text would overwrite the file's first bytes: the open fails
// instead, and the file stays as it was. True when the end was found.
bool LineFile::found_end(bool cuts_torn_line) {
  ErrorNumber unknown_end = cut_trailing_ctrl_z(cuts_torn_line);
  if (unknown_end == 0) return true;
  release();
  drop_lock_file();
  io_error = unknown_end;
  lacks_lock_ = unknown_end == error_lock_lost;
  mode_ = FileMode::closed;
  return false;
}

// Under a lock file, each change to the file is made only right after the
// check that the lock is still this run's.
ErrorNumber LineFile::lock_check() const {
  return under_lock_file_ ? LockFile::of_this_run().check() : 0;
}

void LineFile::drop_lock_file() {
  if (under_lock_file_) {
    under_lock_file_ = false;
    LockFile::of_this_run().release();
  }
  release_breaks();
}

// Opens the existing file for appending, or creates it only when it is
// missing, so that an existing file that merely refused to open is never
// emptied. When another run created it in between, it is opened like any
// existing one; a file this run made is opened again for appending.
ErrorNumber LineFile::open_or_create_appending() {
  Platform& os = platform();
  if (os.open_appending(name_, &handle_) == 0) return 0;
  ErrorNumber refused = os.create_new(name_, &handle_);
  if (refused == 0) {
    (void)os.close(handle_);
    refused = os.open_appending(name_, &handle_);
  } else if (refused == error_file_exists) {
    refused = os.open_appending(name_, &handle_);
  }
  return refused;
}

// Takes the bytes from `from` to `length`, the end this run found, out of
// the text; `*end` is where appended text goes then. Where nothing can be
// written meanwhile they are cut off. Under a lock file that a stall may
// lose, a cut could take records that others appended meanwhile: there
// they are overwritten with zero bytes instead, which no record holds and
// which never reach beyond what this run saw, and a line end (unless
// `ends_line` is false) closes them at once, so that no later run finds
// them torn and cuts there.
ErrorNumber LineFile::take_out(int64_t from, int64_t length, int64_t* end, bool ends_line) {
  if (ErrorNumber lost = lock_check()) return lost;
  Platform& os = platform();
  if (!under_lock_file_ || cuts_safely_) {
    if (ErrorNumber failed = os.set_length(handle_, from)) return failed;
    *end = from;
    return 0;
  }
  static constexpr char zeros[LineText::capacity + 4] = {};
  while (from < length) {
    const int64_t left = length - from;
    const uint32_t size = left < static_cast<int64_t>(sizeof zeros) ? static_cast<uint32_t>(left)
                                                                    : uint32_t{sizeof zeros};
    uint32_t done = 0;
    if (ErrorNumber failed = os.write_at(handle_, from, zeros, size, &done)) return failed;
    if (done == 0) return error_medium_full;
    from += done;
  }
  *end = length;
  if (!ends_line) return 0;
  constexpr char line_end[] = {carriage_return, line_feed};
  uint32_t done = 0;
  if (ErrorNumber lost = lock_check()) return lost;
  if (ErrorNumber failed = os.write(handle_, line_end, sizeof line_end, &done)) return failed;
  if (done != sizeof line_end) return error_medium_full;
  *end = length + done;
  return 0;
}

// Cuts the file at the first Ctrl-Z of its last 128 bytes and leaves the
// position at the (new) end, which end_at_open_ keeps. Once the end is known
// nothing here is reported: at worst the file is left as it was and new
// text goes behind its last byte. Gives the error when the end itself
// cannot be found, or when the lock was lost before a cut. A file of whole
// lines first loses a torn one.
ErrorNumber LineFile::cut_trailing_ctrl_z(bool cuts_torn_line) {
  Platform& os = platform();
  if (cuts_torn_line && under_lock_file_) {
    if (ErrorNumber lost = cut_left_write()) return lost;
  }
  int64_t length = 0;
  if (ErrorNumber failed = os.seek(handle_, 0, SeekFrom::end, &length)) return failed;
  end_at_open_ = length;
  if (length == 0) return 0;
  const int64_t from = length < buffer_size ? 0 : length - buffer_size;
  int64_t position = 0;
  uint32_t count = 0;
  if (os.seek(handle_, from, SeekFrom::start, &position) != 0 ||
      os.read(handle_, buffer_, buffer_size, &count) != 0) {
    if (os.seek(handle_, 0, SeekFrom::end, &position) == 0) end_at_open_ = position;
    return 0;
  }
  if (cuts_torn_line && count > 0 && buffer_[count - 1] == '\0') {
    const ErrorNumber cut = cut_torn_line(length);
    if (cut == 0) return cut_trailing_ctrl_z(false);
    if (cut == error_lock_lost) return cut;
    // The look moved the position; without the end, the open fails.
    if (ErrorNumber failed = os.seek(handle_, 0, SeekFrom::end, &position)) return failed;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (buffer_[i] != ctrl_z) continue;
    if (os.seek(handle_, from + i, SeekFrom::start, &position) != 0) {
      if (os.seek(handle_, 0, SeekFrom::end, &position) == 0) end_at_open_ = position;
      return 0;
    }
    int64_t end = 0;
    const ErrorNumber cut = take_out(from + i, length, &end);
    if (cut == error_lock_lost) return cut;
    if (cut == 0) {
      end_at_open_ = end;
    } else if (os.seek(handle_, 0, SeekFrom::end, &position) == 0) {
      end_at_open_ = position;
    }
    return 0;
  }
  if (from + count != length && os.seek(handle_, 0, SeekFrom::end, &position) == 0) {
    end_at_open_ = position;
  }
  return 0;
}

// A whole line is written into room made for it first (write_whole_line),
// so a run killed in the middle of the write leaves its line cut short and
// filled out with zero bytes, where no line of such a file holds one. That
// torn line goes, back to just after the line end before it: a line is at
// most 257 bytes, so that end lies in the file's last 259 bytes when there
// is one. Gives 0 when the file was cut.
CORE_COLD ErrorNumber LineFile::cut_torn_line(int64_t length) {
  Platform& os = platform();
  constexpr int64_t reach = LineText::capacity + 4;
  char tail[reach];
  const int64_t from = length < reach ? 0 : length - reach;
  int64_t position = 0;
  uint32_t count = 0;
  if (os.seek(handle_, from, SeekFrom::start, &position) != 0 ||
      os.read(handle_, tail, static_cast<uint32_t>(length - from), &count) != 0 ||
      count != length - from) {
    return error_general_failure;
  }
  int64_t end = count;  // in front of the zero bytes
  while (end > 0 && tail[end - 1] == '\0') --end;
  // Without a line end, all of it goes when all of it is here; else only
  // the zero bytes can be told from what stood before.
  int64_t cut = from == 0 ? 0 : end;
  for (int64_t i = end; i >= 2; --i) {
    if (tail[i - 2] == carriage_return && tail[i - 1] == line_feed) {
      cut = i;
      break;
    }
  }
  int64_t end_now = 0;
  return take_out(from + cut, length, &end_now);
}

// The record that the holder of a stale lock file noted and a kill cut
// short goes first: the file ends inside it, and what stands behind the
// place it noted is the start of that record and nothing else. Gives
// error_lock_lost only; a cut that fails leaves the file as it was.
CORE_COLD ErrorNumber LineFile::cut_left_write() {
  int64_t at = 0;
  const char* record = nullptr;
  int size = 0;
  if (!LockFile::of_this_run().left_write(&at, &record, &size)) return 0;  // only after a take-over
  int64_t length = 0;
  Platform& os = platform();
  if (os.seek(handle_, 0, SeekFrom::end, &length) != 0 || length <= at || length >= at + size) {
    return 0;
  }
  char left[LockFile::record_capacity];
  const uint32_t wanted = static_cast<uint32_t>(length - at);
  int64_t position = 0;
  uint32_t count = 0;
  if (os.seek(handle_, at, SeekFrom::start, &position) != 0 ||
      os.read(handle_, left, wanted, &count) != 0 || count != wanted) {
    return 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (left[i] != record[i]) return 0;
  }
  int64_t end = 0;
  const ErrorNumber cut = take_out(at, length, &end);
  return cut == error_lock_lost ? cut : 0;
}

// After a failed or short write at end_at_open_ that left up to `count`
// bytes, they go again. Under a lock file only while the lock is still this
// run's and the file ends just behind those bytes: then nothing there is
// another run's.
CORE_COLD ErrorNumber LineFile::cut_back_own_line(int64_t count) {
  Platform& os = platform();
  int64_t position = 0;
  if (under_lock_file_) {
    int64_t length = 0;
    if (ErrorNumber failed = os.seek(handle_, 0, SeekFrom::end, &length)) return failed;
    if (length != end_at_open_ + count) return error_lock_lost;
  }
  int64_t end = 0;
  if (ErrorNumber failed = take_out(end_at_open_, end_at_open_ + count, &end, false)) return failed;
  return os.seek(handle_, end, SeekFrom::start, &position);
}

void LineFile::hold_breaks() {
  if (holds_breaks_) return;
  platform().hold_breaks();
  holds_breaks_ = true;
}

void LineFile::release_breaks() {
  if (!holds_breaks_) return;
  holds_breaks_ = false;
  platform().release_breaks();
}

bool LineFile::fill_buffer() {
  buffer_pos_ = 0;
  buffer_end_ = 0;
  uint32_t count = 0;
  if (ErrorNumber failed = platform().read(handle_, buffer_, buffer_size, &count)) {
    io_error = failed;
    return false;
  }
  buffer_end_ = static_cast<uint16_t>(count);
  return count > 0;
}

// The next unconsumed byte, refilling the buffer when it is used up; false
// at the end of the file or after a failed read.
bool LineFile::next_byte(char* c) {
  if (buffer_pos_ == buffer_end_ && !fill_buffer()) return false;
  *c = buffer_[buffer_pos_];
  return true;
}

void LineFile::read_line(char* chars, uint8_t& length, int capacity) {
  length = 0;
  if (io_error != 0) return;
  if (mode_ != FileMode::input) {
    io_error = error_not_open_for_reading;
    return;
  }
  // The end of the line before is passed over only now that a line behind
  // it is wanted: a run that reads one line never reads on through the rest
  // of an endless or huge one.
  if (line_end_pending_) {
    line_end_pending_ = false;
    skip_line_end();
    if (io_error != 0) return;
  }
  char c = 0;
  while (length < capacity && next_byte(&c) && c != carriage_return && c != ctrl_z) {
    chars[length++] = c;
    ++buffer_pos_;
  }
  line_end_pending_ = io_error == 0;
}

// Passes over the rest of the line and its CR, and one LF right behind it.
// A Ctrl-Z is never consumed.
void LineFile::skip_line_end() {
  char c = 0;
  for (;;) {
    if (!next_byte(&c) || c == ctrl_z) return;
    ++buffer_pos_;
    if (c == carriage_return) break;
  }
  if (next_byte(&c) && c == line_feed) ++buffer_pos_;
}

void LineFile::put_bytes(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    buffer_[buffer_pos_++] = bytes[i];
    // A failed write-out does not stop the copying; io_error keeps the last.
    if (buffer_pos_ == buffer_size) write_out();
  }
}

void LineFile::write_text(Text text) {
  if (io_error != 0) return;
  if (mode_ != FileMode::output) {
    io_error = error_not_open_for_writing;
    return;
  }
  put_bytes(text.data(), text.size());
}

void LineFile::write_char(char c) { write_text(Text(&c, 1)); }

void LineFile::end_line() {
  if (io_error != 0) return;
  if (mode_ != FileMode::output) {
    io_error = error_not_open_for_writing;
    return;
  }
  constexpr char line_end[] = {carriage_return, line_feed};
  put_bytes(line_end, sizeof line_end);
  if (is_device_) write_out();  // each finished line reaches a device at once
}

void LineFile::write_whole_line(Text line) {
  if (io_error != 0) return;
  if (mode_ != FileMode::output) {
    io_error = error_not_open_for_writing;
    return;
  }
  write_out();
  if (io_error != 0) return;
  // The longest line (255 characters) and its end, in one piece.
  char whole[LineText::capacity + 2];
  size_t count = 0;
  for (; count < line.size() && count < LineText::capacity; ++count) whole[count] = line[count];
  whole[count++] = carriage_return;
  whole[count++] = line_feed;
  hold_breaks();
  if (under_lock_file_) {
    append_whole_line(whole, count);
    return;
  }
  Platform& os = platform();
  // Room for the whole line first: a write that a kill stops part way then
  // leaves zero bytes behind it, which tell the next run what to cut off.
  if (!is_device_) (void)os.set_length(handle_, end_at_open_ + static_cast<int64_t>(count));
  uint32_t done = 0;
  const ErrorNumber failed = os.write(handle_, whole, static_cast<uint32_t>(count), &done);
  if (failed == 0 && (is_device_ || done == count)) return;
  io_error = failed != 0 ? failed : error_medium_full;
  write_failed_ = true;
  if (is_device_) return;
  // What a failed write left of the line goes again; a file that cannot be
  // cut keeps it, and the stop reports the failure all the same.
  (void)cut_back_own_line(static_cast<int64_t>(count));
}

// Under a lock file the line goes in one appending write right after the
// check that the lock is still this run's; no room is made for it, as
// making room is a change at the end this run found, which a run that
// stalled past the bound may no longer own.
CORE_COLD void LineFile::append_whole_line(const char* whole, size_t count) {
  // Noted first: should a kill cut the write short, the run that takes the
  // lock file over cuts off what it left.
  LockFile& lock_file = LockFile::of_this_run();
  lock_file.note_write(end_at_open_, whole, static_cast<int>(count));
  ErrorNumber failed = lock_file.check();
  uint32_t done = 0;
  if (failed == 0) failed = platform().write(handle_, whole, static_cast<uint32_t>(count), &done);
  if (failed == 0 && done == count) return;
  io_error = failed != 0 ? failed : error_medium_full;
  write_failed_ = true;
  if (done > 0) (void)cut_back_own_line(done);
}

void LineFile::write_out() {
  if (buffer_pos_ == 0) return;
  uint32_t done = 0;
  ErrorNumber failed = platform().write(handle_, buffer_, buffer_pos_, &done);
  if (failed != 0) {
    io_error = failed;
    write_failed_ = true;
  } else if (!is_device_ && done < buffer_pos_) {
    io_error = error_medium_full;
    write_failed_ = true;
  }
  buffer_pos_ = 0;
}

bool LineFile::release() {
  Platform& os = platform();
  if (os.is_standard_handle(handle_)) return true;
  if (ErrorNumber failed = os.close(handle_)) {
    io_error = failed;
    return false;
  }
  return true;
}

void LineFile::close() {
  if (mode_ == FileMode::output) {
    write_out();
  } else if (mode_ != FileMode::input) {
    io_error = error_not_open;
    return;
  }
  const bool closed = release();  // also after a failed write-out
  if (is_replacing_) {
    // The new file takes the name only when all of it arrived and it
    // closed; otherwise the name keeps its old file.
    Platform& os = platform();
    if (write_failed_ || !closed) {
      os.discard_beside();
    } else if (ErrorNumber failed = os.put_beside_in_place(name_)) {
      io_error = failed;
    }
    is_replacing_ = false;
  }
  mode_ = FileMode::closed;
  // The lock file goes after the close, when what was written has reached
  // the file server; then the break keys work again.
  drop_lock_file();
}

}  // namespace core
