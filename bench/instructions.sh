#!/usr/bin/env bash
# Instructions per Hessian value of a full NORDER = 2 run, counted by callgrind: exact, whatever
# the load of the machine.
#   bench/instructions.sh [--natom N] [--build DIR] [--quillon PATH] [--layout own|xtb] [--keep]
# Builds DIR (default build/bench) as a Release tree with the benchmarks, makes the inputs of N
# atoms (default 200) with its quillon_make_inputs (in its own layout, or with --layout xtb in
# that of xtb's files), runs `quillon results N 2` (or PATH) under valgrind --tool=callgrind and
# prints, from the inclusive costs of callgrind_annotate:
#   total    every instruction of the run (start-up and exit included) / M^2
#   reading  FreeFormRead's start_unit_read, take_plain_reals and next_real (the free-form reader,
#            the converter, the record reader and its read calls, for every read: the records
#            skipped, the gradient groups and the Hessian matrix, whose read the Hessian stage
#            takes in pieces) / the values read (M^2 Hessian values and 3N gradient components)
#   field    GroupedRecordWriter<r>::put, for every record width r, less the write calls
#            (write_whole_record) in it: every field is laid out there (format_exponent_field is
#            inline in it), with the record writer's own counting / the values written
#            (M(M+1)/2 of the triangle, 3N of the gradient, 6 + 9N zeros and the 4 fields of the
#            energy record)
# followed by the functions with the largest own costs, per Hessian value, and the targets
# (total <= 180, reading <= 120, field <= 80). --keep leaves the
# scratch directory (inputs and callgrind.out) and prints its path.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
natom=200
build=$root/build/bench
quillon=
layout=own
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --natom) natom=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --quillon) quillon=$2; shift 2 ;;
    --layout) layout=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: bench/instructions.sh [--natom N] [--build DIR] [--quillon PATH] [--layout own|xtb] [--keep]" >&2
       exit 2 ;;
  esac
done
for tool in valgrind callgrind_annotate; do
  command -v "$tool" >/dev/null || { echo "instructions: $tool is missing (apt-get install valgrind)" >&2; exit 2; }
done

cmake -S "$root" -B "$build" -DQUILLON_BENCH=ON -DQUILLON_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
  >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target quillon quillon_make_inputs >/dev/null
[ -n "$quillon" ] || quillon=$build/quillon
quillon=$(cd "$(dirname "$quillon")" && pwd)/$(basename "$quillon")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillon-instructions-XXXXXX")
if [ "$keep" -eq 0 ]; then
  trap 'rm -rf "$scratch"' EXIT
fi
cd "$scratch"
"$build/bench/quillon_make_inputs" . "$natom" 20240601 "$layout"
valgrind --tool=callgrind --callgrind-out-file=callgrind.out "$quillon" results "$natom" 2 \
  2>valgrind.log
annotated=$(callgrind_annotate --inclusive=yes --threshold=100 callgrind.out)
own=$(callgrind_annotate --threshold=100 callgrind.out)

# The inclusive cost of the function whose name (up to its parameters) is $1, summed over every
# instantiation when $1 holds "<>" (GroupedRecordWriter<>::put: one for each record width, or
# the one function of a build before the width was a template argument); 0 when never run.
inclusive() {
  awk -v name="$1" '
    BEGIN { split(name, part, "<>"); templated = index(name, "<>") > 0 }
    { line = $0; sub(/^ */, "", line) }
    !templated && index(line, ":" name "(") > 0 { gsub(/,/, "", $1); sum += $1; exit }
    templated && match(line, ":" part[1] "(<[0-9]+>)?" part[2] "\\(") { gsub(/,/, "", $1); sum += $1 }
    END { print sum + 0 }' <<<"$annotated"
}
total=$(awk '/PROGRAM TOTALS/ { gsub(/,/, "", $1); print $1; exit }' <<<"$annotated")
reading=$(($(inclusive quillon::FreeFormRead::start_unit_read) +
  $(inclusive quillon::FreeFormRead::take_plain_reals) + $(inclusive quillon::FreeFormRead::next_real)))
field=$(($(inclusive 'quillon::GroupedRecordWriter<>::put') - $(inclusive quillon::write_whole_record)))

m=$((3 * natom))
hessian_values=$((m * m))
values_read=$((hessian_values + 3 * natom))
values_written=$((m * (m + 1) / 2 + 3 * natom + 6 + 9 * natom + 4))
per() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }

echo "quillon results $natom 2 under callgrind: $quillon"
echo "M^2 = $hessian_values Hessian values; $values_read values read, $values_written written"
echo "total    $(per "$total" "$hessian_values") instructions per Hessian value ($total)"
echo "reading  $(per "$reading" "$values_read") per value read ($reading)"
echo "field    $(per "$field" "$values_written") per value written ($field)"
echo "own costs per Hessian value:"
awk -v values="$hessian_values" '
  /file:function/ { listing = 1; next }
  listing && /^ *[0-9,]+ / {
    cost = $1; gsub(/,/, "", cost)
    if (cost / values < 1) exit
    name = $0; sub(/^ *[0-9,]+ \([^)]*\) +/, "", name); sub(/ \[.*$/, "", name)
    sub(/^[^:]*:/, "", name)
    printf "  %7.1f  %s\n", cost / values, name
  }' <<<"$own"
verdict() { awk -v a="$1" -v b="$2" -v limit="$3" 'BEGIN { print (a / b <= limit ? "met" : "NOT MET") }'; }
echo "targets:"
echo "  total <= 180 per Hessian value: $(verdict "$total" "$hessian_values" 180)"
echo "  reading <= 120 per value read: $(verdict "$reading" "$values_read" 120)"
echo "  field <= 80 per value written: $(verdict "$field" "$values_written" 80)"
[ "$keep" -eq 0 ] || echo "kept: $scratch"
