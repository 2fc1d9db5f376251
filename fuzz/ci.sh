#!/usr/bin/env bash
# Builds the fuzz targets, replays the checked-in seeds and regressions once each, then fuzzes each
# target for a while. Prints one line per target and exits non-zero on any finding.
#   fuzz/ci.sh [SECONDS]      seconds of fuzzing per target (default 60; 0 replays only)
# Environment: FUZZ_BUILD_DIR (default build-fuzz-ci).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz-ci}
targets=(text_to_real text_to_integer freeform energy_field exponent_field)

# Options of a target: the exponent field takes an 8-byte pattern, every other target number text.
options_of() {
  case $1 in
    exponent_field) echo "-max_len=8" ;;
    *) echo "-dict=$root/fuzz/dict" ;;
  esac
}

# clang with its fuzzer runtime; installed from the distribution when missing.
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer,address,undefined -o /dev/null - 2>/dev/null; then
  echo "fuzz: installing clang and its fuzzer runtime"
  if ! { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-14-dev; } >/dev/null; then
    echo "fuzz: FAILED: no clang with -fsanitize=fuzzer" >&2
    exit 2
  fi
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if ! cmake -S "$root/fuzz" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build.configure.log" 2>&1 ||
   ! cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" >"$build.build.log" 2>&1; then
  cat "$build.configure.log" "$build.build.log" 2>/dev/null | tail -40 >&2
  echo "fuzz: FAILED: the targets do not build" >&2
  exit 2
fi

# The reports of fatal failures go to standard error, once per input that fails: -close_fd_mask=2
# silences them; libFuzzer and the sanitizers keep their own copy of the stream.
common=(-close_fd_mask=2 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
mkdir -p "$build/logs"
failed=0
for target in "${targets[@]}"; do
  binary=$build/fuzz_$target
  log=$build/logs/$target.log
  artifacts=$build/artifacts/$target/
  rm -rf "$artifacts" && mkdir -p "$artifacts"
  checked_in=()
  for dir in "$root/fuzz/corpus/$target" "$root/fuzz/regressions/$target"; do
    [ -d "$dir" ] && checked_in+=("$dir")
  done
  inputs=$(find "${checked_in[@]}" -type f | wc -l)
  # shellcheck disable=SC2046
  if ! "$binary" "${common[@]}" $(options_of "$target") -runs=0 -artifact_prefix="$artifacts" \
      "${checked_in[@]}" >"$log" 2>&1; then
    result="FAILED replaying the checked-in inputs"
  elif [ "$seconds" -gt 0 ]; then
    work=$build/work/$target
    mkdir -p "$work"
    # shellcheck disable=SC2046
    if "$binary" "${common[@]}" $(options_of "$target") -max_total_time="$seconds" \
        -artifact_prefix="$artifacts" "$work" "${checked_in[@]}" >>"$log" 2>&1; then
      stats=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 | awk '{print $1, $3, $4, $5, $6}')
      result="ok: $inputs inputs replayed; ${seconds}s fuzzed: ${stats:-no stats}"
    else
      result="FAILED while fuzzing"
    fi
  else
    result="ok: $inputs inputs replayed"
  fi
  echo "fuzz $target: $result"
  if [[ $result == FAILED* ]]; then
    failed=1
    grep -E '^(==[0-9]+== ERROR|SUMMARY)' "$log" | tail -2 >&2
    for unit in "$artifacts"*; do
      [ -f "$unit" ] || continue
      echo "fuzz $target: finding $unit; replayed with its reports:" >&2
      "$binary" "$unit" 2>&1 | grep -E 'FINDING|text \(|got|want|status|ERROR|SUMMARY|#[0-9]+ ' | head -30 >&2
    done
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "fuzz: FAILED" >&2
  exit 1
fi
echo "fuzz: all targets passed"
