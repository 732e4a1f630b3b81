#!/bin/bash
# Every build type with GCC and with clang, tests on and warnings as errors,
# as a packager or a developer on another compiler would build; the suite
# runs on the Release and the clang builds. Builds its own trees under
# build/ci-*; needs nothing from the other steps.
set -euo pipefail
cd "$(dirname "$0")/../.."

for compiler in g++ clang++; do
  for type in Debug Release RelWithDebInfo; do
    dir=build/ci-$compiler-$type
    echo "== $compiler $type"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=$compiler -DCMAKE_BUILD_TYPE=$type \
      -DCORE_WERROR=ON >/dev/null
    cmake --build "$dir"
  done
done

for dir in build/ci-g++-Release build/ci-clang++-Debug; do
  echo "== tests of $dir"
  ctest --test-dir "$dir" --output-on-failure
done

# A packager's plain configure with tests off needs only the compiler and
# CMake, and its warnings are not errors.
cmake -S . -B build/ci-plain -DCMAKE_BUILD_TYPE=Release -DCORE_BUILD_TESTS=OFF >/dev/null
cmake --build build/ci-plain
