#!/bin/bash
# cluster.sh COMMAND: a Slurm cluster of several nodes on this one machine,
# for trying the workflow (and its faults) as on a real cluster. Each node
# is a slurmd in a network namespace and a UTS namespace of its own (its
# own address and host name), the controller too; they reach each other
# over a bridge that this script makes, NAMEbr0 (NET.1/24), through which
# the machine's own shell reaches them as well. The mounts stay the
# machine's (nsenter --net), so the one file system stands in for the
# cluster's shared one. Each node's tasks get a TMPDIR of the node's own,
# CLUSTER_DIR/tmp/NODE (a TaskProlog sets it), as node-local disks would
# be: what a task leaves in its scratch stays visible, node by node,
# until the node boots again.
#
#   cluster.sh start            munged, slurmctld and NODES slurmd (n1 ...)
#   cluster.sh stop             every process it started, by pid, and every
#                               namespace, link and file it made
#   cluster.sh crash NODE       a power loss: SIGKILL to every process of
#                               the node's namespace (its slurmd, its jobs)
#   cluster.sh boot NODE        the node's slurmd again, its TMPDIR emptied
#                               first, as a boot empties /tmp
#   cluster.sh partition NODE   the node cut off the bridge
#   cluster.sh heal NODE        the node back on it
#   cluster.sh ctld-kill        SIGKILL to the controller
#   cluster.sh ctld-start       the controller again, on its saved state
#   cluster.sh env              the line to source for Slurm's commands
#   cluster.sh tmp NODE         the node's TMPDIR
#
# Run every Slurm command with SLURM_CONF set (eval "$(cluster.sh env)"):
# without it Slurm looks for a controller in DNS. Settings:
# CLUSTER_DIR (default /tmp/core-cluster), CLUSTER_NODES (3),
# CLUSTER_CPUS (5 a node), CLUSTER_MEMORY (4000 MB a node),
# CLUSTER_PORTS ("7817 7818": slurmctld's and slurmd's), CLUSTER_NAME
# (core: the bridge corebr0, the namespaces core-ctld, core-n1 ..., their
# links core-ctld, core-n1 ... on the bridge; at most 8 characters) and
# CLUSTER_NET (10.203.0: the first three numbers of the addresses), so
# that two clusters of other names, nets, ports and folders run side by
# side; CLUSTER_CRED_EXPIRE (120 s, Slurm's default: a job credential's
# lifetime, which is also how long a requeued task waits before it may
# start again). Every command of a cluster takes the same settings. Runs
# as root;
# needs ip (iproute2), nsenter and unshare (util-linux), munge and Slurm
# (slurmctld, slurmd). The controller declares a node down after
# SlurmdTimeout=20 s without an answer, and takes it back when it answers
# again (ReturnToService=2).
set -euo pipefail
dir=${CLUSTER_DIR:-/tmp/core-cluster}
nodes=${CLUSTER_NODES:-3}
cpus=${CLUSTER_CPUS:-5}
memory=${CLUSTER_MEMORY:-4000}
cred_expire=${CLUSTER_CRED_EXPIRE:-120}
read -r ctld_port slurmd_port <<< "${CLUSTER_PORTS:-7817 7818}"
prefix=${CLUSTER_NAME:-core}
net=${CLUSTER_NET:-10.203.0}
bridge=${prefix}br0
conf=$dir/slurm.conf
usage="usage: cluster.sh start|stop|crash NODE|boot NODE|partition NODE|heal NODE|ctld-kill|ctld-start|env|tmp NODE"

fail() { echo "cluster.sh: $*" >&2; exit 1; }
[[ $prefix =~ ^[a-z][a-z0-9]{0,7}$ ]] || fail "CLUSTER_NAME must be a letter and at most 7 letters or digits, not '$prefix'"
[[ $net =~ ^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$ ]] || fail "CLUSTER_NET must be three numbers (10.203.0), not '$net'"
namespace() { echo "$prefix-$1"; }          # ctld, n1, n2, ...
address() { [ "$1" = ctld ] && echo "$net.2" || echo "$net.$((10 + ${1#n}))"; }
node_names() { seq -f 'n%g' 1 "$nodes"; }
known_node() {
  # shellcheck disable=SC2015 # three tests: the failure when any fails
  [[ ${1:-} =~ ^n[0-9]+$ ]] && [ "${1#n}" -ge 1 ] && [ "${1#n}" -le "$nodes" ] || fail "no node '${1:-}' (n1 ... n$nodes)"
}

# NAME COMMAND...: COMMAND in the namespaces of NAME, its host name NAME,
# in the background; its pid into $dir/pids/NAME.
in_namespace() {
  local name=$1
  shift
  # shellcheck disable=SC2016 # the inner sh's own $0 and $@
  nsenter --net="/run/netns/$(namespace "$name")" -- unshare -u -- \
    sh -c 'cd / && hostname "$0" && exec "$@"' "$name" "$@" > "$dir/log/$name.out" 2>&1 &
  echo $! > "$dir/pids/$name"
}

# A namespace of its own on the bridge, with its address.
attach() {  # NAME
  local ns link
  ns=$(namespace "$1") link=$prefix-$1
  ip netns add "$ns"
  ip link add "$link" type veth peer name eth0 netns "$ns"
  ip link set "$link" master "$bridge" up
  ip -n "$ns" addr add "$(address "$1")/24" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$ns" link set lo up
}

write_conf() {
  {
    echo "ClusterName=corecluster"
    echo "SlurmctldHost=ctld($(address ctld))"
    echo "SlurmUser=root"
    echo "SlurmdUser=root"
    echo "AuthType=auth/munge"
    echo "CredType=cred/munge"
    echo "AuthInfo=socket=$dir/munge-socket/munge.socket,cred_expire=$cred_expire"
    echo "StateSaveLocation=$dir/state"
    echo "SlurmdSpoolDir=$dir/spool/%n"
    echo "SlurmctldPidFile=$dir/run/slurmctld.pid"
    echo "SlurmdPidFile=$dir/run/slurmd.%n.pid"
    echo "SlurmctldLogFile=$dir/log/slurmctld.log"
    echo "SlurmdLogFile=$dir/log/slurmd.%n.log"
    echo "PlugStackConfig=$dir/plugstack.conf"
    echo "TaskProlog=$dir/task-prolog"
    echo "ProctrackType=proctrack/linuxproc"
    echo "TaskPlugin=task/none"
    echo "MpiDefault=none"
    echo "SelectType=select/cons_tres"
    echo "SelectTypeParameters=CR_Core_Memory"
    echo "SchedulerParameters=batch_sched_delay=0"
    echo "SlurmctldPort=$ctld_port"
    echo "SlurmdPort=$slurmd_port"
    echo "SlurmdTimeout=20"
    echo "ReturnToService=2"
    echo "KillWait=5"
    echo "MinJobAge=3600"
    echo "JobRequeue=1"
    echo "AccountingStorageType=accounting_storage/none"
    echo "JobCompType=jobcomp/none"
    echo "SlurmdParameters=config_overrides"
    for node in $(node_names); do
      echo "NodeName=$node NodeAddr=$(address "$node") CPUs=$cpus RealMemory=$memory State=UNKNOWN"
    done
    echo "PartitionName=main Nodes=n[1-$nodes] Default=YES MaxTime=INFINITE State=UP"
  } > "$conf"
}

start_ctld() {  # [-c]: a clean start
  in_namespace ctld slurmctld -D -f "$conf" "$@"
}
start_node() {  # NODE
  mkdir -p "$dir/spool/$1"
  in_namespace "$1" slurmd -D -f "$conf" -N "$1"
}

# Every process of a namespace, SIGKILLed, and waited for.
kill_namespace() {  # NAME
  local ns pids
  ns=$(namespace "$1")
  [ -e "/run/netns/$ns" ] || return 0
  for _ in 1 2 3; do
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [ -n "$pids" ] || break
    # shellcheck disable=SC2086 # the namespace's pids, one a word
    kill -KILL $pids 2>/dev/null || true
    sleep 0.2
  done
}

start() {
  [ ! -e "$dir" ] || fail "$dir is there: a cluster runs already (cluster.sh stop)"
  ! ip link show "$bridge" >/dev/null 2>&1 || fail "the bridge $bridge is there: a cluster runs already (cluster.sh stop)"
  for tool in ip nsenter unshare munged mungekey slurmctld slurmd sinfo; do
    command -v "$tool" >/dev/null || fail "$tool is missing"
  done
  mkdir -p "$dir"/{munge,munge-socket,log,state,spool,run,pids}
  chmod 755 "$dir"
  : > "$dir/plugstack.conf"
  write_conf
  # Each task's TMPDIR, by the host name of its node (its UTS namespace):
  # Slurm sets the variables of the lines "export NAME=VALUE" that a
  # TaskProlog prints.
  for node in $(node_names); do mkdir -p "$dir/tmp/$node"; done
  chmod 1777 "$dir"/tmp/*
  # shellcheck disable=SC2016 # $(hostname) is the prolog's, run on each node
  printf '#!/bin/sh\necho "export TMPDIR=%s/tmp/$(hostname)"\n' "$dir" > "$dir/task-prolog"
  chmod 755 "$dir/task-prolog"

  # munged in the machine's namespace: its socket is a path, which every
  # namespace reaches.
  chown munge:munge "$dir/munge" "$dir/munge-socket"
  chmod 700 "$dir/munge"
  chmod 755 "$dir/munge-socket"
  mungekey --create --keyfile="$dir/munge/munge.key"
  chown munge:munge "$dir/munge/munge.key"
  chmod 400 "$dir/munge/munge.key"
  setpriv --reuid=munge --regid=munge --init-groups \
    munged --foreground --key-file="$dir/munge/munge.key" --socket="$dir/munge-socket/munge.socket" \
    --pid-file="$dir/munge/munged.pid" --seed-file="$dir/munge/munged.seed" \
    --log-file="$dir/log/munged.log" > "$dir/log/munged.out" 2>&1 &
  echo $! > "$dir/pids/munged"
  for _ in $(seq 50); do [ -S "$dir/munge-socket/munge.socket" ] && break; sleep 0.1; done
  [ -S "$dir/munge-socket/munge.socket" ] || fail "munged did not start (see $dir/log/munged.out)"

  ip link add "$bridge" type bridge
  ip addr add "$net.1/24" dev "$bridge"
  ip link set "$bridge" up
  attach ctld
  for node in $(node_names); do attach "$node"; done

  start_ctld -c
  for node in $(node_names); do start_node "$node"; done
  export SLURM_CONF=$conf
  for _ in $(seq 150); do
    [ "$(sinfo -h -o %T 2>/dev/null | sort -u)" = idle ] && break
    kill -0 "$(cat "$dir/pids/ctld")" 2>/dev/null || fail "slurmctld ended: $(tail -n 1 "$dir/log/ctld.out")"
    sleep 0.2
  done
  [ "$(sinfo -h -o %T 2>/dev/null | sort -u)" = idle ] || { sinfo >&2 || true; fail "the nodes did not come up (logs in $dir/log)"; }
  echo "cluster.sh: $nodes nodes of $cpus CPUs and $memory MB up; eval \"\$(cluster.sh env)\" for Slurm's commands"
}

stop() {
  local pid path
  for node in $(node_names); do kill_namespace "$node"; done
  kill_namespace ctld
  for path in "$dir"/pids/*; do
    [ -f "$path" ] || continue
    pid=$(cat "$path")
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  done
  for name in ctld $(node_names); do
    ip netns del "$(namespace "$name")" 2>/dev/null || true
  done
  ip link del "$bridge" 2>/dev/null || true
  rm -rf "$dir"
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  crash) known_node "${2:-}"; kill_namespace "$2" ;;
  boot) known_node "${2:-}"; rm -rf "${dir:?}/tmp/$2"/* "$dir/tmp/$2"/.[!.]*; start_node "$2" ;;
  partition) known_node "${2:-}"; ip link set "$prefix-$2" down ;;
  heal) known_node "${2:-}"; ip link set "$prefix-$2" up ;;
  ctld-kill) kill_namespace ctld ;;
  ctld-start) start_ctld ;;
  env) echo "export SLURM_CONF=$conf" ;;
  tmp) known_node "${2:-}"; echo "$dir/tmp/$2" ;;
  *) fail "$usage" ;;
esac
