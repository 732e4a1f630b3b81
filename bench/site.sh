#!/bin/bash
# The many-cell workflow on a real one-node Slurm with a site's tight
# limits, as root on this machine, timed.
#
#   bench/site.sh
#
# Builds the release configuration (cmake --preset release, build/site;
# CORE_BUILD_DIR names another directory) and installs it into a temporary
# folder, whose bin/ goes first on PATH; the workflow's scripts W are its
# libexec/corebat-corelist. In that folder, as .ci/slurm.sh starts it:
# munged (as user munge), slurmctld and slurmd, SLURM_CONF there, and the
# site: a node that declares its CPUs but no memory (no RealMemory), one
# partition site (the default) with MaxTime=5 and MaxCPUsPerNode=2,
# Slurm's default MaxArraySize and MaxJobCount, no accounting, and
# SelectTypeParameters=CR_Core_Memory as in step 70 (SITE_SELECT=CR_Core
# gives Slurm the cores alone). SLURM_PORTS="CTLD SLURMD" (default "6827
# 6828") picks the ports.
#
# Rounds, each in a run directory of its own, every command timed:
#   1. README.md's Slurm block on SITE_CELLS cells (default 100,000):
#      gen.sh, submit.sh --dry-run, submit.sh, progress.sh --wait, check.sh
#      || submit.sh --failed, then progress.sh --wait and check.sh again.
#      The first submission runs with a qhull first on PATH that makes one
#      call in the whole run sleep far past the task's time limit: the first
#      call of a task's worker that finds STUCK_AFTER cells (default 10)
#      computed in its directory and waiting for their record (an atomic
#      mkdir decides which call). That task gets USR1 before its limit and
#      TERM at it. Figures: the plan, the tasks by state, the stopped task
#      and its run time, its cells computed but left without a record (at
#      most its workers may be), each cell's records counted by awk beside
#      check.sh, and the cells per second of the run.
#   2. A trial of the first 500 of TRIAL_RUN_CELLS cells (default 20,000),
#      checked, then the rest, checked.
#   3. corerun export (into a directory tree, and as one tar where
#      corerun has --tar) and corerun records over round 1's cells (under a
#      minute each).
#   4. Round 1's run directory: its files and bytes; gen.sh's time, and
#      progress.sh's last lines.
# Then one table of all figures. Exit code 1 when a requirement fails (a
# check, the cells without a record after the stop, a cell without exactly
# one record, an export of a minute or more), after the table; other exit
# codes when a step could not run at all. SITE_KEEP=1 keeps the folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

site_cells=${SITE_CELLS:-100000}
trial_cells=${TRIAL_RUN_CELLS:-20000}
stuck_after=${STUCK_AFTER:-10}
select=${SITE_SELECT:-CR_Core_Memory}
first_cells=500
read -r ctld_port slurmd_port <<< "${SLURM_PORTS:-6827 6828}"
cpus=$(nproc)
for value in "$site_cells" "$trial_cells" "$stuck_after"; do
  [[ $value =~ ^[0-9]+$ ]] || { echo "site: SITE_CELLS, TRIAL_RUN_CELLS and STUCK_AFTER must be numbers" >&2; exit 2; }
done
[ "$site_cells" -ge 5 ] || { echo "site: SITE_CELLS must be at least 5" >&2; exit 2; }
[ "$trial_cells" -gt "$first_cells" ] || { echo "site: TRIAL_RUN_CELLS must be above $first_cells" >&2; exit 2; }

build=${CORE_BUILD_DIR:-build/site}
echo "== building $build"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" >/dev/null

for tool in munged mungekey slurmctld slurmd sbatch squeue scontrol scancel sinfo qhalf qhull qdelaunay setpriv; do
  command -v "$tool" >/dev/null || { echo "site: $tool is missing (.ci/packages.d/scheduler.txt)" >&2; exit 1; }
done
# The real qhull, before anything goes in front of it on PATH.
real_qhull=$(command -v qhull)

tmp=$(mktemp -d /tmp/site-slurm.XXXXXX)
chmod 755 "$tmp"   # user munge must reach its own folder inside
prefix=$tmp/install
cmake --install "$build" --prefix "$prefix" >/dev/null
W=$prefix/libexec/corebat-corelist
export PATH=$prefix/bin:$PATH
out=$tmp/out       # every command's output, outside the run directories
mkdir -p "$out"

jobs_submitted=()
finished=0
# The cluster's start and stop; shellcheck reads .ci/slurm.sh on its own
# (.ci/steps/05-shellcheck.sh gives it every script of the tree).
# shellcheck source=/dev/null
source "$source_dir/.ci/slurm.sh"
stop_all() {
  local status=$?
  set +e
  slurm_stop "${jobs_submitted[@]}"
  # A step that could not run: the daemons' last words.
  if [ "$status" -ne 0 ] && [ "$finished" -eq 0 ]; then
    for log in "$tmp"/log/*; do echo "-- $log"; tail -n 20 "$log"; done
  fi
  if [ "${SITE_KEEP:-0}" = 1 ]; then echo "site: kept $tmp"; else rm -rf "$tmp"; fi
  exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT TERM HUP

host=$(hostname -s)
started=$(date +%s)
slurm_start site "$tmp" site "$ctld_port" "$slurmd_port" "$select" <<CONF
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=site Nodes=$host Default=YES MaxTime=5 MaxCPUsPerNode=2 State=UP
CONF
config=$(scontrol show config)
limit() { echo "$config" | awk -v key="$1" '$1 == key { print $3 }'; }
node_memory=$(scontrol -o show node "$host" | tr ' ' '\n' | sed -n 's/^RealMemory=//p')
tree=$(git -C "$source_dir" describe --always --dirty 2>/dev/null || echo "not a git checkout")
echo "== Slurm $(sinfo -V | awk '{ print $2 }'): node $host, $cpus CPUs, RealMemory $node_memory (none declared); partition site: MaxTime 5, MaxCPUsPerNode 2; MaxArraySize $(limit MaxArraySize), MaxJobCount $(limit MaxJobCount), accounting $(limit AccountingStorageType), SelectTypeParameters $(limit SelectTypeParameters); source $tree"

# The figures, in order, for the table at the end.
names=() values=()
figure() { names+=("$1"); values+=("$2"); echo "site: $1: $2"; }
failures=()
fail() { failures+=("$1"); echo "site: FAILED: $1"; }

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
# Runs a command in the current directory, its standard output into
# $out/KEY.out and its standard error into $out/KEY.err; sets code and took
# (wall seconds), and adds the time to the figures.
step() {  # KEY LABEL COMMAND...
  local key=$1 label=$2 start end
  shift 2
  echo "\$ $label"
  start=$(now)
  code=0
  "$@" > "$out/$key.out" 2> "$out/$key.err" || code=$?
  end=$(now)
  took=$(seconds "$start" "$end")
  figure "$label: wall s (exit code)" "$took ($code)"
}
# The last lines of a command's output, indented.
show() {  # FILE LINES
  [ -f "$1" ] || return 0
  tail -n "$2" "$1" | sed 's/^/    /'
}
# A submission's job id from its standard output, kept for the way out.
submitted() {  # KEY: sets job
  job=$(cat "$out/$1.out")
  if ! [[ $job =~ ^[0-9]+$ ]]; then
    echo "site: submit.sh printed '$job', not a job id; exit code $code:" >&2
    cat "$out/$1.err" >&2
    exit 1
  fi
  jobs_submitted+=("$job")
}
# The job's tasks, one line each: INDEX STATE EXITCODE RUNTIME.
task_states() {  # JOB
  scontrol -o show job "$1" | awk '{
    id = state = code = run = ""
    for (i = 1; i <= NF; i++) {
      if ($i ~ /^ArrayTaskId=/) id = substr($i, 13)
      else if ($i ~ /^JobState=/) state = substr($i, 10)
      else if ($i ~ /^ExitCode=/) code = substr($i, 10)
      else if ($i ~ /^RunTime=/) run = substr($i, 9)
    }
    print id, state, code, run
  }' | sort -n
}
# The tasks by state: "49 COMPLETED 0:0, 1 TIMEOUT 0:15".
state_counts() {  # JOB
  task_states "$1" | awk '{ k = $2 " " $3; if (!(k in n)) order[++m] = k; n[k]++ }
    END { for (i = 1; i <= m; i++) printf "%s%d %s", (i > 1 ? ", " : ""), n[order[i]], order[i] }'
}
# Seconds of a Slurm time of scontrol (HH:MM:SS, or D-HH:MM:SS).
run_seconds() {
  awk -v t="$1" 'BEGIN { d = 0; if (t ~ /-/) { d = substr(t, 1, index(t, "-") - 1); t = substr(t, index(t, "-") + 1) }
    n = split(t, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print d * 86400 + s }'
}
# The task logs' end lines of a job, summed: "T logs: D done, S skipped, F failed".
task_sums() {  # JOB
  cat logs/"$1"_*.out 2>/dev/null | awk '/^cells\.sbatch: task [0-9_]+: [0-9]+ cells: / {
      for (i = 1; i <= NF; i++) { if ($i == "done,") d += $(i - 1); if ($i == "skipped,") s += $(i - 1); if ($i == "failed" || $i == "failed,") f += $(i - 1) }
      t++
    } END { printf "%d task logs end: %d done, %d skipped, %d failed", t, d, s, f }'
}
# Most tasks at once, from the cell logs: each log's first start to its last end.
most_at_once() {
  awk -F '\t' 'NF >= 6 { f = FILENAME; e = $3 + $4
      if (!(f in lo) || $3 < lo[f]) lo[f] = $3; if (!(f in hi) || e > hi[f]) hi[f] = e }
    END { for (f in lo) { printf "%.2f 1\n%.2f -1\n", lo[f], hi[f] } }' logs/*.cells |
    sort -k1,1n -k2,2n | awk '{ c += $2; if (c > m) m = c } END { print m + 0 }'
}
# Every cell of cells.txt with exactly one record in its shard's list file,
# counted by awk alone: "CELLS ONCE NONE TWICE-OR-MORE STRAY NOT-A-RECORD".
# A record is CELL,VERTICES,VOLUME CR LF (the list files have no header line).
record_counts() {
  awk 'NR == FNR { want[$0] = 0; cells++; next }
    {
      shard = FILENAME; sub(/\/cells\.ass$/, "", shard)
      if ($0 !~ /^[^,]+,[0-9]+,[-+0-9.eE]+\r$/) { bad++; next }
      cell = $0; sub(/,.*/, "", cell)
      if ((shard "/" cell) in want) want[shard "/" cell]++; else stray++
    }
    END {
      for (k in want) { if (want[k] == 1) once++; else if (want[k] == 0) none++; else twice++ }
      print cells + 0, once + 0, none + 0, twice + 0, stray + 0, bad + 0
    }' cells.txt s[0-9][0-9][0-9]/cells.ass
}
# Requires exactly one record for each cell of the run directory.
one_record_each() {  # ROUND
  local counts
  read -r -a counts <<< "$(record_counts)"
  figure "$1: cells with exactly one record (awk) / none / two or more / stray / not a record" \
    "${counts[1]} of ${counts[0]} / ${counts[2]} / ${counts[3]} / ${counts[4]} / ${counts[5]}"
  if [ "${counts[1]}" -ne "${counts[0]}" ] || [ "${counts[4]}" -ne 0 ] || [ "${counts[5]}" -ne 0 ]; then
    fail "$1: not every cell has exactly one record"
  fi
}

# sbatch's --account=ACCOUNT, as README.md writes it, where this Slurm takes it.
account=(--account=ACCOUNT)
if ! taken=$(sbatch --test-only --account=ACCOUNT --wrap=true 2>&1); then
  echo "site: this Slurm refuses --account=ACCOUNT ($taken): the commands go without it"
  account=()
fi
figure "--account=ACCOUNT" "$([ "${#account[@]}" -gt 0 ] && echo "taken (sbatch --test-only)" || echo "refused, left out")"

# The qhull of the first submission: qhull as the workflow calls it, but
# one call of the whole run sleeps far past the task's time limit first.
# That call is the first one, by a worker of a Slurm task's chunk (it runs
# in the worker's directory, chunk-HOST-PID.X/K), to find STUCK_AFTER
# cells of its group computed there and waiting for their pack and record
# (their CELL.asc written); an atomic mkdir of the marker decides it. The
# marker keeps the task, the time, the directory and the count of the cells
# that were waiting, and those cells. The sleep is a child that a TERM to
# this script ends too.
stuck=$tmp/stuck
marker=$tmp/stuck.marker
mkdir "$stuck"
cat > "$stuck/qhull" <<WRAPPER
#!/bin/sh
real='$real_qhull' marker='$marker' after=$stuck_after
if [ -n "\${SLURM_ARRAY_JOB_ID:-}" ] && [ ! -d "\$marker" ]; then
  case \$PWD in
    */chunk-*/[0-9]*)
      waiting=0
      for result in ./*.asc; do [ -s "\$result" ] && waiting=\$((waiting + 1)); done
      if [ "\$waiting" -ge "\$after" ] && mkdir "\$marker" 2>/dev/null; then
        echo "\${SLURM_ARRAY_JOB_ID}_\$SLURM_ARRAY_TASK_ID \$(date +%s) \$PWD \$waiting" > "\$marker/call"
        for result in ./*.asc; do [ -s "\$result" ] && echo "\${result#./}"; done | sed 's/\.asc\$//' > "\$marker/waiting"
        trap 'kill "\$nap" 2>/dev/null; exit 143' HUP INT TERM
        sleep 1000 &
        nap=\$!
        wait "\$nap"
        trap - HUP INT TERM
      fi ;;
  esac
fi
exec "\$real" "\$@"
WRAPPER
chmod +x "$stuck/qhull"

# ---- 1. README.md's Slurm block, one task stopped at its time limit
echo "== 1. README.md's Slurm block: $site_cells cells, one task held past its time limit"
r1=$tmp/r1
mkdir "$r1"
cd "$r1"
n=$site_cells
step gen "gen.sh $n" "$W"/gen.sh "$n"
[ "$code" -eq 0 ] || { cat "$out/gen.err" >&2; exit 1; }
gen_s=$took
step dry "submit.sh --dry-run $n ${account[*]}" "$W"/submit.sh --dry-run "$n" "${account[@]}"
[ "$code" -eq 0 ] || { cat "$out/dry.err" >&2; exit 1; }
echo "  plan (--dry-run): $(cat "$out/dry.err")"
echo "  sbatch line: $(cat "$out/dry.out")"
run_start=$(now)
step submit1 "submit.sh $n ${account[*]} (qhull held once)" env PATH="$stuck:$PATH" "$W"/submit.sh "$n" "${account[@]}"
submitted submit1
job1=$job
plan=$(cat "$out/submit1.err")
echo "  plan: $plan"
figure "round 1 plan" "$plan"
step wait1 "progress.sh --wait (first submission)" "$W"/progress.sh --wait
show "$out/wait1.out" 6
figure "round 1 first job $job1: tasks by state (scontrol)" "$(state_counts "$job1")"
figure "round 1 first job $job1: task 0 as Slurm allocated it" "$(scontrol -o show job "${job1}_0" | tr ' ' '\n' | grep -E '^(TRES|MinMemoryNode|MinMemoryCPU)=' | paste -sd ' ' -)"
figure "round 1 first job $job1: task logs" "$(task_sums "$job1")"

# The stopped task: what the held call left, Slurm's account of the task,
# its log, and its cells computed but left without a record.
if [ ! -f "$marker/call" ]; then
  fail "round 1: no qhull call was held (no task's worker found $stuck_after cells waiting)"
  stopped=
else
  read -r stopped held_at held_dir held_waiting < "$marker/call"
  figure "round 1 held call" "task $stopped, worker directory ${held_dir##*/chunk-}, $held_waiting cells waiting for their record there"
  stopped_line=$(scontrol -o show job "$stopped" | tr ' ' '\n' | grep -E '^(JobState|Reason|ExitCode|RunTime|TimeLimit)=' | paste -sd ' ' -)
  figure "round 1 stopped task $stopped (scontrol)" "$stopped_line"
  stopped_run=$(run_seconds "$(echo "$stopped_line" | sed -n 's/.*RunTime=\([^ ]*\).*/\1/p')")
  task_began=$(sed -n '1s/.*, \([0-9T:-]*Z\)$/\1/p' "logs/$stopped.out")
  held_after=$((held_at - $(date -d "$task_began" +%s)))
  figure "round 1 stopped task: ran s (the call held from s after its start)" "$stopped_run ($held_after)"
  echo "  the stopped task's log, logs/$stopped.out (its end):"
  show "logs/$stopped.out" 12
  workers=$(sed -n '1s/.* \([0-9][0-9]*\) CPUs: .*/\1/p' "logs/$stopped.out")
  # The records when the first job had ended, and the task's exit-143 lines.
  corerun recorded > "$out/recorded1.txt"
  cell_log=logs/$stopped.0.cells
  stopped_lines=$(awk -F '\t' '$5 == 143' "$cell_log" | wc -l)
  not_recorded=$(awk -F '\t' '$5 == 143 && $6 ~ /not recorded/' "$cell_log" | wc -l)
  # Lost: computed (waiting when the call was held) and without a record.
  lost=$(awk 'FILENAME == ARGV[1] { c = $0; sub(/.*\//, "", c); recorded[c] = 1; next } !($0 in recorded)' \
    "$out/recorded1.txt" "$marker/waiting" | wc -l)
  lost_logged=$(awk -F '\t' 'FILENAME == ARGV[1] { waiting[$0] = 1; next }
    $5 == 143 && $6 ~ /not recorded/ { c = $1; sub(/.*\//, "", c); if (c in waiting) n++ } END { print n + 0 }' \
    "$marker/waiting" "$cell_log")
  # In flight: stopped and not recorded, but not among the computed ones.
  in_flight=$(awk -F '\t' 'FILENAME == ARGV[1] { waiting[$0] = 1; next }
    $5 == 143 && $6 ~ /not recorded/ { c = $1; sub(/.*\//, "", c); if (!(c in waiting)) print $1 " (" $4 " s)" }' \
    "$marker/waiting" "$cell_log" | paste -sd ' ' -)
  figure "round 1 stopped task: exit-143 lines in $cell_log (\"not recorded\")" "$stopped_lines ($not_recorded)"
  figure "round 1 stopped task: cells in flight, stopped (their seconds)" "${in_flight:-none}"
  figure "round 1 stopped task: lost cells, computed but no record (logged 143 of them)" "$lost of $held_waiting waiting ($lost_logged); workers $workers"
  echo "  its cell log's exit-143 lines (the first 5):"
  awk -F '\t' '$5 == 143' "$cell_log" | head -n 5 | sed 's/^/    /'
  [ -n "$in_flight" ] || fail "round 1: the held cell has no exit-143 line in $cell_log"
  [ "$lost" -le "${workers:-2}" ] || fail "round 1: $lost cells of task $stopped computed but not recorded, above its ${workers:-2} workers"
fi

step check1 "check.sh $n (after the first job)" "$W"/check.sh "$n"
show "$out/check1.out" 1
show "$out/check1.err" 3
check1_code=$code
if [ "$check1_code" -ne 0 ]; then
  step failed "submit.sh --failed ${account[*]}" "$W"/submit.sh --failed "${account[@]}"
  echo "  plan: $(cat "$out/failed.err")"
  figure "round 1 plan --failed" "$(cat "$out/failed.err")"
  if [[ $(cat "$out/failed.out") =~ ^[0-9]+$ ]]; then
    submitted failed
    job2=$job
    step wait2 "progress.sh --wait (after --failed)" "$W"/progress.sh --wait
    show "$out/wait2.out" 6
    figure "round 1 second job $job2: tasks by state (scontrol)" "$(state_counts "$job2")"
    figure "round 1 second job $job2: task logs" "$(task_sums "$job2")"
  else
    fail "round 1: submit.sh --failed submitted nothing (exit code $code)"
  fi
  step check2 "check.sh $n (after the resubmission)" "$W"/check.sh "$n"
  show "$out/check2.out" 1
  final_check=$code
else
  fail "round 1: check.sh passed after the first job: no cell was left by the stop"
  final_check=0
fi
run_end=$(now)
[ "$final_check" -eq 0 ] || { fail "round 1: check.sh $n failed at the end"; show "$out/check2.err" 5; }
figure "round 1 check.sh at the end" "$(tail -n 1 "$out/check2.out" 2>/dev/null || tail -n 1 "$out/check1.out")"
one_record_each "round 1"
figure "round 1 most tasks at once (cell logs)" "$(most_at_once)"
run_s=$(seconds "$run_start" "$run_end")
figure "round 1 submission to the last check: s, cells/s" "$run_s, $(awk -v n="$n" -v t="$run_s" 'BEGIN { printf "%.0f", n / t }')"
figure "round 1 gen.sh too: s, cells/s" "$(awk -v a="$run_s" -v g="$gen_s" -v n="$n" 'BEGIN { printf "%.1f, %.0f", a + g, n / (a + g) }')"
# The run directory before anything of round 3 is written into it.
figure "round 1 run directory: files and directories, bytes" "$(find . | wc -l), $(du -sb . | cut -f 1)"
figure "round 1 logs/: files" "$(find logs -type f | wc -l)"
cd "$tmp"

# ---- 2. a trial of the first 500 cells, then the rest
echo "== 2. a trial of $first_cells of $trial_cells cells, then the rest"
r2=$tmp/r2
mkdir "$r2"
cd "$r2"
step gen2 "gen.sh $trial_cells" "$W"/gen.sh "$trial_cells"
[ "$code" -eq 0 ] || { cat "$out/gen2.err" >&2; exit 1; }
step trial "submit.sh $first_cells ${account[*]}" "$W"/submit.sh "$first_cells" "${account[@]}"
submitted trial
echo "  plan: $(cat "$out/trial.err")"
step trial_wait "progress.sh --wait (trial)" "$W"/progress.sh --wait
show "$out/trial_wait.out" 3
step trial_check "check.sh $first_cells" "$W"/check.sh "$first_cells"
show "$out/trial_check.out" 1
[ "$code" -eq 0 ] || { fail "round 2: check.sh $first_cells: exit code $code"; show "$out/trial_check.err" 5; }
figure "round 2 check.sh $first_cells" "$(tail -n 1 "$out/trial_check.out")"
step rest "submit.sh $trial_cells ${account[*]} (the rest)" "$W"/submit.sh "$trial_cells" "${account[@]}"
submitted rest
echo "  plan: $(cat "$out/rest.err")"
figure "round 2 plan of the rest" "$(cat "$out/rest.err")"
step rest_wait "progress.sh --wait (the rest)" "$W"/progress.sh --wait
show "$out/rest_wait.out" 3
figure "round 2 the rest, job $job: tasks by state (scontrol)" "$(state_counts "$job")"
figure "round 2 the rest: task logs" "$(task_sums "$job")"
step rest_check "check.sh $trial_cells" "$W"/check.sh "$trial_cells"
show "$out/rest_check.out" 1
[ "$code" -eq 0 ] || { fail "round 2: check.sh $trial_cells: exit code $code"; show "$out/rest_check.err" 5; }
figure "round 2 check.sh $trial_cells" "$(tail -n 1 "$out/rest_check.out")"
one_record_each "round 2"
cd "$tmp"

# ---- 3. every cell's results and records of round 1 at once
echo "== 3. corerun export and corerun records over round 1's $n cells"
cd "$r1"
step export "corerun export $tmp/export" corerun export "$tmp/export"
show "$out/export.out" 2
show "$out/export.err" 3
[ "$code" -eq 0 ] || fail "round 3: corerun export: exit code $code"
export_s=$took
awk -v t="$export_s" 'BEGIN { exit !(t < 60) }' || fail "round 3: corerun export took $export_s s, not under 60"
figure "round 3 export: files, bytes" "$(find "$tmp/export" -type f | wc -l), $(du -sb "$tmp/export" | cut -f 1)"
# The archive form, one tar of every cell's results, where this corerun has it.
usage=$(corerun 2>&1 || true)   # its usage line, with an exit code of 2
if [[ $usage == *'corerun export [--tar]'* ]]; then
  step export_tar "corerun export --tar $tmp/export.tar" corerun export --tar "$tmp/export.tar"
  show "$out/export_tar.out" 2
  show "$out/export_tar.err" 3
  [ "$code" -eq 0 ] || fail "round 3: corerun export --tar: exit code $code"
  awk -v t="$took" 'BEGIN { exit !(t < 60) }' || fail "round 3: corerun export --tar took $took s, not under 60"
  figure "round 3 export --tar: members, bytes" "$(tar -tf "$tmp/export.tar" | wc -l), $(wc -c < "$tmp/export.tar")"
else
  figure "round 3 export --tar" "not in this corerun"
fi
step records "corerun records > records.csv" sh -c 'corerun records > records.csv'
[ "$code" -eq 0 ] || { fail "round 3: corerun records: exit code $code"; show "$out/records.err" 3; }
awk -v t="$took" 'BEGIN { exit !(t < 60) }' || fail "round 3: corerun records took $took s, not under 60"
figure "round 3 records.csv: lines, bytes" "$(wc -l < records.csv), $(wc -c < records.csv)"
echo "  records.csv begins:"
head -n 4 records.csv | sed 's/^/    /'
cd "$tmp"

# ---- 4. progress.sh's last lines
echo "== 4. progress.sh --wait, its last lines at the end of round 1"
show "$out/wait2.out" 4
figure "round 1 gen.sh $n: s" "$gen_s"

echo "== site: $(( $(date +%s) - started )) s"
echo
echo "== the figures"
for i in "${!names[@]}"; do
  printf '%-78s %s\n' "${names[i]}" "${values[i]}"
done
finished=1
if [ "${#failures[@]}" -gt 0 ]; then
  echo "== site: ${#failures[@]} requirement(s) failed:"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "== site: every requirement held"
