#include "corerun/results.h"

#include "common/bounded_text.h"
#include "common/platform.h"
#include "corerun/cell_table.h"
#include "corerun/run_files.h"
#include "corerun/run_manifest.h"
#include "corerun/run_system.h"
#include "corerun/shard_packs.h"
#include "corerun/tar_writer.h"

namespace core {
namespace {

ShardPacks shard_packs;

// Does the pack hold any of the cell's results (as far as it goes)?
class Holds final : public TarVisitor {
 public:
  explicit Holds(Text cell) : cell_(cell) {}
  void member_start(const TarMember& member) override {
    Text cell;
    CellResult result;
    if (is_cell_result(member, &cell, &result) && cell == cell_) holds = true;
  }
  bool holds = false;

 private:
  Text cell_;
};

// One member's bytes, to standard output or into a file of its own that
// stands whole or not at all.
class OneMember final : public TarVisitor {
 public:
  OneMember(Text name, const char* file) : name_(name), file_(file) {}
  void member_start(const TarMember& member) override {
    in_ = member.is_plain_file && member.name == name_ && !found;
    if (!in_) return;
    found = true;
    if (file_ == nullptr) {
      out_.use(platform().standard_output());
    } else if (platform().create_beside(file_, &handle_) == 0) {
      out_.use(handle_);
      open_ = true;
    } else {
      failed = true;
    }
  }
  void member_bytes(Text bytes) override {
    if (in_) out_.put(bytes);
  }
  void member_end() override {
    if (!in_) return;
    in_ = false;
    if (out_.finish() != 0) failed = true;
    if (!open_) return;
    open_ = false;
    if (platform().close(handle_) != 0) failed = true;
    if (failed) {
      platform().discard_beside();
    } else if (platform().put_beside_in_place(file_) != 0) {
      failed = true;
    }
  }
  // A pack that tore inside the member leaves no file.
  void abandon() {
    if (!open_) return;
    out_.finish();
    platform().close(handle_);
    platform().discard_beside();
    open_ = false;
  }
  bool found = false, failed = false;

 private:
  Text name_;
  const char* file_;
  Output out_;
  Handle handle_ = -1;
  bool in_ = false, open_ = false;
};

size_t last_slash(Text path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == '/') return i - 1;
  }
  return Text::npos;
}

void say(Text a, Text b = "", Text c = "", Text d = "", Text e = "") {
  write_standard_error(concatenate("corerun results: ", a, b, c, d));
  write_standard_error(e);
  write_standard_error("\n");
}

}  // namespace

int run_results(Span<const char* const> arguments) {
  bool extract = false;
  size_t at = 0;
  if (at < arguments.size() && Text(arguments[at]) == Text("--extract")) {
    extract = true;
    ++at;
  }
  const size_t left = arguments.size() - at;
  const Text path = left >= 1 ? Text(arguments[at]) : Text();
  const size_t slash = last_slash(path);
  if (left < 1 || left > (extract ? 2u : 1u) || slash == Text::npos || slash == 0 ||
      slash + 1 == path.size()) {
    write_standard_error("usage: corerun results [--extract] SHARD/CELL [DIR]\n");
    return 2;
  }
  const Text shard = path.substr(0, slash), cell = path.substr(slash + 1);
  const Text into = left == 2 ? Text(arguments[at + 1]) : Text(".");
  if (find_shard_packs(shard, shard_packs) != 0) {
    say("no shard ", shard, " here: not a run directory of gen.sh");
    return 2;
  }
  // Newest first: the first pack that holds the cell.
  int chosen = -1;
  for (int pack = shard_packs.count - 1; pack >= 0 && chosen < 0; --pack) {
    Holds holds(cell);
    LineText why;
    const PackRead read = read_pack(shard_packs.packs[pack].name_chars, holds, &why);
    if (read == PackRead::unreadable) {
      say(shard_packs.packs[pack].name(), " cannot be read: it may hold ", path);
      return 2;
    }
    if (!holds.holds) continue;
    if (read == PackRead::torn) {
      say("the newest pack that holds ", path, ", ", shard_packs.packs[pack].name(),
          concatenate(", is torn: ", why));
      return 2;
    }
    chosen = pack;
  }
  if (chosen < 0) {
    say("no result pack of ", shard, " holds ", cell);
    return 1;
  }
  const PackEntry& pack = shard_packs.packs[chosen];
  say(path, " from ", pack.name());
  for (const char* ending : result_endings) {
    const LineText member = concatenate(cell, ending);
    const LineText file = concatenate(into, "/", member, Text("\0", 1));
    if (!extract) {
      Output header;
      header.use(platform().standard_output());
      header.put("==> ");
      header.put(member);
      header.put(" <==\n");
      if (header.finish() != 0) return 2;
    }
    OneMember one(member, extract ? file.chars : nullptr);
    LineText why;
    const PackRead read = read_pack(pack.name_chars, one, &why);
    if (read != PackRead::whole) one.abandon();
    if (!one.found || one.failed || read != PackRead::whole) {
      say(one.found ? "could not write " : "no ", member, one.found ? "" : " in ", pack.name());
      return 2;
    }
  }
  return 0;
}

namespace {

// Export: the cells of the shard, each claimed by the newest pack that
// holds it, and the pack being read.
CellTable claims;
uint32_t claimed_by[CellTable::max_cells];  // pack + 1; 0 for none yet
uint32_t claimed_now[ShardPacks::capacity > 65536 ? ShardPacks::capacity : 65536];

struct Exported {
  uint64_t cells = 0, shards = 0, torn = 0, missing = 0;
  bool failed = false;
};

// Where the results go: files of a directory, or members of one archive
// (the tar), written beside and put in place whole at the end.
struct Destination {
  bool tar = false;
  Output archive;
};
Destination destination;

// With --cells (`filtered`), the cells of the shard to export: they come
// first in the claims table (numbers below `wanted_count`), and a pack
// claims no other.
uint32_t wanted_count = 0;
bool filtered = false;

// Pass one over a pack: the cells it holds that no newer pack holds.
class Claim final : public TarVisitor {
 public:
  explicit Claim(uint32_t pack) : pack_(pack) {}
  void member_start(const TarMember& member) override {
    Text cell;
    CellResult result;
    if (!is_cell_result(member, &cell, &result)) return;
    const uint32_t id = filtered ? claims.find(cell) : claims.add(cell);
    if (id == CellTable::none || claimed_by[id] != 0 || count == 65536) return;
    claimed_by[id] = pack_ + 1;
    claimed_now[count++] = id;
  }
  uint32_t count = 0;

 private:
  uint32_t pack_;
};

constexpr char zero_block[tar_block] = {};

// Pass two: the members of the cells the pack claimed, each into its file,
// or into the archive as SHARD/CELL.EXT.
class Extract final : public TarVisitor {
 public:
  Extract(Text into, Text shard, uint32_t pack) : into_(into), shard_(shard), pack_(pack) {}
  void member_start(const TarMember& member) override {
    Text cell;
    CellResult result;
    in_ = false;
    if (!is_cell_result(member, &cell, &result) || failed) return;
    const uint32_t id = claims.find(cell);
    if (id == CellTable::none || claimed_by[id] != pack_ + 1) return;
    if (destination.tar) {
      char header[tar_block];
      if (!make_tar_header(concatenate(shard_, "/", member.name), member.size, 0, header)) {
        failed = true;
        return;
      }
      destination.archive.put(Text(header, tar_block));
      padding_ = tar_padding(member.size);
      in_ = true;
      return;
    }
    const LineText file = concatenate(into_, "/", member.name, Text("\0", 1));
    if (file.length < into_.size() + member.name.size() + 2 ||
        platform().create_beside(file.chars, &handle_) != 0) {
      failed = true;
      return;
    }
    store(file, file_);
    out_.use(handle_);
    in_ = true;
  }
  void member_bytes(Text bytes) override {
    if (in_) (destination.tar ? destination.archive : out_).put(bytes);
  }
  void member_end() override {
    if (!in_) return;
    in_ = false;
    if (destination.tar) {
      destination.archive.put(Text(zero_block, static_cast<size_t>(padding_)));
      return;
    }
    const bool written = out_.finish() == 0;
    const bool closed = platform().close(handle_) == 0;
    if (!written || !closed) {
      platform().discard_beside();
      failed = true;
    } else if (platform().put_beside_in_place(file_.chars) != 0) {
      failed = true;
    }
  }
  bool failed = false;

 private:
  Text into_, shard_;
  uint32_t pack_;
  Output out_;
  Handle handle_ = -1;
  LineText file_;
  uint64_t padding_ = 0;
  bool in_ = false;
};

// The shard's cells into `into`; with --cells, those of `wanted` only
// (bare names).
void export_shard(Text shard, Text into, const Text* wanted, uint32_t wanted_cells, Exported& exported) {
  if (find_shard_packs(shard, shard_packs) != 0) {
    write_standard_error(concatenate("corerun export: no shard ", shard, " here\n"));
    exported.failed = true;
    return;
  }
  const LineText directory = concatenate(into, "/", shard, Text("\0", 1));
  if (!destination.tar && make_directory(directory.chars) != 0) {
    write_standard_error(concatenate("corerun export: ", Text(directory.chars, directory.length - 1u),
                                     " cannot be made\n"));
    exported.failed = true;
    return;
  }
  const Text shard_into(directory.chars, directory.length - 1u);
  claims.start(8192);
  filtered = wanted != nullptr;
  for (uint32_t i = 0; i < wanted_cells; ++i) claims.add(wanted[i]);
  wanted_count = claims.count();
  ++exported.shards;
  for (int pack = shard_packs.count - 1; pack >= 0; --pack) {
    const PackEntry& entry = shard_packs.packs[pack];
    Claim claim(static_cast<uint32_t>(pack));
    LineText why;
    const PackRead read = read_pack(entry.name_chars, claim, &why);
    if (read == PackRead::unreadable) {
      write_standard_error(concatenate("corerun export: ", entry.name(),
                                       " cannot be read: the results of its shard are not known\n"));
      exported.failed = true;
      return;
    }
    if (read == PackRead::torn) {
      for (uint32_t i = 0; i < claim.count; ++i) {
        write_standard_error(concatenate("corerun export: ", shard, "/", claims.name(claimed_now[i]),
                                         concatenate(": its results are in the torn pack ", entry.name(),
                                                     ": ", why),
                                         "\n"));
        ++exported.torn;
      }
      continue;
    }
    if (claim.count == 0) continue;
    Extract extract(shard_into, shard, static_cast<uint32_t>(pack));
    if (read_pack(entry.name_chars, extract, &why) != PackRead::whole || extract.failed) {
      write_standard_error(concatenate("corerun export: writing into ", destination.tar ? into : shard_into,
                                       " failed\n"));
      exported.failed = true;
      return;
    }
    exported.cells += claim.count;
  }
  for (uint32_t i = 0; i < wanted_count; ++i) {
    if (claimed_by[i] == 0) ++exported.missing;
  }
  for (uint32_t i = 0; i < claims.count(); ++i) claimed_by[i] = 0;
}

// The shards of a list of SHARD/CELL lines (cells.txt, or --cells), each
// run of lines of one shard exported at once: with `only`, just the cells
// named.
constexpr uint32_t most_wanted = 8192;
char wanted_names[most_wanted][16];
Text wanted[most_wanted];

void export_listed(const char* list, Text into, bool only, Exported& exported) {
  LineSource cells;
  SourceCloser closer(cells);
  if (cells.open(list) != 0) {
    write_standard_error(concatenate("corerun export: ", list, " cannot be read\n"));
    exported.failed = true;
    return;
  }
  ShortText last;
  uint32_t count = 0;
  bool any = false;
  Text line;
  bool ended;
  const auto flush = [&] {
    if (any) export_shard(last, into, only ? wanted : nullptr, count, exported);
    count = 0;
  };
  while (!exported.failed && cells.next(&line, &ended)) {
    if (!ended) break;
    const size_t slash = last_slash(line);
    if (slash == Text::npos) continue;
    const Text shard = line.substr(0, slash), cell = line.substr(slash + 1);
    if (!any || !(shard == last.view()) || (only && count == most_wanted)) {
      flush();
      store(shard, last);
      any = true;
    }
    if (only && cell.size() < sizeof wanted_names[0]) {
      for (size_t i = 0; i < cell.size(); ++i) wanted_names[count][i] = cell[i];
      wanted[count] = Text(wanted_names[count], cell.size());
      ++count;
    }
  }
  if (!exported.failed) flush();
}

}  // namespace

int run_export(Span<const char* const> arguments) {
  const Text usage = "usage: corerun export [--tar] [--cells LIST] OUT [SHARD...]\n";
  size_t at = 0;
  const char* list = nullptr;
  for (; at < arguments.size(); ++at) {
    const Text word = arguments[at];
    if (word == Text("--tar")) {
      destination.tar = true;
    } else if (word == Text("--cells") && at + 1 < arguments.size()) {
      list = arguments[++at];
    } else {
      break;
    }
  }
  if (at == arguments.size() || (list != nullptr && at + 1 < arguments.size())) {
    write_standard_error(usage);
    return 2;
  }
  const Text into = arguments[at];
  const LineText out = concatenate(into, Text("\0", 1));
  if (into.empty() || out.length != into.size() + 1) {
    write_standard_error(usage);
    return 2;
  }
  Handle archive_handle = 0;
  if (destination.tar ? platform().create_beside(out.chars, &archive_handle) != 0
                      : make_directory(out.chars) != 0) {
    write_standard_error(concatenate("corerun export: ", into, " cannot be made\n"));
    return 2;
  }
  if (destination.tar) destination.archive.use(archive_handle);
  Exported exported;
  // The run's manifest goes along, so that the results say which run
  // they are of.
  RunManifest run;
  const ManifestRead manifest = read_manifest(&run);
  if (manifest == ManifestRead::damaged) {
    write_standard_error("corerun export: run.txt is damaged\n");
    exported.failed = true;
  } else if (manifest == ManifestRead::read && destination.tar) {
    char bytes[1024];
    const uint32_t size = manifest_bytes(run, bytes);
    char header[tar_block];
    make_tar_header("run.txt", size, 0, header);
    destination.archive.put(Text(header, tar_block));
    destination.archive.put(Text(bytes, size));
    destination.archive.put(Text(zero_block, static_cast<size_t>(tar_padding(size))));
  } else if (manifest == ManifestRead::read) {
    const LineText copy = concatenate(into, "/run.txt", Text("\0", 1));
    if (!write_manifest(copy.chars, run)) {
      write_standard_error(concatenate("corerun export: ", into, "/run.txt cannot be written\n"));
      exported.failed = true;
    }
  }
  if (exported.failed) {
  } else if (list != nullptr) {
    export_listed(list, into, true, exported);
  } else if (at + 1 < arguments.size()) {
    for (size_t i = at + 1; i < arguments.size() && !exported.failed; ++i) {
      export_shard(arguments[i], into, nullptr, 0, exported);
    }
  } else if (!file_is_there("cells.txt")) {
    write_standard_error("corerun export: no cells.txt here: not a run directory of gen.sh\n");
    exported.failed = true;
  } else {
    export_listed("cells.txt", into, false, exported);
  }
  if (destination.tar) {
    // Two zero blocks end the archive; it is put in place whole, or not
    // at all.
    destination.archive.put(Text(zero_block, tar_block));
    destination.archive.put(Text(zero_block, tar_block));
    const bool written = destination.archive.finish() == 0;
    const bool closed = platform().close(archive_handle) == 0;
    if (exported.failed || !written || !closed || platform().put_beside_in_place(out.chars) != 0) {
      if (!exported.failed) write_standard_error(concatenate("corerun export: ", into, " cannot be written\n"));
      platform().discard_beside();
      exported.failed = true;
    }
  }
  if (exported.failed) return 2;
  Output told;
  told.use(platform().standard_output());
  told.put("export: ");
  told.put_number(exported.cells);
  told.put(" cells of ");
  told.put_number(exported.shards);
  told.put(" shards into ");
  told.put(into);
  if (exported.torn > 0) {
    told.put(", ");
    told.put_number(exported.torn);
    told.put(" left out (their newest pack is torn)");
  }
  if (exported.missing > 0) {
    told.put(", ");
    told.put_number(exported.missing);
    told.put(" listed without results");
  }
  told.put_char('\n');
  if (told.finish() != 0) return 2;
  return exported.torn > 0 || exported.missing > 0 ? 1 : 0;
}

}  // namespace core
