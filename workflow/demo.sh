#!/bin/sh
# demo.sh [N] [DIR]: the many-cell example in one command. Makes a Voronoi
# tessellation of the unit cube into N cells (default 500) with gen.sh in a
# new directory under ${TMPDIR:-/tmp}, computes every cell with chunk.sh on all
# cores (local.sh xargs) with a progress.sh line every 5 seconds, and prints
# the time, the cells per second, the CPU time a cell and check.sh's line.
#
# The programs: corebat and corelist from DIR when given, else from the
# checkout's release build (build/release, the README's build command) when
# it is there, else from the install's bin when demo.sh is an installed one
# (PREFIX/libexec/corebat-corelist beside PREFIX/bin), else from PATH.
# qhalf, qhull and qdelaunay come from PATH (Debian: qhull-bin). The demo
# builds nothing, and the run directory holds no copy of a script.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
n=${1:-500}
bin=${2:-}
for built in "$here/../build/release" "$here/../../bin"; do
  if [ -z "$bin" ] && [ -x "$built/corebat" ] && [ -x "$built/corelist" ]; then
    bin=$built
  fi
done
if [ -n "$bin" ]; then
  bin=$(cd "$bin" && pwd)
  PATH=$bin:$PATH
  export PATH
fi
for tool in corebat corelist qhalf qhull qdelaunay; do
  command -v "$tool" >/dev/null || { echo "demo.sh: $tool is not on PATH" >&2; exit 2; }
done

run=$(mktemp -d "${TMPDIR:-/tmp}/cells.XXXXXX")
cd "$run"
echo "demo: $n cells in $run, corebat $(command -v corebat)"
"$here/gen.sh" "$n"
"$here/progress.sh" --every 5 &
progress=$!
start=$(date +%s.%N)
# In a subshell of its own, whose children's CPU time (times, second line)
# is then local.sh's alone; it gives that time and local.sh's exit code.
run=$(status=0; "$here/local.sh" xargs >&2 || status=$?; times; echo "$status")
end=$(date +%s.%N)
status=${run##*
}
kill "$progress" 2>/dev/null || true
wait "$progress" 2>/dev/null || true
echo "demo: chunk.sh on $(nproc) cores: $(echo "$start $end" | awk -v n="$n" '{ printf "%.2f s, %.0f cells/s", $2 - $1, n / ($2 - $1) }')"
# CPU time a cell, user and system, of every process of the run: unlike
# the cells per second, it hardly moves with other work on the machine.
echo "$run" | sed -n 2p | awk -v n="$n" '{
  t = 0
  for (i = 1; i <= 2; i++) { split($i, part, "m"); sub(/s$/, "", part[2]); t += part[1] * 60 + part[2] }
  printf "demo: CPU time of the cells: %.1f s, %.2f ms a cell\n", t, 1000 * t / n
}'
[ "$status" -eq 0 ] || echo "demo: a cell failed (local.sh: exit code $status)" >&2
"$here/check.sh" "$n" && [ "$status" -eq 0 ]
