#!/bin/bash
# The dev suite once more as an ordinary user (65534), as a distribution
# runs it: on a copy of the tree that this user owns, configured, built and
# tested by that user. Needs nothing from the other steps.
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$work"
chown -R 65534:65534 "$work"
chmod 755 "$work"
as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work" "$@"; }
cd "$work"
as_user cmake --preset dev >/dev/null
as_user cmake --build --preset dev
as_user ctest --preset dev
