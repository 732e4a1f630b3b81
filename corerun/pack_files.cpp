#include "corerun/pack_files.h"

#include "common/platform.h"
#include "corerun/run_files.h"
#include "corerun/shard_packs.h"
#include "corerun/tar_reader.h"
#include "corerun/tar_writer.h"

namespace core {
namespace {

char piece[65536];

// The input files of a group's cells out of the inputs' members.
class Unpacker final : public TarVisitor {
 public:
  void start(const char* directory, const LineText* const* cells, int count) {
    directory_ = directory;
    cells_ = cells;
    count_ = count;
    for (auto& cell : found_) cell[0] = cell[1] = false;
    whole_ = 0;
    failure_ = 0;
    writing_ = false;
  }
  void member_start(const TarMember& member) override {
    writing_ = false;
    if (!member.is_plain_file || failure_ != 0) return;
    const Text name = member.name;
    const Text endings[2] = {".cor", ".h"};
    for (int kind = 0; kind < 2; ++kind) {
      const Text ending = endings[kind];
      if (name.size() <= ending.size() || !(name.substr(name.size() - ending.size()) == ending)) continue;
      const Text cell = name.substr(0, name.size() - ending.size());
      for (int i = 0; i < count_; ++i) {
        if (found_[i][kind] || !(cells_[i]->view() == cell)) continue;
        set_path(path_, directory_, "/", name);
        failure_ = path_.length == 0 ? error_no_such_path : platform().create(path_.c_str(), &handle_);
        if (failure_ != 0) return;
        writing_ = true;
        found_[i][kind] = true;
        return;
      }
    }
  }
  void member_bytes(Text bytes) override {
    if (writing_ && failure_ == 0) failure_ = write_whole(handle_, bytes);
  }
  void member_end() override {
    if (!writing_) return;
    writing_ = false;
    const ErrorNumber closed = platform().close(handle_);
    if (failure_ == 0) failure_ = closed;
    // Found once whole: the reading goes on until the last one is.
    if (failure_ == 0) ++whole_;
  }

  bool all_found() const { return whole_ == 2 * count_; }
  int missing() const { return 2 * count_ - whole_; }
  ErrorNumber failure() const { return failure_; }
  const Path& path() const { return path_; }

 private:
  const char* directory_ = nullptr;
  const LineText* const* cells_ = nullptr;
  int count_ = 0;
  bool found_[pack_capacity][2] = {};
  int whole_ = 0;
  ErrorNumber failure_ = 0;
  bool writing_ = false;
  Handle handle_ = 0;
  Path path_ = {};
};

Unpacker unpacker;

// Copies the file `name` of `directory` into the pack: its header, its
// bytes and its padding.
ErrorNumber pack_member(Output& pack, const char* directory, Text name, int64_t mtime) {
  Path path;
  set_path(path, directory, "/", name);
  Handle handle = 0;
  ErrorNumber error = path.length == 0 ? error_no_such_path : platform().open_read(path.c_str(), &handle);
  if (error != 0) return error;
  int64_t size = 0;
  error = platform().seek(handle, 0, SeekFrom::end, &size);
  int64_t back = 0;
  if (error == 0) error = platform().seek(handle, 0, SeekFrom::start, &back);
  char header[tar_block];
  if (error == 0 && !make_tar_header(name, static_cast<uint64_t>(size), mtime, header)) {
    error = error_general_failure;
  }
  if (error == 0) {
    pack.put(Text(header, tar_block));
    int64_t left = size;
    while (left > 0) {
      uint32_t got = 0;
      error = platform().read(handle, piece, sizeof piece, &got);
      if (error != 0) break;
      if (got == 0) {
        error = error_read_fault;  // shorter than its size a moment ago
        break;
      }
      const uint32_t take = static_cast<int64_t>(got) > left ? static_cast<uint32_t>(left) : got;
      pack.put(Text(piece, take));
      left -= take;
    }
    static const char zeros[tar_block] = {};
    pack.put(Text(zeros, static_cast<size_t>(tar_padding(static_cast<uint64_t>(size)))));
  }
  platform().close(handle);
  return error;
}

}  // namespace

void unpack_inputs(const char* inputs, const char* directory, const LineText* const* cells, int count,
                   Unpacked* done) {
  *done = Unpacked();
  unpacker.start(directory, cells, count);
  TarReader reader(unpacker);
  Handle handle = 0;
  ErrorNumber error = platform().open_read(inputs, &handle);
  if (error == 0) {
    while (!unpacker.all_found() && unpacker.failure() == 0 && reader.state() == TarState::reading) {
      uint32_t got = 0;
      error = platform().read(handle, piece, sizeof piece, &got);
      if (error != 0 || got == 0) break;
      reader.feed(Text(piece, got));
    }
    platform().close(handle);
  }
  done->read_error = error;
  done->write_error = unpacker.failure();
  done->unwritten = unpacker.path();
  done->missing = unpacker.missing();
}

ErrorNumber write_result_pack(const char* path, const char* directory, const LineText* const* cells,
                              int count, int64_t mtime) {
  Output pack;
  ErrorNumber error = path[0] == '\0' ? error_no_such_path : pack.create(path);
  if (error != 0) return error;
  for (int i = 0; i < count && error == 0; ++i) {
    for (int kind = 0; kind < result_count && error == 0; ++kind) {
      error = pack_member(pack, directory, concatenate(*cells[i], result_endings[kind]), mtime);
    }
  }
  static const char end[2 * tar_block] = {};
  pack.put(Text(end, sizeof end));
  const ErrorNumber finished = pack.finish();
  return error != 0 ? error : finished;
}

}  // namespace core
