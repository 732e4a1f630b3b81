#include "corerun/corerun.h"

#include "common/platform.h"
#include "common/program.h"
#include "corerun/check.h"
#include "corerun/chunk_cells.h"
#include "corerun/chunk_claim.h"
#include "corerun/list_repair.h"
#include "corerun/records.h"
#include "corerun/results.h"
#include "corerun/run_manifest.h"
#include "corerun/run_scope.h"
#include "corerun/summary.h"
#include "corerun/to_run.h"
#include "corerun/run_system.h"

namespace core {

void run_corerun() {
  const Span<const char* const> words = platform().command_tail();
  const Text usage =
      "usage: corerun cells --log LOG --stem STEM --host HOST --dir DIR [OPTION...] PLAN | "
      "corerun claim [--stale S] --take-over NEW TOKEN CLAIM | corerun claims [--stale S] | "
      "corerun check [--partial] N | corerun recorded [--count] [SHARD...] | "
      "corerun records [SHARD...] | corerun repair-list [--results SHARD] OUT LIST... | "
      "corerun results [--extract] SHARD/CELL [DIR] | corerun export [--tar] [--cells LIST] OUT [SHARD...] | "
      "corerun run [--is N SEED SIZE | --expect ID | --write N SEED SIZE] | corerun scope [N] | corerun summary | corerun torn [SHARD...] | corerun to-run [--with-bad-input] [--retries R] OUT\n";
  if (words.empty()) {
    write_standard_error(usage);
    end_program(2);
  }
  const Text command = words[0];
  const Span<const char* const> rest(words.data() + 1, words.size() - 1);
  int code = 2;
  if (command == Text("cells")) {
    code = run_chunk_cells(rest);
  } else if (command == Text("claim")) {
    code = run_claim(rest);
  } else if (command == Text("claims")) {
    code = run_claims(rest);
  } else if (command == Text("check")) {
    code = run_check(rest);
  } else if (command == Text("recorded")) {
    code = run_recorded(rest);
  } else if (command == Text("records")) {
    code = run_records(rest);
  } else if (command == Text("repair-list")) {
    code = run_repair_list(rest);
  } else if (command == Text("results")) {
    code = run_results(rest);
  } else if (command == Text("export")) {
    code = run_export(rest);
  } else if (command == Text("run")) {
    code = run_run(rest);
  } else if (command == Text("scope")) {
    code = run_scope(rest);
  } else if (command == Text("summary")) {
    code = run_summary(rest);
  } else if (command == Text("torn")) {
    code = run_torn(rest);
  } else if (command == Text("to-run")) {
    code = run_to_run(rest);
  } else {
    write_standard_error(usage);
  }
  end_program(static_cast<uint8_t>(code));
}

}  // namespace core
