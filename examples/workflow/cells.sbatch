#!/bin/sh
# Slurm batch script for a job array over chunks of cells. submit.sh submits
# it from the run directory (gen.sh's cells and cells.txt, copies of cell.sh
# and of this script), choosing the chunk size, the number of tasks and the
# time limit:
#
#   sbatch --array=0-$((TASKS - 1)) --cpus-per-task=C --time=MINUTES cells.sbatch LIST CHUNK
#
# Task i runs the cells on lines i*CHUNK+1 ... (i+1)*CHUNK of LIST (cells.txt,
# or submit.sh's list of the cells to run again) with cell.sh, on the task's
# C CPUs at once (xargs -P $SLURM_CPUS_PER_TASK). First it runs cell.sh's
# trial of the programs and ends at once with exit code 2 when they are not
# the right ones. The task's exit code is 0 when every cell of its chunk is
# recorded, else xargs's 123 (or the signal's status); its log
# logs/JOB_TASK.out holds each failed cell's reason, and a requeued task
# appends to it.
#
# A cell takes about 2.5 MB and well under a second of one CPU; a task holds
# one cell per CPU at a time, hence the memory below.
#SBATCH --job-name=cells
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --mem-per-cpu=100M
#SBATCH --time=30
#SBATCH --output=logs/%A_%a.out
#SBATCH --open-mode=append
#SBATCH --requeue
set -eu

# The programs on the compute node: corebat, corelist, qhalf and qhull must
# be on PATH here. sbatch passes the submitting shell's environment on
# (--export=ALL, the default); with --export=NONE, or where the compute
# nodes' software differs from the login node's, set PATH or load the
# modules in this one place, for example:
#   module load qhull
#   PATH=/opt/corebat-corelist/bin:$PATH; export PATH

list=${1:?usage: cells.sbatch LIST CHUNK (submit.sh passes both)}
chunk=${2:?usage: cells.sbatch LIST CHUNK (submit.sh passes both)}
cd "$SLURM_SUBMIT_DIR"
cpus=${SLURM_CPUS_PER_TASK:-1}
first=$((SLURM_ARRAY_TASK_ID * chunk + 1))
last=$((first + chunk - 1))
echo "cells.sbatch: task ${SLURM_ARRAY_JOB_ID}_$SLURM_ARRAY_TASK_ID (run $((${SLURM_RESTART_COUNT:-0} + 1))) on $(hostname), $cpus CPUs: lines $first-$last of $list, $(date -u +%Y-%m-%dT%H:%M:%SZ)"

if ! ./cell.sh --trial; then
  echo "cells.sbatch: task ${SLURM_ARRAY_JOB_ID}_$SLURM_ARRAY_TASK_ID: the programs on PATH failed their trial; no cell run" >&2
  exit 2
fi
sed -n "${first},${last}p" "$list" | xargs -P "$cpus" -n 1 ./cell.sh
echo "cells.sbatch: task ${SLURM_ARRAY_JOB_ID}_$SLURM_ARRAY_TASK_ID: every cell recorded, $(date -u +%Y-%m-%dT%H:%M:%SZ)"
