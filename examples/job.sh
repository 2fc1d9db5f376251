#!/bin/sh
# One molecule's job, as a host program or a batch system runs it: the calculation (xtb), its
# status checked, then quillon, its status checked, in the job's working directory.
#
#   sh job.sh MOLECULE.xyz RESULTS NORDER [XTB ARGUMENTS...]
#   sh job.sh water.xyz water.results 2 --chrg 0
#
# NORDER 1 runs `xtb MOLECULE.xyz --grad` (energy and gradient), NORDER 2 `xtb MOLECULE.xyz
# --hess --grad` (the Hessian as well); the further arguments go to xtb (--chrg 1, --uhf 1, ...).
# The number of atoms is the first record of the .xyz file. The calculation writes its log to
# xtbout (the file quillon reads the energy from) and its messages to xtb.err; quillon's
# standard output and error go to quillon.out and quillon.err. XTB and QUILLON name the programs
# when they are not the ones on PATH (XTB=/opt/xtb/bin/xtb). Under a batch system, ask for the
# cores the calculation uses (OMP_NUM_THREADS), for example in Slurm's lines below, which sh
# reads as comments:
#
#SBATCH --job-name=quillon-job
#SBATCH --cpus-per-task=4
#SBATCH --time=00:30:00
#
# The job's exit status, and what the results file holds then:
#   0   complete: the energy record, the gradient and, for NORDER 2, the zero blocks and the
#       Hessian's lower triangle.
#   The calculation failed (xtb's status: 1 for an error it reports, 128 + N when signal N
#       ended it; its log is in xtbout and xtb.err): no results file. quillon is not run, and a
#       results file of an earlier job is removed before the calculation starts, so that it
#       cannot be taken for this one's.
#   1   from quillon: an input file is missing (its one-line message, on quillon's standard
#       output, is in quillon.out, e.g. " Error: hessian is not existed in current folder!"):
#       the records written before the stop, whole: none for a missing xtbout, the energy
#       record for a missing gradient, everything but the Hessian's triangle for a missing
#       hessian. (1 is also an interruption by SIGINT or SIGTERM: whole records.)
#   N   from quillon, any other: fatal failure N (modulo 256), its report in quillon.err
#       (24: a file is short, 59 or 64: a value that is not a number, 29: a file not found,
#       9: permission denied, 38: a write failed, ...): the whole records written before the
#       failure; for a failure while the Hessian file is read, the records up to the end of
#       the zero blocks, without any of the triangle.
# The job's own message says which step failed, on standard error.

if [ $# -lt 3 ]; then
    echo "usage: sh job.sh MOLECULE.xyz RESULTS NORDER [XTB ARGUMENTS...]" >&2
    exit 2
fi
molecule=$1
results=$2
norder=$3
shift 3
case $norder in
    1) derivatives=--grad ;;
    2) derivatives="--hess --grad" ;;
    *) echo "job: NORDER is 1 or 2, not $norder" >&2; exit 2 ;;
esac
natom=$(head -n 1 "$molecule" | tr -d ' \t\r')
rm -f "$results"

# $derivatives is two words for NORDER 2: left unquoted on purpose.
"${XTB:-xtb}" "$molecule" $derivatives "$@" >xtbout 2>xtb.err
status=$?
if [ "$status" -ne 0 ]; then
    echo "job: the calculation failed with status $status (its log: xtbout, xtb.err)" >&2
    tail -n 5 xtb.err >&2
    exit "$status"
fi

"${QUILLON:-quillon}" "$results" "$natom" "$norder" >quillon.out 2>quillon.err
status=$?
if [ "$status" -ne 0 ]; then
    echo "job: quillon failed with status $status:" >&2
    cat quillon.out quillon.err >&2
    exit "$status"
fi
