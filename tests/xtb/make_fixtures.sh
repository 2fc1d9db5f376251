#!/usr/bin/env bash
# Makes the fixtures of the installed xtb: for each case below, runs the calculation on the
# molecule of molecules/ in /tmp/mol/CASE (a fresh directory, named the same on every machine,
# one thread), copies the molecule and the files quillon reads (xtbout, gradient and, for the
# Hessian runs, hessian) as xtb wrote them into OUT/VERSION/CASE/, and converts them there with
# quillon into expected.results. tools/check_real_calculation.sh then checks every fixture's
# expected.results with the Fortran reader against its xtb files.
#   bash tests/xtb/make_fixtures.sh OUT [QUILLON]   (QUILLON: default build/run/quillon)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: make_fixtures.sh OUT [QUILLON]}
quillon=$(realpath "${2:-$here/../../build/run/quillon}")
version=$(xtb --version 2>/dev/null | sed -n 's/.*xtb version \([0-9.]*\).*/\1/p')
[[ -n $version ]] || { echo "make_fixtures: no xtb" >&2; exit 1; }

# Case, molecule, NORDER, further arguments of the calculation.
cases=(
  "methyl-hess|methyl|2|--uhf 1"
  "ammonium-hess|ammonium|2|--chrg 1"
  "co2-grad|co2|1|"
)
# xtb 6.5.1 fails on a linear molecule's Hessian run (see tools/check_real_calculation.sh).
[[ $version == 6.5.1 ]] || cases+=("co2-hess|co2|2|")

export OMP_NUM_THREADS=1
for entry in "${cases[@]}"; do
  IFS='|' read -r case molecule norder args <<<"$entry"
  run=/tmp/mol/$case
  rm -rf "$run"
  mkdir -p "$run"
  cp "$here/molecules/$molecule.xyz" "$run/"
  derivatives=--grad
  ((norder == 2)) && derivatives="--hess --grad"
  # shellcheck disable=SC2086 # the arguments are words
  (cd "$run" && xtb "$molecule.xyz" $derivatives $args >xtbout 2>xtb.err)
  fixture=$out/$version/$case
  rm -rf "$fixture"
  mkdir -p "$fixture"
  files=("$molecule.xyz" xtbout gradient)
  ((norder == 2)) && files+=(hessian)
  for file in "${files[@]}"; do cp "$run/$file" "$fixture/"; done
  natom=$(head -n 1 "$fixture/$molecule.xyz" | tr -d ' ')
  (cd "$fixture" && "$quillon" expected.results "$natom" "$norder")
  echo "make_fixtures: $fixture: xtb $molecule.xyz $derivatives $args; quillon expected.results $natom $norder"
done
