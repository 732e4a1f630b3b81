#!/bin/sh
# What a user would write in place of corebat for its normal case: the
# interior point from the core file's first line (CR LF line ends) into the
# batch file's four lines. No number check, no safety check of the name.
core=$1
stem=${core%%.*}
IFS= read -r point < "$core"
point=${point%?}
prefix="qhalf s Fp H$point < $stem.h | qhull "
printf '%s\r\n' "REM final input file for qhull" "$prefix m > $stem.m" "$prefix p > $stem.txt" \
  "$prefix s Fa p Tv > $stem.asc" > "${stem}_.bat"
