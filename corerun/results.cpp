#include "corerun/results.h"

#include "common/bounded_text.h"
#include "common/platform.h"
#include "corerun/cell_table.h"
#include "corerun/run_files.h"
#include "corerun/run_manifest.h"
#include "corerun/run_system.h"
#include "corerun/shard_packs.h"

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
  uint64_t cells = 0, shards = 0, torn = 0;
  bool failed = false;
};

// Pass one over a pack: the cells it holds that no newer pack holds.
class Claim final : public TarVisitor {
 public:
  explicit Claim(uint32_t pack) : pack_(pack) {}
  void member_start(const TarMember& member) override {
    Text cell;
    CellResult result;
    if (!is_cell_result(member, &cell, &result)) return;
    const uint32_t id = claims.add(cell);
    if (id == CellTable::none || claimed_by[id] != 0 || count == 65536) return;
    claimed_by[id] = pack_ + 1;
    claimed_now[count++] = id;
  }
  uint32_t count = 0;

 private:
  uint32_t pack_;
};

// Pass two: the members of the cells the pack claimed, each into its file.
class Extract final : public TarVisitor {
 public:
  Extract(Text into, uint32_t pack) : into_(into), pack_(pack) {}
  void member_start(const TarMember& member) override {
    Text cell;
    CellResult result;
    in_ = false;
    if (!is_cell_result(member, &cell, &result) || failed) return;
    const uint32_t id = claims.find(cell);
    if (id == CellTable::none || claimed_by[id] != pack_ + 1) return;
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
    if (in_) out_.put(bytes);
  }
  void member_end() override {
    if (!in_) return;
    in_ = false;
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
  Text into_;
  uint32_t pack_;
  Output out_;
  Handle handle_ = -1;
  LineText file_;
  bool in_ = false;
};

void export_shard(Text shard, Text into, Exported& exported) {
  if (find_shard_packs(shard, shard_packs) != 0) {
    write_standard_error(concatenate("corerun export: no shard ", shard, " here\n"));
    exported.failed = true;
    return;
  }
  const LineText directory = concatenate(into, "/", shard, Text("\0", 1));
  if (make_directory(directory.chars) != 0) {
    write_standard_error(concatenate("corerun export: ", Text(directory.chars, directory.length - 1u),
                                     " cannot be made\n"));
    exported.failed = true;
    return;
  }
  const Text shard_into(directory.chars, directory.length - 1u);
  claims.start(8192);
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
    Extract extract(shard_into, static_cast<uint32_t>(pack));
    if (read_pack(entry.name_chars, extract, &why) != PackRead::whole || extract.failed) {
      write_standard_error(concatenate("corerun export: writing into ", shard_into, " failed\n"));
      exported.failed = true;
      return;
    }
    exported.cells += claim.count;
  }
  for (uint32_t i = 0; i < claims.count(); ++i) claimed_by[i] = 0;
}

}  // namespace

int run_export(Span<const char* const> arguments) {
  if (arguments.empty()) {
    write_standard_error("usage: corerun export DIR [SHARD...]\n");
    return 2;
  }
  const Text into = arguments[0];
  const LineText directory = concatenate(into, Text("\0", 1));
  if (into.empty() || make_directory(directory.chars) != 0) {
    write_standard_error(concatenate("corerun export: ", into, " cannot be made\n"));
    return 2;
  }
  // The run's manifest goes along, so that the results say which run
  // they are of.
  RunManifest run;
  const ManifestRead manifest = read_manifest(&run);
  const LineText manifest_copy = concatenate(into, "/run.txt", Text("\0", 1));
  if (manifest == ManifestRead::damaged ||
      (manifest == ManifestRead::read && !write_manifest(manifest_copy.chars, run))) {
    write_standard_error(manifest == ManifestRead::damaged
                             ? Text("corerun export: run.txt is damaged\n")
                             : Text(concatenate("corerun export: ", into, "/run.txt cannot be written\n")));
    return 2;
  }
  Exported exported;
  if (arguments.size() > 1) {
    for (size_t i = 1; i < arguments.size() && !exported.failed; ++i) {
      export_shard(arguments[i], into, exported);
    }
  } else {
    LineSource cells;
    SourceCloser closer(cells);
    if (cells.open("cells.txt") != 0) {
      write_standard_error("corerun export: no cells.txt here: not a run directory of gen.sh\n");
      return 2;
    }
    ShortText last;
    Text line;
    bool ended;
    while (!exported.failed && cells.next(&line, &ended)) {
      if (!ended) break;
      const size_t slash = last_slash(line);
      if (slash == Text::npos) continue;
      const Text shard = line.substr(0, slash);
      if (exported.shards > 0 && shard == last.view()) continue;
      store(shard, last);
      export_shard(shard, into, exported);
    }
  }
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
  told.put_char('\n');
  if (told.finish() != 0 || exported.failed) return 2;
  return exported.torn > 0 ? 1 : 0;
}

}  // namespace core
