// An in-memory platform for tests: files are strings, and any call can be
// made to fail on its n-th use, so every failure rule is tested exactly.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/platform.h"

namespace core {

// Thrown by exit_process, so a test sees how a run ended.
struct ProcessExit {
  int code;
};

// open: every open but create_new, which counts on its own; name:
// identify_name, the holder's check of its lock.
enum class Call {
  open, read, write, seek, cut, lock, create_new, close, rename, name, look, remove, count
};

struct MemoryFile {
  std::string bytes;
  bool is_device = false;
  bool refuses_open = false;  // exists but cannot be opened (access denied)
  bool is_directory = false;
  std::string link_to;  // not empty: a symbolic link to the file of that name
  bool on_shared_file_system = false;  // its lock alone may not keep every run out
  std::uint32_t owner = 0;             // the user it belongs to
  std::uint64_t number = 0;            // its identity; 0: given at the first look
};

class MemoryPlatform final : public Platform {
 public:
  MemoryPlatform();

  // The `nth` (from 1) call of `call` fails with `error`. For writes, `kept`
  // bytes are written first; with error 0 that is a short write.
  void fail(Call call, int nth, ErrorNumber error, std::uint32_t kept = 0);
  void set_arguments(std::vector<std::string> words);

  std::map<std::string, MemoryFile> files;
  std::string standard_input_bytes;
  std::string standard_output_bytes;
  std::vector<std::uint32_t> write_sizes;  // bytes asked of each write, in order
  bool break_pressed = false;
  bool break_mark_shown = false;
  int open_handles() const { return static_cast<int>(open_.size()); }
  int lock_count = 0;
  bool breaks_held = false;
  // A break that arrives while breaks are held: taken at release_breaks.
  bool break_waiting = false;
  // The name of the file beside a name while one is open, as files holds it.
  std::string beside_name() const { return beside_; }
  // The file system's clock; every pause moves it on. A file's time of
  // writing is kept by its name, and set by each write and create_new; one
  // without is from the clock's start.
  std::int64_t clock_ms = 1000000;
  std::map<std::string, std::int64_t> written_at_ms;
  std::vector<int> pauses_ms;  // each pause asked for, in order
  // Called after each pause, as another run would act meanwhile.
  std::function<void()> on_pause;
  // Called before the `nth` (from 1) use of a call, as another run would
  // act while this one stalls right there.
  std::function<void(Call, int nth)> before_call;
  // This run is process 1 of the host "memory"; of the other processes
  // there, these run.
  std::set<unsigned long> live_processes;
  // The namespace of this run's process ids; 0: none told.
  std::uint64_t namespace_id = 0;
  // As a network file system's client: a handle reads and finds the end of
  // the file as it was at the open, apart from its own writes.
  bool views_as_of_open = false;
  // The user this run runs as.
  std::uint32_t this_user = 0;
  int flushes = 0;  // flush calls

  ErrorNumber open_read(const char* name, Handle* handle) override;
  ErrorNumber open_read_write(const char* name, Handle* handle) override;
  ErrorNumber open_appending(const char* name, Handle* handle) override;
  ErrorNumber create(const char* name, Handle* handle) override;
  ErrorNumber create_new(const char* name, Handle* handle) override;
  ErrorNumber create_beside(const char* name, Handle* handle) override;
  ErrorNumber put_beside_in_place(const char* name) override;
  void discard_beside() override;
  ErrorNumber lock_exclusive(Handle handle) override;
  SharedFileFacts shared_file_facts(Handle handle, const char* name) override;
  bool names_device(const char* name) override;
  std::uint32_t owner_of(const char* name, std::uint32_t fallback) override;
  std::uint32_t user_id() override { return this_user; }
  ErrorNumber flush(Handle handle) override;
  ErrorNumber identify(Handle handle, FileIdentity* identity) override;
  ErrorNumber identify_name(const char* name, FileIdentity* identity) override;
  ErrorNumber look_at(const char* name, FileIdentity* identity, char* bytes, int capacity,
                      int* length) override;
  ErrorNumber remove_if_same(const char* name, const FileIdentity& identity) override;
  ErrorNumber move_over(const char* from, const char* to) override;
  bool process_is_gone(unsigned long process, std::int64_t since_ns) override;
  std::uint64_t process_namespace() override { return namespace_id; }
  unsigned long process_id() override { return 1; }
  int host_name(char* buffer, int capacity) override;
  void pause(int milliseconds) override;
  ErrorNumber read(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* done) override;
  ErrorNumber write(Handle handle, const void* buffer, std::uint32_t size,
                    std::uint32_t* done) override;
  ErrorNumber write_at(Handle handle, std::int64_t at, const void* buffer, std::uint32_t size,
                       std::uint32_t* done) override;
  ErrorNumber seek(Handle handle, std::int64_t offset, SeekFrom from,
                   std::int64_t* position) override;
  ErrorNumber set_length(Handle handle, std::int64_t length) override;
  bool is_character_device(Handle handle) override;
  ErrorNumber close(Handle handle) override;
  Handle standard_input() override { return 0; }
  Handle standard_output() override { return 1; }
  bool is_standard_handle(Handle handle) override { return handle >= 0 && handle <= 2; }
  Span<const char* const> command_tail() override;
  int program_path(char* buffer, int capacity) override;
  void install_handlers() override {}
  void remove_handlers() override {}
  void hold_breaks() override { breaks_held = true; }
  void release_breaks() override;
  bool take_break_flag() override;
  void show_break_mark() override { break_mark_shown = true; }
  void write_standard_output(const char* bytes, int length) override;
  [[noreturn]] void exit_process(std::uint8_t code) override;

 private:
  struct Open {
    std::string name;
    std::int64_t position = 0;
    std::uint64_t number = 0;    // of the file it opened
    std::int64_t written_ms = 0;  // that file's time of writing, as this handle last set or saw it
    std::string orphan;          // the file's bytes once its name holds another or none
    bool appends = false;        // open_appending
    bool has_view = false;       // views_as_of_open: reads see `view`
    std::string view;
  };
  struct Fault {
    int nth = 0;
    ErrorNumber error = 0;
    std::uint32_t kept = 0;
  };

  // The fault planned for this use of `call`, if any.
  const Fault* next_fault(Call call);
  ErrorNumber open_existing(const char* name, Handle* handle);
  Handle add_open(const std::string& name);
  std::string* contents(Handle handle);
  // What reads through the handle see.
  std::string* seen(Handle handle);
  // A link's target, or the name itself.
  std::string followed(const std::string& name) const;
  std::uint64_t number_of(const std::string& name);
  std::int64_t written_ms(const std::string& name) const;
  FileIdentity identity_of(const std::string& name);

  std::map<Handle, Open> open_;
  Handle next_handle_ = 5;
  int calls_[static_cast<int>(Call::count)] = {};
  std::vector<std::pair<Call, Fault>> faults_;
  std::vector<std::string> words_;
  std::vector<const char*> tail_;
  std::string beside_;
  std::uint64_t next_number_ = 1;
  std::int64_t pause_start_ms_ = clock_ms;
};

}  // namespace core
