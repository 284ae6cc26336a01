#!/usr/bin/env bash
# The test command: installs what is missing, checks that every include keeps to its layer, that
# no modules of the codec include each other in a circle, and the formatting, then builds and
# runs the whole suite twice, as a normal optimised build and as a sanitizer build (ASan + UBSan,
# with the fuzz targets), and last compiles the Release type as a user configures it (compile
# only).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
echo "=== layers ==="
bash "$top/scripts/check-layers.sh" || status=1
echo "=== include circles ==="
python3 "$top/scripts/check-include-cycles.py" codec || status=1
echo "=== formatting ==="
bash "$top/scripts/check-format.sh" || status=1
for kind in release asan; do
  echo "=== $kind build ==="
  bash "$top/scripts/build.sh" "$kind"
  echo "=== $kind tests ==="
  (cd "$top/build/$kind" && ctest --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 600) || status=1
done
echo "=== plain Release build (compile only) ==="
bash "$top/scripts/build.sh" plain || status=1
exit $status
