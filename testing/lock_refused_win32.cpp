// corelist as it runs where the file system refuses LockFileEx, as some
// network redirectors do: the Windows platform with every whole-file lock
// refused and all else its own, so that the real Windows code of the lock
// file keeps the records apart. Built on request by the windows preset
// (target corelist_lock_refused); testing/lock_refused_win32.sh runs it
// under Wine.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "common/platform.h"
#include "common/program.h"
#include "corelist/corelist.h"

namespace core {
namespace {

class LockRefused final : public Platform {
 public:
  // The handle is left alone and no lock is ever taken, so a second try gets the same answer as
  // the first.
  ErrorNumber lock_exclusive(Handle) override { return ERROR_NOT_SUPPORTED; }

  ErrorNumber open_read(const char* name, Handle* handle) override {
    return real.open_read(name, handle);
  }
  ErrorNumber open_read_write(const char* name, Handle* handle) override {
    return real.open_read_write(name, handle);
  }
  ErrorNumber open_appending(const char* name, Handle* handle) override {
    return real.open_appending(name, handle);
  }
  ErrorNumber create(const char* name, Handle* handle) override {
    return real.create(name, handle);
  }
  ErrorNumber create_new(const char* name, Handle* handle) override {
    return real.create_new(name, handle);
  }
  ErrorNumber create_beside(const char* name, Handle* handle) override {
    return real.create_beside(name, handle);
  }
  ErrorNumber put_beside_in_place(const char* name) override {
    return real.put_beside_in_place(name);
  }
  void discard_beside() override { real.discard_beside(); }
  SharedFileFacts shared_file_facts(Handle handle, const char* name) override {
    return real.shared_file_facts(handle, name);
  }
  bool names_device(const char* name) override { return real.names_device(name); }
  uint32_t owner_of(const char* name, uint32_t fallback) override {
    return real.owner_of(name, fallback);
  }
  uint32_t user_id() override { return real.user_id(); }
  ErrorNumber flush(Handle handle) override { return real.flush(handle); }
  ErrorNumber write_at(Handle handle, int64_t at, const void* buffer, uint32_t size,
                       uint32_t* done) override {
    return real.write_at(handle, at, buffer, size, done);
  }
  ErrorNumber identify(Handle handle, FileIdentity* identity) override {
    return real.identify(handle, identity);
  }
  ErrorNumber identify_name(const char* name, FileIdentity* identity) override {
    return real.identify_name(name, identity);
  }
  ErrorNumber look_at(const char* name, FileIdentity* identity, char* bytes, int capacity,
                      int* length) override {
    return real.look_at(name, identity, bytes, capacity, length);
  }
  ErrorNumber remove_if_same(const char* name, const FileIdentity& identity) override {
    return real.remove_if_same(name, identity);
  }
  ErrorNumber move_over(const char* from, const char* to) override {
    return real.move_over(from, to);
  }
  bool process_is_gone(unsigned long process, int64_t since_ns) override {
    return real.process_is_gone(process, since_ns);
  }
  uint64_t process_namespace() override { return real.process_namespace(); }
  unsigned long process_id() override { return real.process_id(); }
  int host_name(char* buffer, int capacity) override { return real.host_name(buffer, capacity); }
  void pause(int milliseconds) override { real.pause(milliseconds); }
  ErrorNumber read(Handle handle, void* buffer, uint32_t size,
                   uint32_t* done) override {
    return real.read(handle, buffer, size, done);
  }
  ErrorNumber write(Handle handle, const void* buffer, uint32_t size,
                    uint32_t* done) override {
    return real.write(handle, buffer, size, done);
  }
  ErrorNumber seek(Handle handle, int64_t offset, SeekFrom from,
                   int64_t* position) override {
    return real.seek(handle, offset, from, position);
  }
  ErrorNumber set_length(Handle handle, int64_t length) override {
    return real.set_length(handle, length);
  }
  bool is_character_device(Handle handle) override { return real.is_character_device(handle); }
  ErrorNumber close(Handle handle) override { return real.close(handle); }
  Handle standard_input() override { return real.standard_input(); }
  Handle standard_output() override { return real.standard_output(); }
  bool is_standard_handle(Handle handle) override { return real.is_standard_handle(handle); }
  Span<const char* const> command_tail() override { return real.command_tail(); }
  int program_path(char* buffer, int capacity) override {
    return real.program_path(buffer, capacity);
  }
  void install_handlers() override { real.install_handlers(); }
  void remove_handlers() override { real.remove_handlers(); }
  void hold_breaks() override { real.hold_breaks(); }
  void release_breaks() override { real.release_breaks(); }
  bool take_break_flag() override { return real.take_break_flag(); }
  void show_break_mark() override { real.show_break_mark(); }
  void write_standard_output(const char* bytes, int length) override {
    real.write_standard_output(bytes, length);
  }
  [[noreturn]] void exit_process(uint8_t code) override {
    real.exit_process(code);
    __builtin_unreachable();  // a virtual call does not carry [[noreturn]]
  }

 private:
  // Bound once, when `refusing` is constructed, and a reference cannot be pointed elsewhere later.
  // The native platform must therefore outlive this object.
  Platform& real = native_platform();
};

// Static storage keeps the pointer handed to use_platform valid for as long as main runs.
LockRefused refusing;

}  // namespace
}  // namespace core

int main(int argc, char** argv) {
  // Comes first, so that neither start_program nor run_corelist begins with another platform in
  // use.
  core::use_platform(&core::refusing);
  core::start_program(argc, argv);
  // If this returns, main ends with status 0, as C++ lets main fall off its end.
  core::run_corelist();
}
