#include "corerun/chunk_claim.h"

#include <stdint.h>
#include <stdlib.h>

#include "common/bounded_text.h"
#include "common/platform.h"
#include "corerun/decimal.h"
#include "corerun/run_system.h"
#include "corerun/run_text.h"

namespace core {
namespace {

struct Verdict {
  enum Kind { missing, live, stale } kind = missing;
  LineText holder;
  int64_t age = 0;      // seconds since its heartbeat by the file system's clock
  LineText gone;        // the holder's process, when it is gone from this host
};

// The bytes a claim's host and stem keep: letters, digits and ._-.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// This host as a claim names it: every other byte as _.
LineText host_tag() {
  char name[255];
  const int length = platform().host_name(name, sizeof name);
  LineText tag;
  for (int i = 0; i < length && tag.length < 255; ++i) {
    tag.chars[tag.length++] = is_name_char(name[i]) ? name[i] : '_';
  }
  return tag;
}

bool is_plain_name(Text text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

// The words of `line`, split at blanks, up to `capacity`; how many.
int split_words(Text line, Text* words, int capacity) {
  int count = 0;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    const size_t start = at;
    while (at < line.size() && line[at] != ' ') ++at;
    if (at > start) {
      if (count == capacity) return capacity + 1;
      words[count++] = line.substr(start, at - start);
    }
  }
  return count;
}

// The holder of a claim ran on this host, and its process is gone there.
bool holder_gone(Text holder, Text here, LineText* process) {
  Text words[3];
  if (split_words(holder, words, 3) != 3 || !(words[1] == here)) return false;
  for (const char c : words[2]) {
    if (c < '0' || c > '9') return false;
  }
  Path proc;
  set_path(proc, "/proc/", words[2]);
  if (!file_is_there("/proc/self") || file_is_there(proc.c_str())) return false;
  store(words[2], *process);
  return true;
}

Verdict judge(const char* claim, const char* clock, int64_t bound, Text here) {
  Verdict verdict;
  int64_t now = 0, beat = 0;
  if (touch_file(clock, &now) != 0 || change_time(claim, &beat) != 0) return verdict;
  bool read = false;
  verdict.holder = claim_holder(claim, &read);
  if (!read || verdict.holder.empty()) return verdict;
  verdict.age = now - beat;
  const bool gone = holder_gone(verdict.holder, here, &verdict.gone);
  verdict.kind = gone || verdict.age > bound || verdict.age < -bound ? Verdict::stale : Verdict::live;
  return verdict;
}

// The unfinished packs of the run named STEM in every shard: a stale
// claim's, which no record needs.
struct PartsOf {
  Text stem;
  const char* shard;
};

void remove_if_part(void* context, Text name) {
  const PartsOf& parts = *static_cast<const PartsOf*>(context);
  const LineText prefix = concatenate("results-", parts.stem, "-");
  const Text ending = ".tar.part";
  if (name.size() <= prefix.length + ending.size() || !(name.substr(0, prefix.length) == prefix.view()) ||
      !(name.substr(name.size() - ending.size()) == ending)) {
    return;
  }
  Path path;
  set_path(path, parts.shard, "/", name);
  if (path.length > 0) remove_file(path.c_str());
}

void parts_in_shard(void* context, Text name) {
  PartsOf& parts = *static_cast<PartsOf*>(context);
  if (name == Text("claims") || name == Text("logs")) return;
  Path shard;
  set_path(shard, name);
  if (shard.length == 0) return;
  parts.shard = shard.c_str();
  list_directory(shard.c_str(), remove_if_part, &parts);
}

void remove_unfinished_packs(Text holder) {
  Text words[3];
  if (split_words(holder, words, 3) < 1 || !is_plain_name(words[0])) return;
  PartsOf parts{words[0], nullptr};
  list_directory(".", parts_in_shard, &parts);
}

LineText why_stale(const Verdict& verdict, bool for_check) {
  if (!verdict.gone.empty()) {
    return for_check ? concatenate("its process ", verdict.gone, " is gone from this host")
                     : concatenate("its process is gone from this host");
  }
  MessageLine line;
  line.put(for_check ? "silent for " : "no heartbeat for ");
  line.put_number(verdict.age);
  line.put(" s");
  return concatenate(line.view());
}

bool parse_bound(const char* text, int64_t* bound) {
  uint64_t value = 0;
  if (!read_count(text, &value)) return false;
  *bound = static_cast<int64_t>(value);
  return true;
}

// --stale S first, else $CLAIM_STALE, else 120; false on a bound that is
// not a number.
bool read_bound(Span<const char* const>& arguments, int64_t* bound) {
  *bound = 120;
  if (arguments.size() >= 2 && Text(arguments[0]) == Text("--stale")) {
    const bool good = parse_bound(arguments[1], bound);
    arguments = Span<const char* const>(arguments.data() + 2, arguments.size() - 2);
    return good;
  }
  const char* from_environment = getenv("CLAIM_STALE");
  return from_environment == nullptr || parse_bound(from_environment, bound);
}

void say_line(Text a, Text b = Text(), Text c = Text(), Text d = Text(), Text e = Text()) {
  MessageLine line;
  line.put(a);
  line.put(b);
  line.put(c);
  line.put(d);
  line.put(e);
  line.put("\n");
  write_standard_error(line.view());
}

struct ClaimsWalk {
  int64_t bound;
  LineText here;
  Path clock;
};

void judge_one(void* context, Text name) {
  const ClaimsWalk& walk = *static_cast<const ClaimsWalk*>(context);
  Path claim;
  set_path(claim, "claims/", name);
  if (claim.length == 0 || claim.view() == walk.clock.view()) return;
  const Verdict verdict = judge(claim.c_str(), walk.clock.c_str(), walk.bound, walk.here);
  if (verdict.kind == Verdict::missing) return;
  // A claim's .new is the link a run was about to make: judged and
  // cleared as its claim, without a word.
  const bool quiet = name.size() > 4 && name.substr(name.size() - 4) == Text(".new");
  const Text holder = verdict.holder.empty() ? Text("a run") : verdict.holder.view();
  if (verdict.kind == Verdict::live) {
    if (quiet) return;
    MessageLine age;
    age.put_number(verdict.age);
    say_line("check: note: ", claim.view(), concatenate(" is held by ", holder, " (its heartbeat "),
             age.view(), " s ago): a run is under way");
    return;
  }
  remove_file(claim.c_str());
  remove_unfinished_packs(verdict.holder);
  if (!quiet) {
    say_line("check: note: ", claim.view(), concatenate(" of ", holder, ", "), why_stale(verdict, true),
             ", removed: its run was killed");
  }
}

}  // namespace

LineText claim_holder(const char* path, bool* read) {
  LineText line;
  *read = false;
  Handle handle = 0;
  if (platform().open_read(path, &handle) != 0) return line;
  char bytes[256];
  uint32_t got = 0;
  const ErrorNumber error = platform().read(handle, bytes, sizeof bytes, &got);
  platform().close(handle);
  if (error != 0) return line;
  size_t length = 0;
  while (length < got && bytes[length] != '\n') ++length;
  store(Text(bytes, length), line);
  *read = true;
  return line;
}

int run_claims(Span<const char* const> arguments) {
  ClaimsWalk walk;
  if (!read_bound(arguments, &walk.bound) || !arguments.empty()) {
    write_standard_error("usage: corerun claims [--stale S] (CLAIM_STALE must be a number)\n");
    return 2;
  }
  walk.here = host_tag();
  char process[24];
  const int digits = put_decimal(platform().process_id(), process);
  set_path(walk.clock, "claims/.clock-", walk.here, "-", Text(process, static_cast<size_t>(digits)));
  list_directory("claims", judge_one, &walk);
  remove_file(walk.clock.c_str());
  return 0;
}

int run_claim(Span<const char* const> arguments) {
  int64_t bound = 0;
  const bool good = read_bound(arguments, &bound);
  if (!good || arguments.size() != 4 || !(Text(arguments[0]) == Text("--take-over"))) {
    write_standard_error(
        "usage: corerun claim [--stale S] --take-over NEW TOKEN CLAIM (CLAIM_STALE must be a number)\n");
    return 2;
  }
  const char* fresh = arguments[1];
  const Text token = arguments[2];
  const char* claim = arguments[3];
  const LineText here = host_tag();
  // NEW, this run's own file beside the claim, is the clock: touched now.
  const Verdict verdict = judge(claim, fresh, bound, here);
  if (verdict.kind == Verdict::missing) return 3;
  if (verdict.kind == Verdict::live) {
    MessageLine line;
    line.put(verdict.holder);
    line.put(" ");
    line.put_number(verdict.age);
    line.put("\n");
    platform().write_standard_output(line.chars, static_cast<int>(line.length));
    return 1;
  }
  // Renamed over the stale one, so that the name never names none.
  const ErrorNumber moved = platform().move_over(fresh, claim);
  if (moved != 0) {
    MessageLine line;
    line.put("corerun claim: ");
    line.put(claim);
    line.put(" could not be taken over (");
    line.put(failure_words(moved));
    line.put(")\n");
    write_standard_error(line.view());
    return 2;
  }
  bool read = false;
  if (!(claim_holder(claim, &read).view() == token)) {
    // Another run's rename came after this one's: it holds the claim, and
    // this run's file is to be made again.
    Handle handle = 0;
    if (platform().create(fresh, &handle) == 0) {
      write_whole(handle, concatenate(token, "\n"));
      platform().close(handle);
    }
    return 4;
  }
  remove_unfinished_packs(verdict.holder);
  const LineText said = concatenate(verdict.holder, ": ", why_stale(verdict, false), "\n");
  platform().write_standard_output(said.chars, said.length);
  return 0;
}

}  // namespace core
