#!/usr/bin/env python3
"""Line and branch coverage of src/ from the gcov counts of a coverage build.

usage: coverage_summary.py BUILD_DIR SOURCE_DIR [--min-lines PERCENT]

Runs gcov (JSON form) on every .gcda file under BUILD_DIR, keeps the .cpp files under
SOURCE_DIR/src, merges a line seen in several translation units or template instances, and
prints a table per file with its lines not executed. Branches on the edges that only an
exception takes are left out of the branch figure. Exits 1 when the line figure is below
--min-lines.
"""
import argparse
import gzip
import json
import os
import subprocess
import sys
from collections import defaultdict


def gcov_documents(build_dir):
    gcda = []
    for top, _, names in os.walk(build_dir):
        gcda += [os.path.join(top, n) for n in names if n.endswith(".gcda")]
    for path in sorted(gcda):
        out = subprocess.run(["gcov", "--json-format", "--stdout", "--branch-probabilities", path],
                             cwd=os.path.dirname(path), capture_output=True, check=True).stdout
        for line in out.splitlines():
            if line.strip():
                yield json.loads(line)


def ranges(numbers):
    numbers = sorted(numbers)
    out, start, prev = [], None, None
    for n in numbers:
        if start is None:
            start = prev = n
        elif n == prev + 1:
            prev = n
        else:
            out.append(f"{start}" if start == prev else f"{start}-{prev}")
            start = prev = n
    if start is not None:
        out.append(f"{start}" if start == prev else f"{start}-{prev}")
    return ",".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("source_dir")
    parser.add_argument("--min-lines", type=float, default=0.0)
    args = parser.parse_args()
    src = os.path.realpath(os.path.join(args.source_dir, "src")) + os.sep

    lines = defaultdict(dict)      # file -> line -> executed
    branches = defaultdict(dict)   # file -> (line, index) -> taken
    for document in gcov_documents(args.build_dir):
        cwd = document.get("current_working_directory", "")
        for f in document["files"]:
            path = os.path.realpath(os.path.join(cwd, f["file"]))
            if not path.startswith(src) or not path.endswith(".cpp"):
                continue
            name = path[len(src):]
            per_instance = defaultdict(int)
            for line in f["lines"]:
                number = line["line_number"]
                lines[name][number] = lines[name].get(number, False) or line["count"] > 0
                for branch in line.get("branches", []):
                    if branch.get("throw"):
                        continue
                    key = (number, per_instance[(number, line.get("function_name"))])
                    per_instance[(number, line.get("function_name"))] += 1
                    branches[name][key] = branches[name].get(key, False) or branch["count"] > 0

    if not lines:
        print("coverage: no counts found under", args.build_dir, file=sys.stderr)
        return 2
    total_lines = total_hit = total_branches = total_taken = 0
    print(f"{'file':40} {'lines':>15} {'branches':>15}  lines not executed")
    for name in sorted(lines):
        hit = sum(lines[name].values())
        count = len(lines[name])
        taken = sum(branches[name].values())
        nbranch = len(branches[name])
        total_lines += count
        total_hit += hit
        total_branches += nbranch
        total_taken += taken
        missed = ranges(n for n, e in lines[name].items() if not e)
        print(f"{name:40} {hit:>5}/{count:<5} {100 * hit / count:5.1f}% "
              f"{taken:>4}/{nbranch:<4} {100 * taken / nbranch if nbranch else 100:5.1f}%  {missed}")
    line_rate = 100 * total_hit / total_lines
    branch_rate = 100 * total_taken / total_branches if total_branches else 100.0
    print(f"{'total':40} {total_hit:>5}/{total_lines:<5} {line_rate:5.1f}% "
          f"{total_taken:>4}/{total_branches:<4} {branch_rate:5.1f}%")
    print(f"coverage of src/: lines {line_rate:.1f}%, branches {branch_rate:.1f}%")
    if line_rate < args.min_lines:
        print(f"coverage: FAILED: lines below {args.min_lines}%", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
