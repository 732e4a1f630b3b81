#include "corerun/summary.h"

#include "common/bounded_text.h"
#include "common/platform.h"
#include "corerun/decimal.h"
#include "corerun/run_cells.h"
#include "corerun/run_files.h"
#include "corerun/run_manifest.h"
#include "corerun/run_system.h"

namespace core {
namespace {

constexpr int max_logs = 16384;
bool has_record[CellTable::max_cells];
bool last_failed[CellTable::max_cells];
uint32_t failures_in_log[max_logs];

// The hosts whose scratch failed (a cell's exit 7 and its reason), with
// their counts of such attempts: the hosts to leave out.
constexpr int max_hosts = 64;
struct FailedHosts {
  LineText names[max_hosts];
  uint64_t attempts[max_hosts] = {};
  int count = 0;
  uint64_t elsewhere = 0;  // of hosts past the table
};
FailedHosts failed_hosts;

bool is_scratch_failure(const CellAttempt& attempt) {
  return attempt.exit == Text("7") && (attempt.reason.substr(0, 9) == Text("scratch: ") ||
                                       attempt.reason.substr(0, 20) == Text("not run: the scratch"));
}

void count_failed_host(Text host) {
  for (int i = 0; i < failed_hosts.count; ++i) {
    if (failed_hosts.names[i].view() == host) {
      ++failed_hosts.attempts[i];
      return;
    }
  }
  if (failed_hosts.count == max_hosts) {
    ++failed_hosts.elsewhere;
    return;
  }
  store(host, failed_hosts.names[failed_hosts.count]);
  failed_hosts.attempts[failed_hosts.count++] = 1;
}

struct Account {
  uint64_t attempts = 0, skipped = 0;
  double cell_seconds = 0, first_start = 0, last_end = 0;
  bool any = false;
  int logs = 0;
};

void count_attempt(void* context, const CellAttempt& attempt, uint32_t cell, int log, int64_t) {
  Account& account = *static_cast<Account*>(context);
  ++account.attempts;
  if (attempt.reason == Text("recorded earlier")) ++account.skipped;
  if (is_scratch_failure(attempt)) count_failed_host(attempt.host);
  const bool failed = !(attempt.exit == Text("0"));
  last_failed[cell] = failed;
  if (failed && log < max_logs) ++failures_in_log[log];
  if (log + 1 > account.logs) account.logs = log + 1;
  const double start = leading_number(attempt.start), seconds = leading_number(attempt.seconds);
  account.cell_seconds += seconds;
  if (!account.any || start < account.first_start) account.first_start = start;
  if (!account.any || start + seconds > account.last_end) account.last_end = start + seconds;
  account.any = true;
}

void put_seconds(Output& out, double seconds) {
  char text[512];
  out.put(Text(text, static_cast<size_t>(format_fixed(seconds, 1, text))));
}

}  // namespace

int run_summary(Span<const char* const> arguments) {
  if (!arguments.empty()) {
    write_standard_error("usage: corerun summary\n");
    return 2;
  }
  uint64_t total = 0;
  if (!load_cells("corerun summary", ~uint64_t{0}, &total)) return 2;
  Account account;
  read_attempts(count_attempt, &account);
  mark_recorded(total, has_record);
  uint64_t recorded = 0, failed = 0;
  for (uint64_t line = 0; line < total; ++line) {
    const uint32_t cell = cell_at(line);
    if (has_record[cell]) {
      ++recorded;
    } else if (last_failed[cell]) {
      ++failed;
    }
  }
  Output out;
  out.use(platform().standard_output());
  out.put("summary: ");
  RunManifest run;
  if (read_manifest(&run) == ManifestRead::read) {
    out.put("run ");
    out.put(run_id(run));
    out.put(": ");
  }
  out.put_number(total);
  out.put(" cells: ");
  out.put_number(recorded);
  out.put(" recorded, ");
  out.put_number(failed);
  out.put(" failed, ");
  out.put_number(total - recorded - failed);
  out.put(" left\nsummary: ");
  out.put_number(account.attempts);
  out.put(" attempts (");
  out.put_number(account.skipped);
  out.put(" skipped as recorded earlier) in ");
  out.put_number(static_cast<uint64_t>(account.logs));
  out.put(" cell logs, ");
  put_seconds(out, account.cell_seconds);
  out.put(" s of cell time over ");
  put_seconds(out, account.any ? account.last_end - account.first_start : 0);
  out.put(" s from the first start to the last end\n");
  bool named = false;
  for (int log = 0; log < account.logs && log < max_logs; ++log) {
    if (failures_in_log[log] == 0) continue;
    out.put(named ? ", " : "summary: cell logs with failed attempts: ");
    named = true;
    Text name = cell_log_name(log);
    name.remove_prefix(5);                               // logs/
    out.put(name.substr(0, name.size() - 6));           // .cells
    out.put(" (");
    out.put_number(failures_in_log[log]);
    out.put(")");
  }
  if (named) out.put_char('\n');
  if (failed_hosts.count > 0) {
    out.put("summary: hosts whose scratch failed (exit 7): ");
    for (int i = 0; i < failed_hosts.count; ++i) {
      if (i > 0) out.put(", ");
      out.put(failed_hosts.names[i]);
      out.put(" (");
      out.put_number(failed_hosts.attempts[i]);
      out.put(")");
    }
    if (failed_hosts.elsewhere > 0) {
      out.put(" and more (");
      out.put_number(failed_hosts.elsewhere);
      out.put(")");
    }
    out.put("; submit.sh --failed --exclude=");
    for (int i = 0; i < failed_hosts.count; ++i) {
      if (i > 0) out.put(",");
      out.put(failed_hosts.names[i]);
    }
    out.put(" runs their cells elsewhere\n");
  }
  return out.finish() == 0 ? 0 : 2;
}

}  // namespace core
