#include "testing/memory_platform.h"

#include <algorithm>
#include <cstring>

#include "common/line_file.h"

namespace core {

MemoryPlatform::MemoryPlatform() = default;

// The count `nth` starts at 1 and runs over all calls of that kind, including those made before
// the fault was planned: after two reads, a fault with nth 3 strikes the next one. Only write uses
// `kept`.
void MemoryPlatform::fail(Call call, int nth, ErrorNumber error, std::uint32_t kept) {
  faults_.push_back({call, Fault{nth, error, kept}});
}

// The pointers in tail_ point into the strings of words_, so the words are stored first and the
// pointers taken afterwards. A span from command_tail holds until the next call of this method.
void MemoryPlatform::set_arguments(std::vector<std::string> words) {
  words_ = std::move(words);
  tail_.clear();
  for (const std::string& word : words_) tail_.push_back(word.c_str());
}

// The hook runs after the call is counted but before the faults are searched, so it can change
// files ahead of the operation or even plan a fault for this very call. The result points into
// faults_, so callers use it at once.
const MemoryPlatform::Fault* MemoryPlatform::next_fault(Call call) {
  const int nth = ++calls_[static_cast<int>(call)];
  if (before_call) before_call(call, nth);
  for (const auto& [planned, fault] : faults_) {
    if (planned == call && fault.nth == nth) return &fault;
  }
  return nullptr;
}

// Follows one link only: a target that is itself a link is returned as it stands, and so is a name
// that has no file.
std::string MemoryPlatform::followed(const std::string& name) const {
  auto it = files.find(name);
  return it == files.end() || it->second.link_to.empty() ? name : it->second.link_to;
}

// Numbers are given on first request, with 0 meaning none yet. Looking up the name creates a
// missing file, so callers that must not do so check for it first.
std::uint64_t MemoryPlatform::number_of(const std::string& name) {
  MemoryFile& file = files[name];
  if (file.number == 0) file.number = next_number_++;
  return file.number;
}

// A file with no recorded write counts as written at pause_start_ms_.
std::int64_t MemoryPlatform::written_ms(const std::string& name) const {
  auto it = written_at_ms.find(name);
  return it == written_at_ms.end() ? pause_start_ms_ : it->second;
}

FileIdentity MemoryPlatform::identity_of(const std::string& name) {
  FileIdentity identity;
  identity.device = 1;
  identity.file = number_of(name);
  identity.written_ns = written_ms(name) * 1000000;
  const MemoryFile& file = files[name];
  identity.owner = file.owner;
  identity.is_regular = file.link_to.empty() && !file.is_directory && !file.is_device;
  return identity;
}

Handle MemoryPlatform::add_open(const std::string& name) {
  Handle handle = next_handle_++;
  Open& open = open_[handle];
  open.name = name;
  open.number = number_of(name);
  open.written_ms = written_ms(name);
  // With a view, the handle reads the bytes as they were at opening and misses what other handles
  // write later.
  if (views_as_of_open) {
    open.has_view = true;
    open.view = files[name].bytes;
  }
  return handle;
}

// A handle keeps its file: once the name holds another file or none, it
// reads and writes what it had.
std::string* MemoryPlatform::contents(Handle handle) {
  if (handle == 0) return &standard_input_bytes;
  if (handle == 1) return &standard_output_bytes;
  auto it = open_.find(handle);
  if (it == open_.end()) return nullptr;
  Open& open = it->second;
  auto file = files.find(open.name);
  // The number tells a replaced file from the one opened: a handle opened on file 5 no longer
  // matches once its name holds file 6, and what it writes then goes to its own orphan string, not
  // into file 6.
  if (file == files.end() || file->second.number != open.number) return &open.orphan;
  return &file->second.bytes;
}

// Without a view this returns the same pointer as contents, which write relies on to avoid storing
// its bytes twice.
std::string* MemoryPlatform::seen(Handle handle) {
  auto it = open_.find(handle);
  if (it != open_.end() && it->second.has_view) return &it->second.view;
  return contents(handle);
}

ErrorNumber MemoryPlatform::open_existing(const char* given, Handle* handle) {
  if (const Fault* fault = next_fault(Call::open)) return fault->error;
  const std::string followed_name = followed(given);
  const char* name = followed_name.c_str();
  auto it = files.find(name);
  if (it == files.end()) {
    std::string path = name;
    std::size_t slash = path.rfind('/');
    // A missing "/a/b" gives error_no_such_path unless "/a" is present as a directory. A name with
    // no slash, or with its only slash in front, gives error_no_such_file.
    if (slash != std::string::npos && slash > 0) {
      auto directory = files.find(path.substr(0, slash));
      if (directory == files.end() || !directory->second.is_directory) return error_no_such_path;
    }
    return error_no_such_file;
  }
  if (it->second.refuses_open || it->second.is_directory) return error_access_denied;
  *handle = add_open(name);
  return 0;
}

ErrorNumber MemoryPlatform::open_read(const char* name, Handle* handle) {
  return open_existing(name, handle);
}

ErrorNumber MemoryPlatform::open_read_write(const char* name, Handle* handle) {
  return open_existing(name, handle);
}

ErrorNumber MemoryPlatform::open_appending(const char* name, Handle* handle) {
  if (ErrorNumber refused = open_existing(name, handle)) return refused;
  open_[*handle].appends = true;
  return 0;
}

// Through a link, as a create that may cut a file does.
ErrorNumber MemoryPlatform::create(const char* given, Handle* handle) {
  if (const Fault* fault = next_fault(Call::open)) return fault->error;
  const std::string name = followed(given);
  auto it = files.find(name);
  if (it != files.end() && (it->second.refuses_open || it->second.is_directory)) {
    return error_access_denied;
  }
  // Clearing the bytes instead of replacing the entry keeps the file's number, so handles already
  // open on it stay attached and see it cut. A device keeps its bytes.
  if (!files[name].is_device) files[name].bytes.clear();
  written_at_ms[name] = clock_ms;
  *handle = add_open(name);
  return 0;
}

ErrorNumber MemoryPlatform::create_new(const char* name, Handle* handle) {
  if (const Fault* fault = next_fault(Call::create_new)) return fault->error;
  // The name is not followed, so a link counts as an existing file even when its target is
  // missing.
  if (files.count(name) != 0) return error_file_exists;
  files[name] = MemoryFile{};
  written_at_ms[name] = clock_ms;
  *handle = add_open(name);
  return 0;
}

// Remembers a single temporary name, such as "list.tmp-1" for "list", for put_beside_in_place or
// discard_beside to finish. The file is opened through create, so a planned Call::open fault
// strikes here too.
ErrorNumber MemoryPlatform::create_beside(const char* name, Handle* handle) {
  auto it = files.find(name);
  if (it != files.end() && (it->second.refuses_open || it->second.is_directory)) {
    return error_access_denied;
  }
  beside_ = std::string(name) + ".tmp-1";
  files.erase(beside_);
  if (ErrorNumber refused = create(beside_.c_str(), handle)) {
    beside_.clear();
    return refused;
  }
  return 0;
}

ErrorNumber MemoryPlatform::put_beside_in_place(const char* name) {
  // A failed rename leaves the target as it was and removes the temporary file.
  if (const Fault* fault = next_fault(Call::rename)) {
    discard_beside();
    return fault->error;
  }
  MemoryFile file = files[beside_];
  files.erase(beside_);
  // The new file brings its own number, so handles open on the old one stop matching. A link in
  // the name's place is itself replaced, not its target.
  files[name] = file;  // a device in the name's place is replaced too
  beside_.clear();
  return 0;
}

void MemoryPlatform::discard_beside() {
  if (beside_.empty()) return;
  files.erase(beside_);
  beside_.clear();
}

void MemoryPlatform::release_breaks() {
  if (!breaks_held) return;
  // Cleared before exit_process, which throws: nothing after that call would run.
  breaks_held = false;
  if (break_waiting) {
    break_waiting = false;
    exit_process(255);
  }
}

// Locks are counted, not enforced: a second handle on the same file is granted one as well.
ErrorNumber MemoryPlatform::lock_exclusive(Handle) {
  if (const Fault* fault = next_fault(Call::lock)) return fault->error;
  ++lock_count;
  return 0;
}

SharedFileFacts MemoryPlatform::shared_file_facts(Handle handle, const char* name) {
  SharedFileFacts facts;
  facts.is_device = is_character_device(handle);
  auto it = open_.find(handle);
  if (it == open_.end()) {
    facts.is_named = true;
    return facts;
  }
  const std::string target = followed(name);
  facts.is_local = !files[it->second.name].on_shared_file_system;
  facts.is_named = it->second.name == target && files.count(target) != 0 &&
                   number_of(target) == it->second.number;
  return facts;
}

bool MemoryPlatform::names_device(const char* name) {
  auto it = files.find(followed(name));
  return it != files.end() && it->second.is_device;
}

std::uint32_t MemoryPlatform::owner_of(const char* name, std::uint32_t fallback) {
  auto it = files.find(followed(name));
  return it != files.end() ? it->second.owner : fallback;
}

ErrorNumber MemoryPlatform::flush(Handle) {
  ++flushes;
  return 0;
}

// Answers from what the handle stored, so it still describes the file that was opened after the
// name has passed to another. Comparing its number with that from identify_name reveals the
// change.
ErrorNumber MemoryPlatform::identify(Handle handle, FileIdentity* identity) {
  auto it = open_.find(handle);
  if (it == open_.end()) return error_invalid_handle;
  identity->device = 1;
  identity->file = it->second.number;
  identity->written_ns = it->second.written_ms * 1000000;
  identity->is_regular = true;
  return 0;
}

ErrorNumber MemoryPlatform::identify_name(const char* name, FileIdentity* identity) {
  if (const Fault* fault = next_fault(Call::name)) return fault->error;
  if (files.count(name) == 0) return error_no_such_file;
  *identity = identity_of(name);
  return 0;
}

ErrorNumber MemoryPlatform::look_at(const char* name, FileIdentity* identity, char* bytes,
                                    int capacity, int* length) {
  *length = 0;
  if (const Fault* fault = next_fault(Call::look)) return fault->error;
  auto it = files.find(name);
  if (it == files.end()) return error_no_such_file;
  *identity = identity_of(name);
  if (!identity->is_regular) return error_access_denied;
  // A file that cannot be opened still gives its identity and succeeds, with a length of 0.
  if (it->second.refuses_open) return 0;
  // At most `capacity` bytes are copied, with no terminating zero: 100 bytes seen with room for 64
  // give 64.
  const std::string& content = it->second.bytes;
  *length = static_cast<int>(std::min<std::size_t>(content.size(), static_cast<std::size_t>(capacity)));
  std::memcpy(bytes, content.data(), static_cast<std::size_t>(*length));
  return 0;
}

ErrorNumber MemoryPlatform::remove_if_same(const char* name, const FileIdentity& identity) {
  if (const Fault* fault = next_fault(Call::remove)) return fault->error;
  if (files.count(name) == 0) return error_no_such_file;
  // Only the file number is compared, not the time of writing, so a file written to since is still
  // removed, while another file under the same name stays.
  if (number_of(name) != identity.file) return error_file_exists;
  files.erase(name);
  written_at_ms.erase(name);
  return 0;
}

ErrorNumber MemoryPlatform::move_over(const char* from, const char* to) {
  if (const Fault* fault = next_fault(Call::rename)) return fault->error;
  if (files.count(from) == 0) return error_no_such_file;
  // Its handles go with it, as the file's own do on a real system.
  const std::uint64_t moved = number_of(from);
  for (auto& [handle, open] : open_) {
    // Both must match, so a handle left over from an earlier file of that name is not moved along.
    if (open.name == from && open.number == moved) open.name = to;
  }
  files[to] = files[from];
  // Has to come before the erasures, since written_ms looks up the old name.
  written_at_ms[to] = written_ms(from);
  files.erase(from);
  written_at_ms.erase(from);
  return 0;
}

// This run's process started with the clock.
bool MemoryPlatform::process_is_gone(unsigned long process, std::int64_t since_ns) {
  if (process == 1) return since_ns != 0 && pause_start_ms_ * 1000000 > since_ns;
  return live_processes.count(process) == 0;
}

// Cuts the name to the capacity and adds no terminating zero, so callers must use the returned
// length.
int MemoryPlatform::host_name(char* buffer, int capacity) {
  constexpr std::string_view host = "memory";
  const int length = std::min(capacity, static_cast<int>(host.size()));
  std::memcpy(buffer, host.data(), static_cast<std::size_t>(length));
  return length;
}

// Takes no real time. The hook runs after the clock has moved, so it can act as another process
// would during the wait.
void MemoryPlatform::pause(int milliseconds) {
  // A run that waits out an hour of pauses would wait for ever: it ends, as
  // an exit no run of the programs has.
  if (clock_ms - pause_start_ms_ > 3600000) throw ProcessExit{-1};
  pauses_ms.push_back(milliseconds);
  clock_ms += milliseconds;
  if (on_pause) on_pause();
}

ErrorNumber MemoryPlatform::read(Handle handle, void* buffer, std::uint32_t size,
                                 std::uint32_t* done) {
  if (const Fault* fault = next_fault(Call::read)) return fault->error;
  std::string* bytes = seen(handle);
  if (bytes == nullptr) return error_invalid_handle;
  std::int64_t position = handle == 0 ? 0 : open_[handle].position;
  // A position past the end is brought back to it, so such a read succeeds with 0 bytes.
  std::size_t from = std::min(static_cast<std::size_t>(position), bytes->size());
  std::size_t count = std::min<std::size_t>(size, bytes->size() - from);
  std::memcpy(buffer, bytes->data() + from, count);
  if (handle == 0) {
    // Standard input has no position; what is read is removed instead. With 5 bytes waiting, reads
    // of 3 give 3, then 2, then 0.
    bytes->erase(0, count);
  } else {
    open_[handle].position = static_cast<std::int64_t>(from + count);
  }
  *done = static_cast<std::uint32_t>(count);
  return 0;
}

// As write at the position `at`; counted among the writes.
ErrorNumber MemoryPlatform::write_at(Handle handle, std::int64_t at, const void* buffer,
                                     std::uint32_t size, std::uint32_t* done) {
  auto it = open_.find(handle);
  if (it == open_.end()) return error_invalid_handle;
  const std::int64_t position = it->second.position;
  const bool appends = it->second.appends;
  it->second.position = at;
  it->second.appends = false;
  const ErrorNumber failed = write(handle, buffer, size, done);
  it->second.position = position;
  it->second.appends = appends;
  return failed;
}

ErrorNumber MemoryPlatform::write(Handle handle, const void* buffer, std::uint32_t size,
                                  std::uint32_t* done) {
  write_sizes.push_back(size);
  std::uint32_t count = size;
  ErrorNumber error = 0;
  if (const Fault* fault = next_fault(Call::write)) {
    // A failing write can still store part of its bytes: size 10 with kept 4 stores 4, reports 4
    // in `done` and returns the error. write_sizes has the full 10.
    count = std::min(fault->kept, size);
    error = fault->error;
  }
  std::string* bytes = contents(handle);
  if (bytes == nullptr) return error_invalid_handle;
  const bool at_end = handle == 1 || (handle > 2 && open_[handle].appends);
  std::size_t at = at_end ? bytes->size() : static_cast<std::size_t>(open_[handle].position);
  const auto put = [&](std::string& into) {
    // Writing beyond the end fills the gap with zero bytes: 2 bytes at position 10 of a 4-byte
    // file make it 12 long.
    if (into.size() < at + count) into.resize(at + count);
    into.replace(at, count, static_cast<const char*>(buffer), count);
  };
  put(*bytes);
  if (std::string* view = seen(handle); view != bytes) put(*view);  // its own writes it sees
  if (handle > 2) {
    Open& open = open_[handle];
    open.position = static_cast<std::int64_t>(at + count);
    open.written_ms = clock_ms;
    // A write to the orphan must not change the time of the file that now has the name.
    if (bytes != &open.orphan) written_at_ms[open.name] = clock_ms;
  }
  *done = count;
  return error;
}

ErrorNumber MemoryPlatform::seek(Handle handle, std::int64_t offset, SeekFrom from,
                                 std::int64_t* position) {
  if (const Fault* fault = next_fault(Call::seek)) return fault->error;
  std::string* bytes = seen(handle);
  if (bytes == nullptr || handle <= 2) return error_invalid_handle;
  // The end is that of the handle's view if it has one. From the end of 10 bytes, an offset of -3
  // gives position 7.
  std::int64_t base = from == SeekFrom::end ? static_cast<std::int64_t>(bytes->size()) : 0;
  open_[handle].position = *position = base + offset;
  return 0;
}

ErrorNumber MemoryPlatform::set_length(Handle handle, std::int64_t length) {
  if (const Fault* fault = next_fault(Call::cut)) return fault->error;
  std::string* bytes = contents(handle);
  if (bytes == nullptr || handle <= 2) return error_invalid_handle;
  // A longer length adds zero bytes. The handle's position stays where it was, and a view is
  // resized along with the file.
  bytes->resize(static_cast<std::size_t>(length), '\0');
  seen(handle)->resize(static_cast<std::size_t>(length), '\0');
  return 0;
}

bool MemoryPlatform::is_character_device(Handle handle) {
  if (handle <= 2) return true;
  auto it = open_.find(handle);
  // The orphan test goes first: it proves that the name still holds this file, so the lookup in
  // `files` cannot create an entry.
  return it != open_.end() && contents(handle) != &it->second.orphan &&
         files[it->second.name].is_device;
}

ErrorNumber MemoryPlatform::close(Handle handle) {
  // The handle is gone before a planned fault is looked for, so a close that reports failure has
  // still closed it, and closing an unknown handle is not counted.
  if (open_.erase(handle) == 0) return error_invalid_handle;
  if (const Fault* fault = next_fault(Call::close)) return fault->error;
  return 0;
}

Span<const char* const> MemoryPlatform::command_tail() { return tail_; }

int MemoryPlatform::program_path(char* buffer, int capacity) {
  constexpr std::string_view path = "/memory/program";
  int length = std::min(capacity, static_cast<int>(path.size()));
  std::memcpy(buffer, path.data(), static_cast<std::size_t>(length));
  return length;
}

// Reading the flag clears it, so one press is reported once.
bool MemoryPlatform::take_break_flag() {
  bool pressed = break_pressed;
  break_pressed = false;
  return pressed;
}

// Goes straight to the captured output, past the faults and the write_sizes record that write
// applies to handle 1.
void MemoryPlatform::write_standard_output(const char* bytes, int length) {
  standard_output_bytes.append(bytes, static_cast<std::size_t>(length));
}

// Throwing unwinds the stack to whoever catches ProcessExit, so destructors run on the way, and
// control never returns to the caller.
void MemoryPlatform::exit_process(std::uint8_t code) { throw ProcessExit{code}; }

}  // namespace core
