#!/bin/sh
# The smoke test: each line of tests/smoke/cases run against an installed or unpacked quillon, in
# a directory of its own, with its status, its first line of output and its results file compared.
# Needs a POSIX shell and its utilities only (mkdir, cp, rm, sed, cksum), so that it runs where the
# test suite cannot be built: a cluster node, a Windows workstation's POSIX shell.
#   sh tests/smoke/run.sh COMMAND...
# COMMAND is how quillon is started: its path (/usr/bin/quillon, ~/.local/bin/quillon), or its
# path after an emulator (qemu-aarch64-static bin/quillon, wine64 quillon.exe). Prints a line for
# each case and a summary; exits with 1 when a case fails, 2 when it cannot start.
set -u

if [ $# -eq 0 ]; then
  echo "usage: sh tests/smoke/run.sh COMMAND...   (the quillon to run, after its emulator if any)" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
water=$here/../../examples/water
for file in xtbout gradient hessian; do
  [ -f "$water/$file" ] || { echo "smoke: $water/$file is missing" >&2; exit 2; }
done
scratch=${TMPDIR:-/tmp}/quillon-smoke.$$
mkdir "$scratch" || exit 2
trap 'rm -rf "$scratch"' EXIT
cr=$(printf '\r')

# The command as shell words, each quoted, a relative path made absolute: every case runs in a
# directory of its own.
command=
for word in "$@"; do
  case $word in
    /*) ;;
    */*) [ -e "$word" ] && word=$(cd "$(dirname "$word")" && pwd)/$(basename "$word") ;;
  esac
  command="$command '$(printf '%s' "$word" | sed "s/'/'\\\\''/g")'"
done

# Makes input set $2 in directory $1 from the water example.
make_inputs() {
  case $2 in
    none) ;;
    water) cp "$water/xtbout" "$water/gradient" "$water/hessian" "$1/" ;;
    no-xtbout) cp "$water/gradient" "$water/hessian" "$1/" ;;
    no-gradient) cp "$water/xtbout" "$1/" ;;
    no-hessian) cp "$water/xtbout" "$water/gradient" "$1/" ;;
    short-hessian)  # its last record gone: one value short
      cp "$water/xtbout" "$water/gradient" "$1/" && sed '$d' "$water/hessian" >"$1/hessian" ;;
    semicolon-gradient)  # a ";" after the first gradient value: no separator in a file
      cp "$water/xtbout" "$water/hessian" "$1/" &&
        sed 's/0\.1142860357634D-16 /0.1142860357634D-16;/' "$water/gradient" >"$1/gradient" ;;
    *) return 1 ;;
  esac
}

# The first line of file $1, its carriage return dropped, and the directory of a file that a
# report names written as {dir}/.
first_line() {
  sed -n -e '1!d' -e "s/$cr\$//" -e 's|\(, file \).*[/\\]\([^/\\]*\)$|\1{dir}/\2|' -e p "$1"
}

passed=0
failed=0
number=0
while IFS= read -r line || [ -n "$line" ]; do
  line=${line%"$cr"}
  case $line in '' | '#'*) continue ;; esac
  number=$((number + 1))
  # name | arguments | inputs | status | first line | results
  rest=$line
  for field in name arguments inputs status first results; do
    value=${rest%%" | "*}
    rest=${rest#*" | "}
    eval "$field=\$value"
  done
  dir=$scratch/$number
  mkdir "$dir"
  fault=
  if ! make_inputs "$dir" "$inputs"; then
    fault="no input set \"$inputs\""
  else
    [ "$arguments" = "(none)" ] && arguments=
    eval "set -- $command $arguments"
    (cd "$dir" && exec "$@" >"$scratch/out" 2>"$scratch/err")
    actual=$?
  fi
  if [ -z "$fault" ] && [ "$actual" != "$status" ]; then
    fault="status $actual, expected $status"
  fi
  if [ -z "$fault" ]; then
    case $first in
      stdout:*) stream=out other=err expected=${first#stdout: } ;;
      stderr:*) stream=err other=out expected=${first#stderr: } ;;
      *) stream= other= expected= ;;
    esac
    if [ -z "$stream" ]; then
      if [ -s "$scratch/out" ] || [ -s "$scratch/err" ]; then
        fault="output where none was expected: $(first_line "$scratch/out")$(first_line "$scratch/err")"
      fi
    elif [ "$(first_line "$scratch/$stream")" != "$expected" ]; then
      fault="std$stream begins \"$(first_line "$scratch/$stream")\", expected \"$expected\""
    elif [ -s "$scratch/$other" ]; then
      fault="std$other holds \"$(first_line "$scratch/$other")\""
    fi
  fi
  if [ -z "$fault" ]; then
    if [ "$results" = - ]; then
      [ ! -e "$dir/r.txt" ] || fault="a results file where none was expected"
    elif [ ! -f "$dir/r.txt" ]; then
      fault="no results file"
    else
      digest=$(cksum <"$dir/r.txt" | sed 's/^ *//; s/[ 	][ 	]*/ /g; s/ $//')
      [ "$digest" = "$results" ] || fault="results file $digest, expected $results"
    fi
  fi
  if [ -z "$fault" ]; then
    passed=$((passed + 1))
    echo "ok      $name"
  else
    failed=$((failed + 1))
    echo "FAILED  $name: $fault"
  fi
done <"$here/cases"
echo "smoke: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
