#!/usr/bin/env bash
# Builds the tests with gcov instrumentation, runs them, and prints line and branch coverage of
# src/ with the lines not executed.
#   tools/coverage.sh [MIN_LINE_PERCENT]   exits non-zero when a test fails or lines fall below it
# Environment: COVERAGE_BUILD_DIR (default build-cov).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${COVERAGE_BUILD_DIR:-$root/build-cov}
minimum=${1:-0}

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ \
  -DQUILLON_COVERAGE=ON -DQUILLON_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
# Some tests run the program as another user (uid 65534), which must be able to add its counts:
# every counts file is made once, opened to all and emptied (an empty one reads as no counts).
find "$build" -name '*.gcda' -delete
"$build/tests/quillon_tests" --gtest_list_tests >/dev/null
"$build/quillon" >/dev/null 2>&1 || true
find "$build" -name '*.gcda' -exec truncate -s 0 {} + -exec chmod a+rw {} +

tests_ok=0
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure >"$build/ctest.log" 2>&1 || tests_ok=$?
tail -3 "$build/ctest.log"

summary_ok=0
python3 "$root/tools/coverage_summary.py" "$build" "$root" --min-lines "$minimum" || summary_ok=$?
if [ "$tests_ok" -ne 0 ]; then
  echo "coverage: FAILED: tests failed (see $build/ctest.log)" >&2
  exit 1
fi
exit "$summary_ok"
