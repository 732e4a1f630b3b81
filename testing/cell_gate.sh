#!/bin/sh
# Test support: stands in for qhull, first on PATH, so that a test's fault
# (a signal, a requeue, a crash, a cut) lands while cells are in flight,
# however fast the machine is. Counted by calls, not by time:
#
#   CELL_GATE        a directory of the test's own
#   CELL_GATE_AFTER  the calls of one run that go through at once
#   CELL_GATE_QHULL  the real qhull, which every call runs in the end
#
# A run is a Slurm task's attempt (JOB_TASK.RESTARTS), else "local". Each
# call adds a byte to CELL_GATE/calls.RUN; a call past CELL_GATE_AFTER waits
# while CELL_GATE/hold, or CELL_GATE/hold.NODE for the node it runs on,
# exists, and names its node in CELL_GATE/held.RUN meanwhile. So a test
# makes a hold, waits for held.RUN (the run's cells up to there are done,
# the rest still to run, one in flight in each worker), sends its fault and
# takes the hold away.
set -eu
gate=$CELL_GATE
run=${SLURM_ARRAY_JOB_ID:-local}_${SLURM_ARRAY_TASK_ID:-0}.${SLURM_RESTART_COUNT:-0}
printf . >> "$gate/calls.$run"
calls=$(($(wc -c < "$gate/calls.$run")))
if [ "$calls" -gt "${CELL_GATE_AFTER:-0}" ]; then
  node=${SLURMD_NODENAME:-$(hostname)}
  while [ -e "$gate/hold" ] || [ -e "$gate/hold.$node" ]; do
    [ -e "$gate/held.$run" ] || printf '%s\n' "$node" > "$gate/held.$run"
    sleep 0.05
  done
fi
exec "$CELL_GATE_QHULL" "$@"
