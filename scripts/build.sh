#!/usr/bin/env bash
# build.sh KIND: configures and builds one of the project's builds. Warnings are errors in all of
# them (MWK_WERROR); a plain cmake configure leaves them warnings.
#   release  g++, optimised, with the desktop program and the benchmarks
#   asan     clang, AddressSanitizer + UndefinedBehaviorSanitizer, with the fuzz targets and the
#            desktop program
#   plain    g++, the Release type as a user configures it (-O3), without tests and benchmarks:
#            a compile check for the warnings that only the higher optimisation level finds
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
jobs=${JOBS:-$(nproc)}
case "$kind" in
  release)
    cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DMWK_WERROR=ON ;;
  asan)
    cmake -S "$top" -B "$top/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
      -DMWK_SANITIZE=ON -DMWK_FUZZ=ON -DMWK_BENCH=OFF -DMWK_WERROR=ON ;;
  plain)
    cmake -S "$top" -B "$top/build/plain" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DMWK_WERROR=ON \
      -DMWK_TESTS=OFF -DMWK_BENCH=OFF ;;
  *) echo "build.sh: unknown build '$kind' (release, asan or plain)" >&2; exit 2 ;;
esac
cmake --build "$top/build/$kind" -j "$jobs"
