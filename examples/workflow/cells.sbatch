#!/bin/sh
# Slurm job array over the cells: task i runs cell.sh on the cell c<i>, with
# i written with five digits (task 42: c00042). Submit it from the run
# directory (gen.sh's cells, cell.sh and cells.lst), one task per cell:
#
#   sbatch --array=0-$((N - 1)) cells.sbatch
#
# Slurm refuses an array whose largest index reaches MaxArraySize (slurm.conf,
# default 1001: indices 0-1000). For more cells, raise it above N (the
# CI cluster sets MaxArraySize=10001), or submit the cells in parts of at
# most MaxArraySize tasks with the offset in CELL_OFFSET, for example
#   sbatch --array=0-999 --export=ALL,CELL_OFFSET=1000 cells.sbatch
# for the cells c01000 ... c01999. "%32" after the range (--array=0-9999%32)
# lets at most 32 tasks run at a time.
#
# corebat, corelist, qhalf and qhull must be on PATH in the task's
# environment: sbatch passes the submitting shell's environment on.
#SBATCH --job-name=cells
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --output=/dev/null
set -eu
cd "${CELL_DIR:-$SLURM_SUBMIT_DIR}"
exec ./cell.sh "$(printf c%05d "$((SLURM_ARRAY_TASK_ID + ${CELL_OFFSET:-0}))")"
