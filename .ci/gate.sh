# shellcheck shell=bash disable=SC2154
# Sourced by the CI steps whose faults must land while a task runs cells:
# testing/cell_gate.sh as qhull, first on PATH, which the tasks inherit
# (sbatch exports the environment). Needs $tmp (the step's folder) and
# $source_dir; the gate is $tmp/gate.
gate=$tmp/gate
mkdir -p "$tmp/gated"
cp "$source_dir/testing/cell_gate.sh" "$tmp/gated/qhull"
chmod 755 "$tmp/gated/qhull"
gate_qhull=$(PATH=${PATH#"$tmp/gated:"} command -v qhull)

# Closes the gate: past AFTER calls of a task, each call waits, on every
# node or on NODE alone.
gate_closed() {  # AFTER [NODE]
  rm -rf "$gate"
  mkdir -p "$gate"
  : > "$gate/hold${2:+.$2}"
  export CELL_GATE=$gate CELL_GATE_AFTER=$1 CELL_GATE_QHULL=$gate_qhull
  case $PATH in "$tmp/gated:"*) ;; *) PATH=$tmp/gated:$PATH ;; esac
}
gate_open() { rm -f "$gate"/hold "$gate"/hold.*; }
# The gate opened and taken off PATH, for what follows the fault.
gate_gone() {
  gate_open
  unset CELL_GATE CELL_GATE_AFTER CELL_GATE_QHULL
  PATH=${PATH#"$tmp/gated:"}
}
# A task (JOB_INDEX) of the job whose first attempt waits at the gate, on
# NODE when given: into task. Its cells up to the gate are computed, the
# rest still to run. Gives 1 while there is none.
gate_reached() {  # JOB [NODE]
  local held
  for held in "$gate/held.$1"_*.0; do
    [ -e "$held" ] || continue
    [ -z "${2:-}" ] || [ "$(cat "$held")" = "$2" ] || continue
    task=${held#"$gate/held."}
    task=${task%.0}
    return 0
  done
  return 1
}
