#!/usr/bin/env bash
# The real calculation in, the host's way of reading out: on a brand-new Debian system
# (tools/fresh_root.sh, with a clone of the committed HEAD), builds quillon with the README's first
# command, installs the calculation program (Debian's xtb: 6.5.1 in Debian 12, 6.7.1 in 13),
# gfortran and snakemake, and builds the Fortran reader of tests/client/, which reads a results
# file as the host does (one formatted read per block, (4D20.12) and (3D20.12)). Then:
#   - the fixtures of tests/xtb/ (both versions): expected.results, made once by the program, is
#     what the reader reads back from it, value for value, and what this script parses from the
#     fixture's three files;
#   - each molecule of tests/xtb/molecules/, run as a host job runs it: `xtb MOL.xyz --grad >
#     xtbout` (NORDER 1) and `xtb MOL.xyz --hess --grad > xtbout` (NORDER 2), each in a fresh
#     directory, and all of them once more one after the other in one directory, each over the
#     files of the one before; after each, quillon exits with 0 and writes nothing on standard
#     output or error, the results file has the records of NATOM and NORDER and no more, and the
#     reader reads from it the energy of the log's first "total energy" line, the gradient and
#     the lower triangle of the Hessian, each parsed here from xtb's files, equal after rounding
#     to 12 significant digits (the zero blocks zero);
#   - examples/job.sh: complete, a missing input file, a fatal failure, a failed calculation;
#   - examples/workflow/ with snakemake --cores 2 on a handful of molecules, one of which fails
#     (its job fails, the others' results are complete), then again once that one is mended.
#   tools/check_real_calculation.sh [RELEASE]   RELEASE 12 (the default) or 13; as root
#   tools/check_real_calculation.sh --here RELEASE   the same on this machine (what runs in the
#                                                    new root; apt-get installs what is missing)
set -euo pipefail
cd "$(dirname "$0")/.."
me=check_real_calculation
fail() { echo "$me: FAILED: $*" >&2; exit 1; }
step() { echo "$me: $*"; }

if [[ ${1-} != --here ]]; then
  release=${1:-12}
  [[ $release == 12 || $release == 13 ]] || { echo "usage: $0 [12|13]" >&2; exit 2; }
  [[ -z $(git status --porcelain) ]] || echo "$me $release: note: uncommitted changes are not checked"
  start=$SECONDS
  bash tools/fresh_root.sh "$release" "bash tools/check_real_calculation.sh --here $release" </dev/null
  echo "$me $release: passed in $((SECONDS - start)) s"
  exit 0
fi

release=${2:?usage: $0 --here 12|13}
case $release in
  12) xtb_version=6.5.1 ;;
  13) xtb_version=6.7.1 ;;
  *) echo "usage: $0 --here 12|13" >&2; exit 2 ;;
esac
me="$me $release"
work=$(mktemp -d /tmp/quillon-real-XXXXXX)
trap 'rm -rf "$work"' EXIT
project=$PWD
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# --- The program as the README builds it, the calculation, the compiler, the engine ---------------
readme_command=$(awk '/^    / && !found { print substr($0, 5); found = 1 }' README.md)
[[ $readme_command == *"cmake --build build/run --target quillon"* ]] ||
  fail "the README's first code block does not build build/run's quillon: $readme_command"
start=$(now_ms)
bash -c "$readme_command" >"$work/readme.log" 2>&1 </dev/null ||
  { tail -n 30 "$work/readme.log" >&2; fail "the README's first command"; }
step "the README's first command: $(($(now_ms) - start)) ms"
quillon=$project/build/run/quillon

start=$(now_ms)
apt-get install -y --no-install-recommends xtb gfortran snakemake >"$work/apt.log" 2>&1 </dev/null ||
  { tail -n 30 "$work/apt.log" >&2; fail "apt-get install xtb gfortran snakemake"; }
step "apt-get install xtb gfortran snakemake: $(($(now_ms) - start)) ms"
found=$(xtb --version 2>/dev/null | sed -n 's/.*xtb version \([0-9.]*\).*/\1/p')
[[ $found == "$xtb_version" ]] || fail "xtb is version '$found', not $xtb_version"
step "xtb $found, $(gfortran --version | head -n 1), snakemake $(snakemake --version)"
step "packages: $(dpkg-query -W -f '${Package} ${Version}\n' xtb gfortran snakemake | awk 'NR > 1 { printf ", " } { printf "%s", $0 }')"

reader=$work/read_results
gfortran -std=f2008 -Wall -Wextra -Werror -O2 -o "$reader" tests/client/read_results.f90 ||
  fail "gfortran cannot build tests/client/read_results.f90"

# --- The values of a calculation, parsed from xtb's files ------------------------------------------
# Every value the results file must hold, one a line, rounded to 12 significant digits ("0" for
# a zero of either sign): the energy of the log's first "total energy" line and three zeros; the
# gradient of the gradient file's last cycle; for NORDER 2 the 6 + 9 NATOM zeros and the lower
# triangle, row by row, of the Hessian file's M x M values. The layout of each file is checked as
# it is parsed.
xtb_values() {
  local dir=$1 natom=$2 norder=$3
  awk -v natom="$natom" -v norder="$norder" -v log_file="$dir/xtbout" \
    -v gradient_file="$dir/gradient" -v hessian_file="$dir/hessian" '
    function bad(what) { print "xtb files: " what > "/dev/stderr"; failed = 1; exit 1 }
    function number(text, what) {
      if (text !~ /^[-+]?[0-9]*\.?[0-9]+([EeDd][-+]?[0-9]+)?$/) bad(what ": not a number: " text)
      gsub(/[Dd]/, "E", text)
      return text + 0
    }
    function r12(x) { return x == 0 ? "0" : sprintf("%.11e", x) }
    BEGIN {
      while ((getline line < log_file) > 0) if (index(line, "total energy")) { found = 1; break }
      if (!found) bad("no \"total energy\" line in " log_file)
      n = split(line, w, " ")
      for (i = 1; i < n - 1; i++) if (w[i] == "total" && w[i + 1] == "energy") break
      print r12(number(w[i + 2], "the energy")); print "0"; print "0"; print "0"

      lines = 0
      while ((getline line < gradient_file) > 0) g[++lines] = line
      if (g[1] !~ /^\$grad/) bad("the gradient file does not start with $grad")
      cycle = 0
      for (i = 1; i <= lines; i++) if (g[i] ~ /^ *cycle *=/) cycle = i
      if (cycle == 0) bad("no cycle record in the gradient file")
      for (a = 1; a <= natom; a++) {
        if (split(g[cycle + a], w, " ") != 4) bad("coordinate record " a ": " g[cycle + a])
        for (k = 1; k <= 3; k++) number(w[k], "coordinate record " a)
      }
      for (a = 1; a <= natom; a++) {
        record = g[cycle + natom + a]
        if (split(record, w, " ") != 3) bad("gradient record " a ": " record)
        for (k = 1; k <= 3; k++) print r12(number(w[k], "gradient record " a))
      }
      if (g[cycle + 2 * natom + 1] !~ /^\$end/) bad("no $end after the gradient records")
      if (norder != 2) exit 0

      for (i = 1; i <= 6 + 9 * natom; i++) print "0"
      m = 3 * natom
      if ((getline line < hessian_file) <= 0 || line !~ /^\$hessian/)
        bad("the Hessian file does not start with $hessian")
      count = 0
      while ((getline line < hessian_file) > 0) {
        n = split(line, w, " ")
        for (k = 1; k <= n; k++) h[count++] = number(w[k], "Hessian value " count + 1)
      }
      if (count != m * m) bad("the Hessian file holds " count " values, not " m * m)
      for (i = 0; i < m; i++) for (j = 0; j <= i; j++) print r12(h[i * m + j])
    }'
}

# The values the reader reads from a results file, rounded the same way.
read_values() {
  "$reader" "$1" "$2" "$3" | awk '{ x = $1 + 0; print x == 0 ? "0" : sprintf("%.11e", x) }'
}

# Where the value on line $1 of those lists lies, for a report.
value_place() {
  local i=$1 natom=$2 m=$(($2 * 3)) zeros=$((6 + 9 * $2))
  if ((i <= 4)); then echo "energy record, field $i"
  elif ((i <= 4 + 3 * natom)); then echo "gradient, value $((i - 4))"
  elif ((i <= 4 + 3 * natom + zeros)); then echo "zero blocks, value $((i - 4 - 3 * natom))"
  else
    local t=$((i - 4 - 3 * natom - zeros)) row=0
    while ((t > row + 1)); do t=$((t - row - 1)); row=$((row + 1)); done
    echo "Hessian row $((row + 1)), column $t"
  fi
}

# Checks the results file $1 against the xtb files in $2 for NATOM $3 and NORDER $4.
verify() {
  local results=$1 dir=$2 natom=$3 norder=$4 what=$5
  local records=$((1 + natom)) bytes
  ((norder == 2)) && records=$((records + 2 + 3 * natom + natom * (3 * natom + 1) / 2))
  bytes=$((81 + 61 * (records - 1)))
  [[ -f $results ]] || fail "$what: no results file"
  [[ $(wc -l <"$results") -eq $records && $(stat -c %s "$results") -eq $bytes ]] ||
    fail "$what: $(wc -l <"$results") records, $(stat -c %s "$results") bytes, not $records records of $bytes bytes"
  xtb_values "$dir" "$natom" "$norder" >"$work/expected" || fail "$what: the xtb files (above)"
  read_values "$results" "$natom" "$norder" >"$work/read" || fail "$what: the reader (above)"
  if ! cmp -s "$work/expected" "$work/read"; then
    paste -d ' ' "$work/expected" "$work/read" | awk '$1 != $2 { print NR, $1, $2 }' | head -n 5 |
      while read -r line want got; do
        echo "$what: $(value_place "$line" "$natom"): the xtb files give $want, the reader reads $got" >&2
      done
    fail "$what: the values read back differ from the calculation's"
  fi
}

# --- The fixtures --------------------------------------------------------------------------------
fixtures=0
for fixture in tests/xtb/[0-9]*/*/; do
  fixture=${fixture%/}
  xyz=$(echo "$fixture"/*.xyz)
  natom=$(head -n 1 "$xyz" | tr -d ' ')
  norder=1
  [[ -f $fixture/hessian ]] && norder=2
  verify "$fixture/expected.results" "$fixture" "$natom" "$norder" "fixture $fixture"
  fixtures=$((fixtures + 1))
done
((fixtures > 0)) || fail "no fixtures in tests/xtb/"
step "the $fixtures fixtures of tests/xtb/: the reader reads the values of their xtb files"

# --- The molecules, as host jobs -----------------------------------------------------------------
# Name, further arguments of the calculation. The linear molecule's Hessian run fails with xtb
# 6.5.1: it writes its files and then stops with "stack smashing detected" (status 134) in the
# thermodynamics of a linear molecule; that run is expected to fail there, and quillon is not
# run after it, as a job would not run it.
molecules=(
  "co2|"
  "ammonium|--chrg 1"
  "methyl|--uhf 1"
  "sf6|"
  "tetramethylsilane|"
  "tetrachloronaphthalene|"
)
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-4}
times=()

# One calculation and its conversion in $1: molecule $2 with arguments $3, NORDER $4.
job() {
  local dir=$1 name=$2 args=$3 norder=$4 what="${1#"$work"/}: $2, NORDER $4"
  local natom derivatives=--grad status=0 start xtb_ms quillon_ms
  natom=$(head -n 1 "$dir/$name.xyz" | tr -d ' ')
  ((norder == 2)) && derivatives="--hess --grad"
  start=$(now_ms)
  # shellcheck disable=SC2086 # the arguments are words
  # (The shell's own line about a calculation that a signal ends goes nowhere.)
  (cd "$dir" && xtb "$name.xyz" $derivatives $args >xtbout 2>xtb.err) 2>/dev/null || status=$?
  xtb_ms=$(($(now_ms) - start))
  if [[ $name == co2 && $norder == 2 && $xtb_version == 6.5.1 ]]; then
    ((status == 134)) && grep -q 'stack smashing detected' "$dir/xtb.err" ||
      fail "$what: xtb $xtb_version no longer fails on the linear molecule as it did (status $status)"
    times+=("$what: xtb $xtb_ms ms (fails with 134, as expected)")
    return
  fi
  ((status == 0)) || { tail -n 20 "$dir/xtb.err" >&2; fail "$what: xtb exits with $status"; }
  start=$(now_ms)
  status=0
  (cd "$dir" && "$quillon" "$name.results" "$natom" "$norder" >quillon.out 2>quillon.err) || status=$?
  quillon_ms=$(($(now_ms) - start))
  ((status == 0)) || { cat "$dir/quillon.out" "$dir/quillon.err" >&2; fail "$what: quillon exits with $status"; }
  [[ ! -s $dir/quillon.out && ! -s $dir/quillon.err ]] ||
    { cat "$dir/quillon.out" "$dir/quillon.err" >&2; fail "$what: quillon writes on standard output or error"; }
  verify "$dir/$name.results" "$dir" "$natom" "$norder" "$what"
  times+=("$what: NATOM $natom, xtb $xtb_ms ms, quillon $quillon_ms ms")
}

mkdir "$work/again"
for entry in "${molecules[@]}"; do
  name=${entry%%|*}
  args=${entry#*|}
  for norder in 1 2; do
    dir=$work/fresh-$norder/$name
    mkdir -p "$dir"
    cp "tests/xtb/molecules/$name.xyz" "$dir/"
    job "$dir" "$name" "$args" "$norder"
  done
done
# One directory for all: each calculation over the files of the one before (a Hessian run over
# the last molecule's gradient run, then the gradient run over its own Hessian run's files).
for entry in "${molecules[@]}"; do
  name=${entry%%|*}
  args=${entry#*|}
  cp "tests/xtb/molecules/$name.xyz" "$work/again/"
  job "$work/again" "$name" "$args" 2
  job "$work/again" "$name" "$args" 1
done
printf "$me: %s\n" "${times[@]}"
step "${#molecules[@]} molecules, NORDER 1 and 2, fresh and over earlier files: the values read back are the calculation's"

# --- The job script ------------------------------------------------------------------------------
# Complete; a missing input file and a fatal failure (an xtb that runs the real one and then
# takes the Hessian file away, or cuts it short, keeping it as hessian.kept); a failed
# calculation (a .xyz that xtb refuses). A results file of an earlier job is there before each.
cat >"$work/xtb-complete" <<'EOF'
#!/bin/sh
exec xtb "$@"
EOF
cat >"$work/xtb-missing" <<'EOF'
#!/bin/sh
xtb "$@" || exit
mv hessian hessian.kept
EOF
cat >"$work/xtb-short" <<'EOF'
#!/bin/sh
xtb "$@" || exit
mv hessian hessian.kept
head -n 4 hessian.kept >hessian
EOF
cat >"$work/xtb-refused" <<'EOF'
#!/bin/sh
printf '4\nnot a molecule\n' >"$1"
exec xtb "$@"
EOF
chmod +x "$work"/xtb-*
# Runs the job with xtb-$1 and NORDER $2 in job-$1-$2; checks its status ($3) and that it writes
# nothing on standard output.
job_case() {
  local dir=$work/job-$1-$2 status=0
  mkdir -p "$dir"
  cp tests/xtb/molecules/methyl.xyz "$dir/"
  echo "an earlier job's results" >"$dir/methyl.results"
  (cd "$dir" && XTB=$work/xtb-$1 QUILLON=$quillon sh "$project/examples/job.sh" methyl.xyz \
    methyl.results "$2" --uhf 1 >job.out 2>job.err) || status=$?
  ((status == $3)) || { cat "$dir/job.err" >&2; fail "job.sh, $1: status $status, not $3"; }
  [[ ! -s $dir/job.out ]] || fail "job.sh, $1: writes on standard output"
}
# The results file of a stopped job in $1 is the first $2 records of the complete results of the
# same calculation (its kept Hessian file put back), which are checked too.
check_prefix() {
  local dir=$1 records=$2 what=$3
  mkdir "$dir/whole"
  cp "$dir/xtbout" "$dir/gradient" "$dir/whole/"
  cp "$dir/hessian.kept" "$dir/whole/hessian"
  (cd "$dir/whole" && "$quillon" methyl.results 4 2) || fail "$what: the complete conversion"
  verify "$dir/whole/methyl.results" "$dir/whole" 4 2 "$what, complete"
  head -n "$records" "$dir/whole/methyl.results" | cmp -s - "$dir/methyl.results" ||
    fail "$what: the results file is not the first $records records of the complete one"
}
for norder in 1 2; do
  job_case complete "$norder" 0
  dir=$work/job-complete-$norder
  [[ ! -s $dir/job.err ]] || { cat "$dir/job.err" >&2; fail "job.sh, complete: writes on standard error"; }
  verify "$dir/methyl.results" "$dir" 4 "$norder" "job.sh, complete, NORDER $norder"
done
# Everything but the triangle: the energy, 4 gradient records, 2 + 12 zero records.
job_case missing 2 1
grep -qxF ' Error: hessian is not existed in current folder!' "$work/job-missing-2/job.err" ||
  fail "job.sh, missing hessian: not the message on quillon's standard output"
check_prefix "$work/job-missing-2" 19 "job.sh, missing hessian"
job_case short 2 24
grep -q '^forrtl: severe (24): end-of-file during read, unit 10, file .*/hessian$' \
  "$work/job-short-2/job.err" || fail "job.sh, short hessian: not the report of failure 24"
check_prefix "$work/job-short-2" 19 "job.sh, short hessian"
job_case refused 2 1
grep -q '^job: the calculation failed with status 1 ' "$work/job-refused-2/job.err" ||
  fail "job.sh, refused calculation: no message"
[[ ! -e $work/job-refused-2/methyl.results ]] || fail "job.sh, refused calculation: a results file is left"
[[ ! -e $work/job-refused-2/quillon.out ]] || fail "job.sh, refused calculation: quillon was run"
step "examples/job.sh: complete (NORDER 1 and 2), a missing hessian (1), a short hessian (24), a failed calculation (1, no results file)"

# --- The workflow --------------------------------------------------------------------------------
flow=$work/workflow
mkdir -p "$flow/molecules"
for name in methyl ammonium sf6 tetramethylsilane; do cp "tests/xtb/molecules/$name.xyz" "$flow/molecules/"; done
printf '3\nbroken: a coordinate that is not a number\nO 0 0 0\nH 0 0 x\nH 0 0.7 0.5\n' \
  >"$flow/molecules/broken.xyz"
cat >"$flow/config.yaml" <<EOF
quillon: $quillon
threads: 1
xtb_args:
  ammonium: --chrg 1
  methyl: --uhf 1
EOF
run_workflow() {
  (cd "$flow" && snakemake --snakefile "$project/examples/workflow/Snakefile" --cores 2 \
    --keep-going --configfile config.yaml >"$1" 2>&1)
}
start=$(now_ms)
status=0
run_workflow "$work/workflow-1.log" || status=$?
first_ms=$(($(now_ms) - start))
((status != 0)) || { cat "$work/workflow-1.log"; fail "the workflow succeeds with a broken molecule"; }
grep -q 'Error in rule molecule' "$work/workflow-1.log" && grep -q 'input: molecules/broken.xyz' "$work/workflow-1.log" ||
  { cat "$work/workflow-1.log"; fail "the workflow does not report the broken molecule's job"; }
[[ ! -e $flow/results/broken.results ]] || fail "the workflow leaves a results file of the broken molecule"
for name in methyl ammonium sf6 tetramethylsilane; do
  natom=$(head -n 1 "$flow/molecules/$name.xyz")
  verify "$flow/results/$name.results" "$flow/runs/$name" "$natom" 2 "workflow, $name"
done
# Mended, the molecule is run again, and only it.
cp tests/xtb/molecules/methyl.xyz "$flow/molecules/broken.xyz"
sed -i 's/^  methyl: --uhf 1$/&\n  broken: --uhf 1/' "$flow/config.yaml"
start=$(now_ms)
run_workflow "$work/workflow-2.log" || { cat "$work/workflow-2.log"; fail "the mended workflow fails"; }
second_ms=$(($(now_ms) - start))
[[ $(grep -c '^rule molecule:' "$work/workflow-2.log") -eq 1 ]] ||
  { cat "$work/workflow-2.log"; fail "the mended workflow runs other jobs than the mended one's"; }
verify "$flow/results/broken.results" "$flow/runs/broken" 4 2 "workflow, mended"
step "examples/workflow: 5 molecules with --cores 2, the broken one's job failing ($first_ms ms), then it alone again ($second_ms ms)"
step "all checks passed"
