#!/bin/bash
# corelist and corelock on a real network file system with two clients, on
# this machine, as root. All of it in one temporary folder, nothing in /etc:
# a private sshd on loopback (its own configuration, host key and port,
# NETFS_PORT, default 2822; key login for this user alone, with a key made
# for the step; the machine's own sshd is left alone) serves one folder,
# which sshfs mounts twice with the options a user gets by default: mount A
# and mount B, two clients, each with its own caches. Each FUSE mount keeps
# its whole-file locks to itself, so that lock keeps A's runs from B's no
# better than two hosts' runs from each other on a file server without its
# lock service, and the server's own disk has a lock table of its own: the
# lock file, which every run takes, keeps them all apart.
#   1. At once: NETFS_RUNS (default 400) corelist runs through mount A and
#      as many through mount B, a few on the server's folder itself, and
#      corelock runs through either mount whose command appends a marker
#      line, all on the one list file in.ass. Then every run ended with 0
#      and said nothing, the list file is whole lines ended by CR LF, each
#      run's record and each marker is there exactly once and nothing else
#      is, and nothing but the list file and the input is left in the
#      folder (no lock file, no judge's lock). Prints the counts and the
#      wall time of the runs.
#   2. The lock file's tests of the suite (fault_tests' LockRefused and
#      LockStall, corelock_tests), with their temporary folders (TMPDIR,
#      which TempDir follows) in the served folder through mount A and, at
#      the same time, through mount B; the few that cannot hold on sshfs are
#      left out below, each with its reason.
#   1b. Links at the lock file's and the judge's names, planted through one
#      mount, stop a run through the other, followed by neither.
# Without /dev/fuse (a container without the device) it prints SKIPPED and
# ends with 0; any other failure fails the step. Builds what it runs in the
# dev configuration (build/dev, as cmake --workflow --preset dev leaves it;
# CORE_BUILD_DIR names another directory). Every run and test program has
# a time bound (timeout), so that a hung mount fails the step rather than
# holding CI up; it takes about 80 s on 15 cores. Needs nothing from the
# other steps; the packages are in .ci/packages.d/network-fs.txt.
set -euo pipefail
cd "$(dirname "$0")/../.."
port=${NETFS_PORT:-2822}
runs=${NETFS_RUNS:-400}
step_start=$(date +%s)

if [ ! -e /dev/fuse ]; then
  echo "55-network-fs: SKIPPED: no /dev/fuse on this machine, so no sshfs mount: corelist and corelock were NOT tested on a network file system"
  exit 0
fi
[ "$(id -u)" -eq 0 ] || { echo "55-network-fs: runs as root (sshd, the mounts)" >&2; exit 1; }
PATH=$PATH:/usr/sbin:/sbin
for tool in sshd ssh ssh-keygen sshfs fusermount3 mountpoint timeout; do
  command -v "$tool" >/dev/null || { echo "55-network-fs: $tool is missing (.ci/packages.d/network-fs.txt)" >&2; exit 1; }
done
sshd=$(command -v sshd)   # sshd wants its own absolute path

build=${CORE_BUILD_DIR:-build/dev}
echo "== building $build"
cmake --preset dev -B "$build" >/dev/null
cmake --build "$build" --target corelist corelock fault_tests corelock_tests >/dev/null
bin=$(cd "$build" && pwd)

tmp=$(mktemp -d /tmp/ci-netfs.XXXXXX)
server=$tmp/server   # the served folder
mount_a=$tmp/a
mount_b=$tmp/b
out=$tmp/out         # each run's exit code and output, on the local disk
mkdir -p "$server" "$mount_a" "$mount_b" "$out" "$tmp/log"
sshd_pid=
made_privsep=
started=()   # the runs' and the tests' processes
stop_all() {
  local status=$?
  set +e
  # Runs still going (after a break) keep the mounts busy.
  local child
  for child in "${started[@]}"; do
    kill "$child" 2>/dev/null
  done
  for child in "${started[@]}"; do
    wait "$child" 2>/dev/null
  done
  local mounted
  for mounted in "$mount_a" "$mount_b"; do
    mountpoint -q "$mounted" || continue
    fusermount3 -u "$mounted" 2>/dev/null || sleep 1
    mountpoint -q "$mounted" && ! fusermount3 -u "$mounted" && umount -l "$mounted"
  done
  if [ -n "$sshd_pid" ]; then
    kill "$sshd_pid" 2>/dev/null
    wait "$sshd_pid" 2>/dev/null
  fi
  [ -z "$made_privsep" ] || rmdir /run/sshd 2>/dev/null
  if [ "$status" -ne 0 ] && [ -s "$tmp/log/sshd.log" ]; then
    echo "-- sshd.log"
    tail -n 20 "$tmp/log/sshd.log"
  fi
  if mountpoint -q "$mount_a" || mountpoint -q "$mount_b"; then
    echo "55-network-fs: a mount is still there; $tmp is left in place" >&2
  else
    rm -rf "$tmp"
  fi
  exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT TERM HUP

# sshd: host key, the client's key, configuration, all in the folder.
user=$(id -un)
ssh-keygen -q -t ed25519 -N '' -C netfs-host -f "$tmp/host_key"
ssh-keygen -q -t ed25519 -N '' -C netfs-client -f "$tmp/client_key"
printf 'from="127.0.0.1" %s\n' "$(cat "$tmp/client_key.pub")" > "$tmp/authorized_keys"
# Without PAM, sshd refuses an account whose password is locked (root on
# many machines) even for a key: there it runs with PAM, as Debian's own.
sshd_config() {  # USE_PAM
  cat > "$tmp/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $tmp/host_key
PidFile none
AllowUsers $user
AuthorizedKeysFile $tmp/authorized_keys
PubkeyAuthentication yes
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM $1
# The keys lie in a folder under /tmp, which is writable by all.
StrictModes no
X11Forwarding no
AllowTcpForwarding no
Subsystem sftp internal-sftp
EOF
}
cat > "$tmp/ssh_config" <<EOF
Host netfs
  HostName 127.0.0.1
  Port $port
  User $user
  IdentityFile $tmp/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $tmp/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
EOF
printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$tmp/host_key.pub")" > "$tmp/known_hosts"
# Its privilege separation folder, which the machine's own sshd makes at
# its start; made here only where it is missing, and removed again.
if [ ! -d /run/sshd ]; then
  mkdir -m 755 /run/sshd
  made_privsep=yes
fi
# Starts sshd and waits until this user logs in with the key; gives 1
# when the login is refused.
start_sshd() {  # USE_PAM
  sshd_config "$1"
  "$sshd" -t -f "$tmp/sshd_config" || { echo "55-network-fs: sshd refuses its configuration" >&2; exit 1; }
  "$sshd" -D -f "$tmp/sshd_config" -E "$tmp/log/sshd.log" &
  sshd_pid=$!
  local _
  for _ in $(seq 100); do
    kill -0 "$sshd_pid" 2>/dev/null || { echo "55-network-fs: sshd ended at its start (port $port taken? NETFS_PORT picks another)" >&2; exit 1; }
    ssh -F "$tmp/ssh_config" netfs true 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
if ! start_sshd no; then
  grep -q 'account is locked' "$tmp/log/sshd.log" || { echo "55-network-fs: no key login to the private sshd" >&2; exit 1; }
  kill "$sshd_pid"
  wait "$sshd_pid" || true
  start_sshd yes || { echo "55-network-fs: no key login to the private sshd, with PAM either" >&2; exit 1; }
fi

# The two clients, with sshfs's default options.
sshfs -F "$tmp/ssh_config" "netfs:$server" "$mount_a"
sshfs -F "$tmp/ssh_config" "netfs:$server" "$mount_b"
for mounted in "$mount_a" "$mount_b"; do
  mountpoint -q "$mounted"
done
echo "== sshd on 127.0.0.1:$port; $server mounted by sshfs at $mount_a and $mount_b"
printf 'x\r\n' > "$mount_a/in.txt"
[ "$(cat "$mount_b/in.txt")" = $'x\r' ]

# Starts one run in the background: its exit code goes to out/NAME.code,
# both outputs to out/NAME.said. A run that waits longer than a stale lock
# file's bound (30 s) three times over ends with timeout's 124.
start() {  # NAME DIRECTORY COMMAND...
  local name=$1 directory=$2
  shift 2
  {
    local code=0
    (cd "$directory" && exec timeout -k 5 100 "$@") < /dev/null > "$out/$name.said" 2>&1 || code=$?
    echo "$code" > "$out/$name.code"
  } &
  started+=($!)
}

# 1. The runs at once. The list file first, made on the server, with one
# record of its own.
expected=$tmp/expected   # every record and marker, one a line, without CR
(cd "$server" && "$bin/corelist" in.txt S0 f2 f3)
echo "S0,f2,f3" > "$expected"
server_runs=1
corelock_runs=0
begin=$(date +%s.%N)
for ((i = 1; i <= runs; i++)); do
  start "A$i" "$mount_a" "$bin/corelist" in.txt "A$i" f2 f3
  start "B$i" "$mount_b" "$bin/corelist" in.txt "B$i" f2 f3
  echo "A$i,f2,f3" >> "$expected"
  echo "B$i,f2,f3" >> "$expected"
  if ((i % 50 == 25)); then
    server_runs=$((server_runs + 1))
    start "S$server_runs" "$server" "$bin/corelist" in.txt "S$server_runs" f2 f3
    echo "S$server_runs,f2,f3" >> "$expected"
  fi
  if ((i % 50 == 0)); then
    # Holds the lock a moment, so that runs of both mounts wait behind it.
    corelock_runs=$((corelock_runs + 1))
    if ((corelock_runs % 2 == 1)); then via=A mounted=$mount_a; else via=B mounted=$mount_b; fi
    marker="L$corelock_runs,corelock,$via"
    start "L$corelock_runs" "$mounted" "$bin/corelock" in.ass sh -c \
      "sleep 0.05; printf '$marker\\r\\n' >> in.ass"
    echo "$marker" >> "$expected"
  fi
done
for run in "${started[@]}"; do
  wait "$run"
done
started=()
end=$(date +%s.%N)
total=$(wc -l < "$expected")
seconds=$(echo "$begin $end" | awk '{ printf "%.1f", $2 - $1 }')
echo "== $((2 * runs)) runs through the mounts, $((server_runs - 1)) on the server and $corelock_runs corelock runs at once: ${seconds} s"

failed=0
fail() { echo "FAILED: $*"; failed=1; }
nonzero=0
for code in "$out"/*.code; do
  name=$(basename "$code" .code)
  if [ "$(cat "$code")" != 0 ] || [ -s "$out/$name.said" ]; then
    nonzero=$((nonzero + 1))
    [ "$nonzero" -gt 10 ] || echo "  $name ended with $(cat "$code"): $(tr -d '\r' < "$out/$name.said" | head -n 3)"
  fi
done
[ "$(find "$out" -name '*.code' | wc -l)" -eq "$((total - 1))" ] || fail "not every run left its exit code"
[ "$nonzero" -eq 0 ] || fail "$nonzero of $((total - 1)) runs ended other than with 0 and silent"

list=$server/in.ass
LC_ALL=C sort "$expected" > "$tmp/expected.sorted"
tr -d '\r' < "$list" | LC_ALL=C sort > "$tmp/found.sorted"
found=$(wc -l < "$tmp/found.sorted")
twice=$(uniq -d "$tmp/found.sorted" | wc -l)
missing=$(uniq "$tmp/found.sorted" | LC_ALL=C comm -23 "$tmp/expected.sorted" - | wc -l)
foreign=$(uniq "$tmp/found.sorted" | LC_ALL=C comm -13 "$tmp/expected.sorted" - | wc -l)
bare=$(LC_ALL=C grep -a -c -v $'\r$' "$list" || true)     # lines without their CR
inner=$(LC_ALL=C grep -a -c $'\r.' "$list" || true)       # a CR inside a line
zeros=$(LC_ALL=C tr -cd '\000' < "$list" | wc -c)
ending=$(tail -c 2 "$list" | od -An -tx1 | tr -d ' \n')
echo "   list file: $(wc -c < "$list") bytes, $found lines of $total expected: $((found - twice)) distinct," \
  "$twice twice, $missing missing, $foreign foreign; lines without CR LF $bare, CR inside a line $inner, zero bytes $zeros"
# The first few of each kind are shown (head may cut its writer short).
uniq "$tmp/found.sorted" | LC_ALL=C comm -3 "$tmp/expected.sorted" - > "$tmp/differing" || true
[ "$missing" -eq 0 ] || { fail "$missing records or markers missing:"; grep -v $'^\t' "$tmp/differing" | head -n 10 || true; }
[ "$twice" -eq 0 ] || { fail "$twice lines twice:"; uniq -d "$tmp/found.sorted" | head -n 10 || true; }
[ "$foreign" -eq 0 ] || { fail "$foreign lines that no run wrote:"; grep $'^\t' "$tmp/differing" | head -n 10 | od -c | head -n 20 || true; }
[ "$found" -eq "$total" ] || fail "$found lines for $total records and markers"
if [ "$bare" -ne 0 ] || [ "$inner" -ne 0 ] || [ "$zeros" -ne 0 ] || [ "$ending" != 0d0a ]; then
  fail "the list file is not whole lines ended by CR LF"
fi
left=$(cd "$server" && find . -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')
echo "   in the folder: $left"
[ "$left" = "in.ass in.txt " ] || fail "the folder holds more than the list file and the input"
if [ "$failed" -ne 0 ]; then
  cp "$list" "$bin/network-fs-failed.ass"
  echo "   the list file is kept as $bin/network-fs-failed.ass"
fi

# 1b. Links planted through mount A where a run makes its lock file or its
# judge's lock (beside a young lock file of another host), to a file and to
# nowhere, meet a run through mount B: it stops with 5 at 0000:0205 and
# follows none of them, so the file they name stays as it was, or missing,
# and the folder too. (The suite's test of links reads them back, which
# sshfs cannot do: left out below.) Each case has a list file of its own,
# whose names neither mount has looked up before, so that no cache of a
# mount answers for the server.
victim=$tmp/victim   # outside the served folder
links=0
for place in lock judge; do
  for target in "$victim" "$tmp/missing"; do
    links=$((links + 1))
    stem=link$links
    what="a link at the $place file to $target"
    printf 'victim\r\n' > "$victim"
    printf 'x\r\n' > "$mount_a/$stem.txt"
    printf 'old,list,line\r\n' > "$mount_a/$stem.ass"
    if [ $place = lock ]; then
      ln -s "$target" "$mount_a/$stem.ass.lock"
    else
      printf 'otherhost 4711\r\n' > "$mount_a/$stem.ass.lock"
      ln -s "$target" "$mount_a/$stem.ass.lock.break"
    fi
    before=$(cd "$server" && ls -l --time-style=+%s.%N . && find . -type f -exec sha256sum {} +)
    code=0
    said=$(cd "$mount_b" && "$bin/corelist" "$stem.txt" link f2 f3) || code=$?
    after=$(cd "$server" && ls -l --time-style=+%s.%N . && find . -type f -exec sha256sum {} +)
    if [ "$code" != 5 ] || [ "$said" != $'Runtime error 005 at 0000:0205.\r' ]; then
      fail "$what: the run ended with $code, said: $said"
    fi
    [ "$before" = "$after" ] || fail "$what: the folder changed"
    [ "$(cat "$victim")" = $'victim\r' ] || fail "$what: written through"
    [ ! -e "$tmp/missing" ] || fail "$what: its target was made"
    rm -f "$server/$stem".* "$tmp/missing"
  done
done
echo "== $links links at the lock file's and the judge's names, through the other mount: none followed"

# 2. The suite's lock file tests, their folders in the served folder
# through both mounts at once: each program once with TMPDIR on mount A
# and once on mount B. Left out, each for a reason of sshfs, not of
# corelist or corelock:
# - LockRefused.WithoutALockFileNothingIsWritten and
#   LockStall.AnotherUsersStaleLockFileInAStickyDirectoryStopsNoRun run
#   corelist as other users (65534, 65533), in a folder that refuses new
#   files or a sticky one: a FUSE mount admits no user but the one who
#   mounted it (setpriv cannot even start the program there), and sshfs
#   makes every file as the server's login user, whom no folder's mode
#   refuses.
# - LockStall.ALinkAtANameARunMakesIsNeverFollowed reads back the links it
#   planted, to absolute paths: sshfs refuses the readlink of such a link
#   (EPERM). Its runs are made above, through the other mount.
# - LockStall.TheFaultLayerStopsARunRightBeforeTheCallGiven expects the
#   Ctrl-Z cut off that a local disk's two locks allow: on a network file
#   system no cut is safe, and corelist overwrites the Ctrl-Z with a zero
#   byte instead (docs/reliability.md).
tests=(
  "fault_tests --gtest_filter=LockRefused.*:LockStall.*:-LockRefused.WithoutALockFileNothingIsWritten:LockStall.AnotherUsersStaleLockFileInAStickyDirectoryStopsNoRun:LockStall.ALinkAtANameARunMakesIsNeverFollowed:LockStall.TheFaultLayerStopsARunRightBeforeTheCallGiven"
  "corelock_tests"
)
mkdir "$server/tests"
names=()
for via in A B; do
  if [ $via = A ]; then mounted=$mount_a; else mounted=$mount_b; fi
  for entry in "${tests[@]}"; do
    read -r program filter <<< "$entry"
    TMPDIR=$mounted/tests timeout -k 5 240 "$bin/$program" "$filter" \
      > "$tmp/log/$program-$via.log" 2>&1 &
    started+=($!)
    names+=("$program with TMPDIR on mount $via")
  done
done
tests_begin=$(date +%s)
for k in "${!names[@]}"; do
  log=$tmp/log/$(echo "${names[k]}" | awk '{ print $1 "-" $NF }').log
  code=0
  wait "${started[k]}" || code=$?
  if [ "$code" -eq 0 ]; then
    echo "== ${names[k]}: $(grep -E '^\[  PASSED  \]' "$log")"
  else
    fail "${names[k]}: ended with $code$([ "$code" -ne 124 ] || echo ', out of time')"
    # Its summary and first failures; out of time, where it stood.
    grep -E '^\[  (PASSED|FAILED)  \]' "$log" || tail -n 20 "$log"
    grep -B 2 -A 12 -E 'Failure$' "$log" | head -n 60 || true
  fi
done
started=()
echo "   $(($(date +%s) - tests_begin)) s; left in the tests' folder: $(find "$server/tests" -mindepth 1 | wc -l) entries"

if [ "$failed" -ne 0 ]; then
  echo "55-network-fs: corelist or corelock failed on sshfs (above), in $(($(date +%s) - step_start)) s" >&2
  exit 1
fi
echo "55-network-fs: corelist and corelock passed on sshfs, in $(($(date +%s) - step_start)) s"
