# shellcheck shell=bash
# A one-machine Slurm cluster for a script run as root, all of it in one
# folder and nothing in /etc: munged as user munge with its own key,
# socket, log and seed, slurmctld and slurmd from Debian's slurm-wlm, and
# SLURM_CONF naming the folder's slurm.conf. Sourced by the scripts that
# need one (.ci/steps/70-scheduler.sh, bench/site.sh):
#
#   slurm_start LABEL DIR CLUSTER CTLD_PORT SLURMD_PORT [SELECT] < LINES
#     starts the cluster CLUSTER in DIR (made by the caller, mode 755 so
#     that user munge reaches its folder inside), with LINES, the node's and
#     the partitions' lines of slurm.conf, on standard input, and SELECT as
#     its SelectTypeParameters (default CR_Core_Memory: jobs are given
#     cores and memory, and a job that asks for no memory is given all of
#     its node's, so a node that declares none runs one job at a time);
#     exports
#     SLURM_CONF and returns once the node is idle, else fails with a
#     message that starts with "LABEL:". Accounting is off
#     (accounting_storage/none).
#   slurm_stop [JOB...]
#     cancels the jobs given, waits up to 20 s for the queue to empty, and
#     stops the daemons, the last one started first, by their pids.
#
# The daemons' logs are in DIR/log.
slurm_pids=()

slurm_start() {  # LABEL DIR CLUSTER CTLD_PORT SLURMD_PORT < LINES
  local label=$1 dir=$2 cluster=$3 ctld_port=$4 slurmd_port=$5 select=${6:-CR_Core_Memory} host
  host=$(hostname -s)
  mkdir -p "$dir/munge" "$dir/munge-socket" "$dir/log" "$dir/state" "$dir/spool" "$dir/run"
  chown munge:munge "$dir/munge" "$dir/munge-socket"
  chmod 700 "$dir/munge"
  chmod 755 "$dir/munge-socket"   # clients must reach the socket
  mungekey --create --keyfile="$dir/munge/munge.key"
  chown munge:munge "$dir/munge/munge.key"
  chmod 400 "$dir/munge/munge.key"
  setpriv --reuid=munge --regid=munge --init-groups \
    munged --foreground --key-file="$dir/munge/munge.key" --socket="$dir/munge-socket/munge.socket" \
    --pid-file="$dir/munge/munged.pid" --seed-file="$dir/munge/munged.seed" \
    --log-file="$dir/log/munged.log" > "$dir/log/munged.out" 2>&1 &
  slurm_pids+=($!)
  for _ in $(seq 50); do [ -S "$dir/munge-socket/munge.socket" ] && break; sleep 0.1; done
  [ -S "$dir/munge-socket/munge.socket" ] ||
    { echo "$label: munged did not start" >&2; cat "$dir/log/munged.out" >&2; return 1; }

  export SLURM_CONF=$dir/slurm.conf
  : > "$dir/plugstack.conf"
  {
    cat <<CONF
ClusterName=$cluster
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge-socket/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
PlugStackConfig=$dir/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=$select
SchedulerParameters=batch_sched_delay=0
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
KillWait=5
MinJobAge=3600
ReturnToService=2
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SlurmdParameters=config_overrides
CONF
    cat
  } > "$SLURM_CONF"

  slurmctld -D -c > "$dir/log/slurmctld.out" 2>&1 &
  slurm_pids+=($!)
  slurmd -D > "$dir/log/slurmd.out" 2>&1 &
  slurm_pids+=($!)
  # Idle in every partition it is in: one line a partition with -N.
  for _ in $(seq 100); do
    [ "$(sinfo -h -N -o %T 2>/dev/null | sort -u)" = idle ] && return 0
    sleep 0.2
  done
  echo "$label: the node did not come up" >&2
  sinfo >&2 || true
  return 1
}

slurm_stop() {  # [JOB...]
  local k
  if [ "$#" -gt 0 ] && [ "${#slurm_pids[@]}" -ge 3 ]; then
    scancel "$@" 2>/dev/null || true
    for _ in $(seq 100); do
      [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
      sleep 0.2
    done
  fi
  # slurmd, slurmctld, munged: the last one started first
  for ((k = ${#slurm_pids[@]} - 1; k >= 0; k--)); do
    kill "${slurm_pids[k]}" 2>/dev/null || true
    wait "${slurm_pids[k]}" 2>/dev/null || true
  done
  slurm_pids=()
}
