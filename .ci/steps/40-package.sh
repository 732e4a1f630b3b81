#!/bin/bash
# Builds the Debian package from the release build, checks what it holds,
# installs it on this machine, runs the installed programs on the shipped
# example and the installed workflow's demo (its scripts run where they are
# installed) and removes the package again. Then the archive of the same
# build, unpacked into a fresh home's .local as the README says, the example
# run with the programs found on PATH, and the same through the archive's
# module (Environment Modules' module load), with the demo from
# $CORE_WORKFLOW_DIR. Then builds the Windows programs and packs them into a
# zip. Builds everything it packs itself.
set -euo pipefail
cd "$(dirname "$0")/../.."
# CI packs build/release and build/windows; another directory can be given
# to try the step beside builds that are in use.
release_dir=${PACKAGE_RELEASE_DIR:-build/release}
windows_dir=${PACKAGE_WINDOWS_DIR:-build/windows}

cmake --preset release -B "$release_dir"
cmake --build "$release_dir"
(cd "$release_dir" && rm -f ./*.deb && cpack -G DEB)
deb=$(ls "$release_dir"/*.deb)
dpkg-deb --info "$deb"
contents=$(dpkg-deb --contents "$deb")
echo "$contents"
# Perl owns /usr/bin/corelist; the package keeps its programs under /opt.
prefix=/opt/corebat-corelist
version=$(dpkg-deb --field "$deb" Version)
# Every script of workflow/, executable, in libexec/corebat-corelist.
scripts=()
for script in workflow/*.sh workflow/cells.sbatch; do scripts+=("libexec/corebat-corelist/${script#workflow/}"); done
for path in bin/corebat bin/corelist bin/corerun share/man/man1/corebat.1 share/man/man1/corelist.1 \
    share/man/man1/corerun.1 libexec/corebat-corelist/corelock \
    "share/modulefiles/corebat-corelist/$version" "${scripts[@]}"; do
  if ! grep -q " \.$prefix/$path\$" <<<"$contents"; then
    echo "the package lacks $prefix/$path" >&2
    exit 1
  fi
done
for path in "${scripts[@]}"; do
  if ! grep -q "^-rwxr-xr-x .* \.$prefix/$path\$" <<<"$contents"; then
    echo "$prefix/$path is not executable in the package" >&2
    exit 1
  fi
done

package=$(dpkg-deb --field "$deb" Package)
dpkg -i "$deb"
trap 'dpkg -r "$package" >/dev/null 2>&1 || true' EXIT

# The programs of `bin` (a directory, or "" for those on PATH), on the
# typical run: every byte of both files.
run_example() {
  local bin=$1 work
  work=$(mktemp -d)
  cp examples/cell7.cor "$work"
  (
    cd "$work"
    "${bin}corebat" cell7.cor
    printf '%s\r\n' \
      'REM final input file for qhull' \
      'qhalf s Fp H0.25,0.5,0.75 < cell7.h | qhull  m > cell7.m' \
      'qhalf s Fp H0.25,0.5,0.75 < cell7.h | qhull  p > cell7.txt' \
      'qhalf s Fp H0.25,0.5,0.75 < cell7.h | qhull  s Fa p Tv > cell7.asc' >expected.bat
    cmp cell7_.bat expected.bat
    "${bin}corelist" cell7.cor 3 4 5
    printf '3,4,5\r\n' >expected.ass
    cmp cell7.ass expected.ass
  )
  rm -rf "$work"
}
run_example "$prefix/bin/"

# The installed workflow on a small tessellation, from where it is
# installed: the demo's run directory holds no script, and its last line
# is check.sh's verdict. The demo finds the programs in the install's bin.
# Its arguments: the workflow's directory.
run_demo() {
  local out
  out=$(TMPDIR=$(mktemp -d) "$1/demo.sh" 30)
  echo "$out"
  grep -q '^check: 30 cells, .*: ok$' <<<"$out" || { echo "the demo of $1 did not check" >&2; exit 1; }
}
run_demo "$prefix/libexec/corebat-corelist"

# With the programs' directory in front of PATH, man finds their pages, not
# those of other commands of the same name.
for program in corebat corelist; do
  page=$prefix/share/man/man1/$program.1
  found=$(PATH="$prefix/bin:$PATH" man -w $program)
  if [ "$found" != "$page" ]; then
    echo "man -w $program finds $found, not $page" >&2
    exit 1
  fi
done

dpkg -r "$package"
trap - EXIT
if [ -e "$prefix" ]; then
  echo "dpkg -r left $prefix behind" >&2
  exit 1
fi

# The archive for a home directory: bin/ and share/man/man1/ under its one
# top directory, static programs that need no program loader.
(cd "$release_dir" && rm -f ./*.tar.gz && cpack -G TGZ)
archive=$(ls "$release_dir"/corebat-corelist-*-Linux-x86_64.tar.gz)
top=$(basename "$archive" .tar.gz)
files=$(tar -tzf "$archive" | grep -v '/$' | sort | tr '\n' ' ')
expected=$(for path in bin/corebat bin/corelist bin/corerun share/man/man1/corebat.1 share/man/man1/corelist.1 \
    share/man/man1/corerun.1 libexec/corebat-corelist/corelock \
    "share/modulefiles/corebat-corelist/$version" "${scripts[@]}"; do echo "$top/$path"; done | sort | tr '\n' ' ')
if [ "$files" != "$expected" ]; then
  echo "the archive holds $files" >&2
  echo "not              $expected" >&2
  exit 1
fi
home=$(mktemp -d)
# The README's two lines, in a home of nothing but the archive.
mkdir -p "$home/.local"
tar -xzf "$archive" --strip-components=1 -C "$home/.local"
for program in "$home"/.local/bin/corebat "$home"/.local/bin/corelist; do
  if readelf -lW "$program" | grep -q 'INTERP\|DYNAMIC'; then
    echo "$program needs a program loader" >&2
    exit 1
  fi
done
(
  export HOME=$home
  export PATH="$HOME/.local/bin:$PATH"
  [ "$(command -v corebat)" = "$HOME/.local/bin/corebat" ]
  [ "$(command -v corelist)" = "$HOME/.local/bin/corelist" ]
  run_example ""
  [ "$(man -w corebat)" = "$HOME/.local/share/man/man1/corebat.1" ]
)
# docs/install.md's module lines, in a shell of a home with nothing else on
# PATH for the programs: the programs, their pages and the workflow's scripts
# of the unpacked archive, wherever it lies; the system's pages still found.
(
  unset MANPATH CORE_WORKFLOW_DIR
  # shellcheck source=/dev/null # Environment Modules' own
  . /usr/share/modules/init/bash
  module use "$home/.local/share/modulefiles"
  module load corebat-corelist
  [ "$(command -v corebat)" = "$home/.local/bin/corebat" ]
  [ "$(man -w corelist)" = "$home/.local/share/man/man1/corelist.1" ]
  man -w tar > /dev/null
  [ "$CORE_WORKFLOW_DIR" = "$home/.local/libexec/corebat-corelist" ]
  run_example ""
  run_demo "$CORE_WORKFLOW_DIR"
  module unload corebat-corelist
  [ -z "${CORE_WORKFLOW_DIR:-}" ] && ! command -v corebat
)
rm -rf "$home"

# The Windows zip.
cmake --preset windows -B "$windows_dir" >/dev/null
cmake --build "$windows_dir"
(cd "$windows_dir" && rm -f ./*.zip && cpack -G ZIP)
zip=$(ls "$windows_dir"/*.zip)
unzip -l "$zip"
# The two programs and nothing else, under the package's own folder.
files=$(unzip -Z1 "$zip" | grep -v '/$' | sort | tr '\n' ' ')
top=$(basename "$zip" .zip)
if [ "$files" != "$top/bin/corebat.exe $top/bin/corelist.exe " ]; then
  echo "the zip holds $files" >&2
  exit 1
fi
