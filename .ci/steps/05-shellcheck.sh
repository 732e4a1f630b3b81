#!/bin/bash
# Every shell script of the tree through shellcheck (Debian's shellcheck):
# the files named *.sh and every other file that git tracks whose first
# line starts sh, dash or bash (workflow/cells.sbatch, .ci/run, the Slurm
# stand-ins of testing/slurm), so that a new script is checked without
# being listed here. Each file is checked in the dialect of its #! line.
#
# At shellcheck's default severity, style and info included: an info, not a
# warning, is what found dash's echo turning the "\r \n" of cell.sh's trial
# message into a carriage return. Where a finding is about code that is
# right, the line before it disables that one check and says why.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts=()
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue
  case $file in
    *.sh) scripts+=("$file") ;;
    *) if head -c 64 "$file" | head -n 1 | grep -qE '^#!(/usr)?/bin/(env )?(ba|da)?sh\b'; then
         scripts+=("$file")
       fi ;;
  esac
done < <(git ls-files -z)
[ "${#scripts[@]}" -gt 0 ] || { echo "05-shellcheck: no script found" >&2; exit 1; }
shellcheck --version | sed -n 2p
echo "shellcheck: ${#scripts[@]} scripts"
shellcheck "${scripts[@]}"
echo "shellcheck: every one of the ${#scripts[@]} scripts clean"
