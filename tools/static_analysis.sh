#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy) and cppcheck over src/. Prints every finding as
# file:line and exits non-zero when there is one.
#   tools/static_analysis.sh
# Environment: TIDY_BUILD_DIR (default build-tidy): where the compile commands are made.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TIDY_BUILD_DIR:-$root/build-tidy}
jobs=$(nproc)

missing=()
command -v clang-tidy >/dev/null || missing+=(clang-tidy)
command -v run-clang-tidy >/dev/null || missing+=(clang-tidy)
command -v cppcheck >/dev/null || missing+=(cppcheck)
if [ ${#missing[@]} -gt 0 ]; then
  echo "static analysis: installing ${missing[*]}"
  bash "$root/tools/install_packages.sh" clang-tidy cppcheck >/dev/null ||
    { echo "static analysis: FAILED: cannot install ${missing[*]}" >&2; exit 2; }
fi

# The compile commands of src/ only need a configured tree, not a build.
if ! cmake -S "$root" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DQUILLON_TESTS=OFF \
    >"$build.configure.log" 2>&1; then
  cat "$build.configure.log" >&2
  echo "static analysis: FAILED: cannot configure" >&2
  exit 2
fi

tidy_log=$build/clang-tidy.log
run-clang-tidy -p "$build" -j "$jobs" -quiet "$root/src/" >"$tidy_log" 2>&1
tidy_status=$?
# Without colour, one line per finding.
tidy_findings=$(sed 's/\x1b\[[0-9;]*m//g' "$tidy_log" | grep -E '^/.*: (warning|error): ' | sort -u)
if [ $tidy_status -ne 0 ] && [ -z "$tidy_findings" ]; then
  tail -20 "$tidy_log" >&2
  echo "static analysis: FAILED: clang-tidy did not run" >&2
  exit 2
fi

cppcheck_findings=$(cppcheck --quiet --std=c++20 --language=c++ -j "$jobs" \
  --enable=warning,style,performance,portability --inline-suppr \
  --suppressions-list="$root/tools/cppcheck.suppress" -I "$root/src" \
  --template='{file}:{line}: {severity}: {message} [cppcheck-{id}]' "$root/src" 2>&1)

count=0
for findings in "$tidy_findings" "$cppcheck_findings"; do
  [ -n "$findings" ] && echo "$findings" && count=$((count + $(echo "$findings" | wc -l)))
done
if [ $count -ne 0 ]; then
  echo "static analysis: FAILED: $count findings in src/ (clang-tidy, cppcheck)" >&2
  exit 1
fi
echo "static analysis: clang-tidy and cppcheck clean on src/"
