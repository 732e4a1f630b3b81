#!/bin/bash
# The benchmark script with every count small: it builds, runs both programs
# thousands of times fewer than a measurement, and fails when a run fails or
# the shared list file of the parallel run lost or tore a record. Its timings
# mean nothing on a CI machine and are not checked.
set -euo pipefail
cd "$(dirname "$0")/../.."
bench/run.sh --quick
